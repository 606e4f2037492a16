/*
 * Checks that BuildUniforms turns a RenderContext into the 344-byte TapeloomUniforms record with
 * every value at its fixed byte offset. ContextFor makes a zeroed context with a fixed 1920x1080
 * size and time, and Build runs BuildUniforms into a fresh record. FloatAt and IntAt then read raw
 * bytes at an offset, so the tests pin the record's byte layout rather than its field names. The
 * tests cover where the floats, ints and flags land, how the tap caps follow from scale, quality,
 * blur, echo and samples, and that every byte is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TapeloomUniforms.h"
#include "support/StandardLook.h"

namespace {

RenderContext ContextFor(const TapeloomInfo& info, float scale = 1.0f, bool high_quality = true) {
  RenderContext ctx;
  // Zeroing every byte first, padding included, lets the last test copy a context with memcpy and
  // get one identical to the byte.
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = info;
  ctx.width = 1920.0f;
  ctx.height = 1080.0f;
  ctx.inv_width = 1.0f / 1920.0f;
  ctx.inv_height = 1.0f / 1080.0f;
  ctx.time = 2.5f;
  ctx.render_scale_avg = scale;
  ctx.high_quality = high_quality;
  return ctx;
}

// The record starts uninitialised, so every value read back must come from BuildUniforms.
TapeloomUniforms Build(const RenderContext& ctx) {
  TapeloomUniforms u;
  BuildUniforms(&ctx, &u);
  return u;
}

// memcpy from the raw bytes reads a float at any offset without aliasing or alignment trouble; the
// offset plus 4 must stay within the 344 bytes.
float FloatAt(const TapeloomUniforms& u, size_t offset) {
  float f;
  std::memcpy(&f, reinterpret_cast<const uint8_t*>(&u) + offset, sizeof f);
  return f;
}

int32_t IntAt(const TapeloomUniforms& u, size_t offset) {
  int32_t i;
  std::memcpy(&i, reinterpret_cast<const uint8_t*>(&u) + offset, sizeof i);
  return i;
}

// Every float of the snapshot lands at the byte offset of the record's layout table. Each
// snapshot float gets its own value, so a field copied into a neighbour's place shows.
TEST(UniformBuilder, SnapshotFloatsLandAtTheirOffsets) {
  // Pairs a byte offset in the record with the snapshot member expected there.
  struct Field {
    size_t offset;
    float TapeloomInfo::*member;
  };
  // Offsets left out here, such as 96, 196 and 308, hold ints and flags that are read with IntAt
  // in this file.
  const Field fields[] = {
      {24, &TapeloomInfo::all_effects},          {28, &TapeloomInfo::signal_core},
      {32, &TapeloomInfo::noise_amount},         {36, &TapeloomInfo::distortion_amount},
      {40, &TapeloomInfo::base_blur},            {44, &TapeloomInfo::chroma_smear},
      {48, &TapeloomInfo::bloom_radius},         {52, &TapeloomInfo::bias_red},
      {56, &TapeloomInfo::bias_green},           {60, &TapeloomInfo::bias_blue},
      {64, &TapeloomInfo::bloom_mix},            {68, &TapeloomInfo::add_color_red},
      {72, &TapeloomInfo::add_color_green},      {76, &TapeloomInfo::add_color_blue},
      {80, &TapeloomInfo::add_color_strength},   {84, &TapeloomInfo::saturation},
      {88, &TapeloomInfo::border_horizontal},    {92, &TapeloomInfo::border_vertical},
      {104, &TapeloomInfo::static_noise},        {108, &TapeloomInfo::static_frequency},
      {112, &TapeloomInfo::tape_color_noise},    {116, &TapeloomInfo::headswitch_size},
      {120, &TapeloomInfo::headswitch_noise},    {124, &TapeloomInfo::headswitch_spikes},
      {128, &TapeloomInfo::spike_amount},        {132, &TapeloomInfo::spike_intensity},
      {136, &TapeloomInfo::splotch_noise},       {140, &TapeloomInfo::splotch_frequency},
      {144, &TapeloomInfo::tracking_noise},      {148, &TapeloomInfo::tracking_speed},
      {152, &TapeloomInfo::tracking_size},       {156, &TapeloomInfo::color_killer},
      {160, &TapeloomInfo::micro_warps},         {164, &TapeloomInfo::large_warps},
      {168, &TapeloomInfo::flagging_intensity},  {172, &TapeloomInfo::flagging_width},
      {176, &TapeloomInfo::headswitch_strength}, {180, &TapeloomInfo::headswitch_width},
      {184, &TapeloomInfo::tracking_distortion}, {188, &TapeloomInfo::vertical_shake},
      {192, &TapeloomInfo::scanlines},           {208, &TapeloomInfo::signal_blur},
      {212, &TapeloomInfo::attack},              {216, &TapeloomInfo::decay},
      {220, &TapeloomInfo::echo},                {224, &TapeloomInfo::chroma_delay},
      {228, &TapeloomInfo::phase_wobble},        {232, &TapeloomInfo::phase_wobble_speed},
      {236, &TapeloomInfo::magnetic_lock},       {240, &TapeloomInfo::magnetic_lock_width},
      {244, &TapeloomInfo::magnetic_lock_freq},  {248, &TapeloomInfo::subcarrier_freq},
      {252, &TapeloomInfo::mod_strength},        {256, &TapeloomInfo::mod_speed},
      {260, &TapeloomInfo::mod_scale},           {264, &TapeloomInfo::mod_mask_contrast},
      {268, &TapeloomInfo::mod_mask_offset},     {272, &TapeloomInfo::mod_mask_base},
      {276, &TapeloomInfo::mod_affect_noise},    {280, &TapeloomInfo::mod_affect_distortion},
      {284, &TapeloomInfo::mod_affect_phase},    {288, &TapeloomInfo::blur_radius},
      {292, &TapeloomInfo::sharp_radius},        {296, &TapeloomInfo::sharpness},
      {300, &TapeloomInfo::brightness},          {304, &TapeloomInfo::contrast},
      {316, &TapeloomInfo::grade_amount},        {320, &TapeloomInfo::grade_red_gain},
      {324, &TapeloomInfo::grade_green_gain},    {328, &TapeloomInfo::grade_blue_gain},
      {332, &TapeloomInfo::grade_saturation},    {336, &TapeloomInfo::grade_contrast},
  };
  ASSERT_EQ(72u, sizeof fields / sizeof fields[0]);  // 66 look values and 6 grade values
  TapeloomInfo info = StandardInfo();
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    // Values run from 1000 at offset 24 to 1071 at offset 336. Each is exactly representable as a
    // float, so exact comparison is sound, and a value found one slot away shows up as a mismatch.
    info.*fields[i].member = 1000.0f + static_cast<float>(i);
  }
  // Distinctive ints, so finding them at 196, 308 and 312 shows they were copied from the
  // snapshot.
  info.samples = 77;
  info.tape_style = 2;
  info.grade_style = 3;
  // A scale of 0.75 makes render_scale_avg recognisable at offset 20.
  const TapeloomUniforms u = Build(ContextFor(info, 0.75f));
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    EXPECT_EQ(1000.0f + static_cast<float>(i), FloatAt(u, fields[i].offset))
        << "offset " << fields[i].offset;
  }
  // The first 24 bytes come from the context, not the snapshot: width, height, their inverses,
  // time and render scale.
  EXPECT_EQ(1920.0f, FloatAt(u, 0));
  EXPECT_EQ(1080.0f, FloatAt(u, 4));
  EXPECT_EQ(1.0f / 1920.0f, FloatAt(u, 8));
  EXPECT_EQ(1.0f / 1080.0f, FloatAt(u, 12));
  EXPECT_EQ(2.5f, FloatAt(u, 16));
  EXPECT_EQ(0.75f, FloatAt(u, 20));
  EXPECT_EQ(77, IntAt(u, 196));
  EXPECT_EQ(2, IntAt(u, 308));
  EXPECT_EQ(3, IntAt(u, 312));
  // 344 is 340 plus the 4-byte reduce_stripes flag, so nothing trails the last field.
  EXPECT_EQ(344u, sizeof u);
}

// Each bool must become an int32 of exactly 0 or 1 at its own offset. Turning the flags on one at
// a time shows that no flag's value lands in another's place.
TEST(UniformBuilder, FlagsAreExactlyZeroOrOne) {
  struct Flag {
    size_t offset;
    bool TapeloomInfo::*member;
  };
  const Flag flags[] = {{96, &TapeloomInfo::input_raw_signal},
                        {100, &TapeloomInfo::output_raw_signal},
                        {340, &TapeloomInfo::reduce_stripes}};
  TapeloomInfo info = StandardInfo();
  // All flags are cleared first so the baseline does not depend on StandardInfo's defaults.
  for (const Flag& f : flags) info.*f.member = false;
  TapeloomUniforms u = Build(ContextFor(info));
  for (const Flag& f : flags) EXPECT_EQ(0, IntAt(u, f.offset)) << f.offset;
  for (const Flag& on : flags) {
    TapeloomInfo one = info;
    one.*on.member = true;
    u = Build(ContextFor(one));
    // Comparing addresses within the same array picks out the one flag that was turned on.
    for (const Flag& f : flags) EXPECT_EQ(&f == &on ? 1 : 0, IntAt(u, f.offset)) << f.offset;
  }
}

// The encode cap depends only on scale: 64 at full scale and 32 below it. The decode cap follows
// the rows' expectations: it never exceeds samples and is at least 1.
TEST(UniformBuilder, TapCaps) {
  struct Case {
    float scale;
    bool high_quality;
    float signal_blur;
    float echo;
    int32_t samples;
    int32_t encode_cap;
    int32_t decode_cap;
  };
  // NaN checks that an unusable scale is treated as full scale.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Worked row: at scale 0.5 with blur 0.7, trunc(0.7 * 8 + 0.5) + 32 = trunc(6.1) + 32 = 38. Blur
  // 1 and echo 3 give 8 + 32 = 40, with m limited to 1. Negative blur and echo give trunc(0.5) +
  // 32 = 32.
  const Case cases[] = {
      {1.0f, true, 0.7f, 0.09f, 80, 64, 80},   // full scale, high quality
      {1.0f, false, 0.7f, 0.09f, 80, 64, 64},  // full scale, draft
      {0.5f, true, 0.7f, 0.09f, 80, 32, 38},   // trunc(0.7 * 8 + 0.5) + 32
      {1.0f, true, 0.05f, 0.0f, 80, 64, 24},   // m below 0.1
      {1.0f, true, 0.05f, 0.0f, 10, 64, 10},   // samples below the cap
      {1.0f, true, 0.2f, 0.0f, 80, 64, 40},    // m below 0.25
      {1.0f, true, 0.0f, 0.25f, 80, 64, 80},   // ghosting alone counts; 0.25 is not below
      {0.5f, true, 0.0f, 0.0f, 80, 32, 32},    // downsampled, m = 0
      {0.5f, true, 1.0f, 3.0f, 120, 32, 40},   // downsampled, m limited to 1
      {0.5f, true, -2.0f, -1.0f, 120, 32, 32}, // negatives count as 0
      {0.998f, true, 0.7f, 0.0f, 80, 32, 38},
      {0.999f, true, 0.7f, 0.0f, 80, 64, 80},  // 0.999 is full scale
      {0.999f, true, 0.2f, 0.0f, 80, 64, 40},
      {nan, true, 0.7f, 0.0f, 80, 64, 80},     // a NaN scale is full scale
      {1.0f, true, 0.7f, 0.0f, 1, 64, 1},      // one sample on every road
      {0.5f, true, 0.7f, 0.0f, 0, 32, 1},
      {1.0f, true, 0.7f, 0.0f, -5, 64, 1},
  };
  for (const Case& c : cases) {
    TapeloomInfo info = StandardInfo();
    info.signal_blur = c.signal_blur;
    info.echo = c.echo;
    info.samples = c.samples;
    const TapeloomUniforms u = Build(ContextFor(info, c.scale, c.high_quality));
    EXPECT_EQ(c.encode_cap, u.encode_tap_cap) << c.scale << " " << c.signal_blur;
    EXPECT_EQ(c.decode_cap, u.decode_tap_cap) << c.scale << " " << c.signal_blur << " " << c.samples;
    // Even when the decode cap is raised to 1 for samples of 0 or -5, the samples field keeps the
    // value as given.
    EXPECT_EQ(c.samples, u.samples) << "samples are copied unchanged";
  }
}

// Every byte is written: two builds into records that start out different are equal.
TEST(UniformBuilder, EqualContextsGiveByteIdenticalRecords) {
  TapeloomInfo info = StandardInfo();
  // Setting the flag makes the record's last 4 bytes non-zero, so that field is covered too.
  info.reduce_stripes = true;
  const RenderContext a = ContextFor(info, 0.5f);
  RenderContext b;
  // A bytewise copy makes the two inputs identical, padding included, so any difference in the
  // outputs comes from BuildUniforms.
  std::memcpy(&b, &a, sizeof b);
  TapeloomUniforms first;
  TapeloomUniforms second;
  // The opposite fill patterns mean that any byte BuildUniforms leaves unwritten, padding
  // included, still differs and fails the memcmp.
  std::memset(&first, 0x00, sizeof first);
  std::memset(&second, 0xFF, sizeof second);
  BuildUniforms(&a, &first);
  BuildUniforms(&b, &second);
  EXPECT_EQ(0, std::memcmp(&first, &second, sizeof first));
}

}  // namespace
