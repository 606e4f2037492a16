/*
 * Checks how ReadInfoFromParams turns a ParamArray into the TapeloomInfo snapshot that the
 * renderers read. It covers the standard look's values, range ends and signs, the grade gains from
 * exposure, temperature and tint, and that equal parameters give byte-equal snapshots. Every float
 * is compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/StandardLook.h"

namespace {

TEST(ControlSnapshot, StandardValuesInPixelUnits) {
  const TapeloomInfo i = StandardInfo();
  EXPECT_EQ(0.550000012f, i.noise_amount);  // 55 / 100, a true division
  EXPECT_EQ(-0.0599999987f, i.tracking_speed);
  EXPECT_EQ(0.72549021f, i.add_color_red);
  EXPECT_EQ(0.098039217f, i.add_color_green);
  EXPECT_EQ(1.0f, i.add_color_blue);
  EXPECT_EQ(1.0f, i.chroma_smear);  // 150 / 150
  // Scanlines, flagging width and subcarrier frequency come through unscaled as floats, while
  // integer choices and flags keep their own types.
  EXPECT_EQ(540.0f, i.scanlines);
  EXPECT_EQ(260.0f, i.flagging_width);
  EXPECT_EQ(228.0f, i.subcarrier_freq);
  EXPECT_EQ(80, i.samples);
  EXPECT_EQ(1, i.tape_style);
  EXPECT_EQ(1, i.grade_style);
  EXPECT_TRUE(i.reduce_stripes);
  EXPECT_FALSE(i.input_raw_signal);
  EXPECT_FALSE(i.output_raw_signal);
  EXPECT_EQ(1.0f, i.grade_red_gain);
  EXPECT_EQ(1.0f, i.grade_green_gain);
  EXPECT_EQ(1.0f, i.grade_blue_gain);
  EXPECT_EQ(0.5f, i.grade_amount);
}

// Each value sits at a range end or is negative, so a clamp, an absolute value or a lost sign
// would fail here.
TEST(ControlSnapshot, RangeEndsAndSigns) {
  ParamArray p;
  p[kParamNoise].u.sd.value = 500;
  p[kParamNoiseDetail].u.sd.value = 1;
  p[kParamBandSpeed].u.sd.value = -100;
  p[kParamColorOffset].u.sd.value = -100;
  p[kParamGlowSize].u.sd.value = 150;
  p[kParamUseRawSignalInput].u.bd.value = 0x101;  // only the low byte counts
  TapeloomInfo i{};
  ReadInfoFromParams(&i, p.data());
  EXPECT_EQ(5.0f, i.noise_amount);
  EXPECT_EQ(0.005f, i.static_frequency);
  EXPECT_EQ(-1.0f, i.tracking_speed);
  EXPECT_EQ(-1.0f, i.chroma_delay);
  EXPECT_EQ(1.0f, i.bloom_radius);
  EXPECT_TRUE(i.input_raw_signal);
}

TEST(ControlSnapshot, GradeGains) {
  struct Case {
    double ev;
    int temperature, tint;
    float red, green, blue;
  };
  // One EV doubles every channel (2^1 = 2). Temperature 100 gives red 2^0.25 ≈ 1.189 and blue
  // 2^-0.25 ≈ 0.841. Tint -100 raises only green, by 2^0.25.
  const Case cases[] = {
      {0.0, 100, 0, 1.18920708f, 1.0f, 0.840896428f},
      {1.0, 0, 0, 2.0f, 2.0f, 2.0f},
      {0.0, 0, -100, 1.0f, std::exp2(0.25f), 1.0f},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh ParamArray, so only the three grade controls differ between
    // cases.
    ParamArray p;
    p[kParamGradeExposure].u.fs_d.value = c.ev;
    p[kParamGradeTemperature].u.sd.value = c.temperature;
    p[kParamGradeTint].u.sd.value = c.tint;
    TapeloomInfo i{};
    ReadInfoFromParams(&i, p.data());
    EXPECT_EQ(c.red, i.grade_red_gain);
    EXPECT_EQ(c.green, i.grade_green_gain);
    EXPECT_EQ(c.blue, i.grade_blue_gain);
  }
}

TEST(ControlSnapshot, EqualParametersGiveEqualSnapshots) {
  ParamArray a, b;
  TapeloomInfo x, y;
  // Both snapshots start from the same 0xAB fill, so any byte the read skips matches, and memcmp
  // compares every byte.
  std::memset(&x, 0xAB, sizeof x);
  std::memset(&y, 0xAB, sizeof y);
  ReadInfoFromParams(&x, a.data());
  ReadInfoFromParams(&y, b.data());
  EXPECT_EQ(0, std::memcmp(&x, &y, sizeof x));
}

}  // namespace
