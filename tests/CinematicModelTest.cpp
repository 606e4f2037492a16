// The Cinematic model on the processor: its hash noise, its switches, its scale and frame
// counter, and its alpha rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "TapeloomCinematicShared.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool Same(const VHSCinePixel& a, const VHSCinePixel& b) {
  return SameBits(a.r, b.r) && SameBits(a.g, b.g) && SameBits(a.b, b.b) && SameBits(a.a, b.a);
}

// A float source and output of the same size, and the context over them.
struct Frame {
  TestWorld src;
  TestWorld out;
  RenderContext ctx;

  Frame(int w, int h, const TapeloomInfo& info, float time = 0.0f)
      : src(w, h, kPixelFormatARGBFloat), out(w, h, kPixelFormatARGBFloat) {
    src.FillPattern();
    ctx = MakeContext(info, &src.world, &out.world, kPixelFormatARGBFloat, time);
  }

  VHSCinePixel At(int x, int y) const {
    return vhs_cinematic_pixel(&ctx, static_cast<float>(x), static_cast<float>(y));
  }

  std::vector<VHSCinePixel> Row(int y) const {
    std::vector<VHSCinePixel> row;
    for (int x = 0; x < ctx.width_px; ++x) row.push_back(At(x, y));
    return row;
  }

  std::vector<VHSCinePixel> Render() const {
    std::vector<VHSCinePixel> all;
    for (int y = 0; y < ctx.height_px; ++y) {
      const std::vector<VHSCinePixel> row = Row(y);
      all.insert(all.end(), row.begin(), row.end());
    }
    return all;
  }

  // The frame rendered again with the context changed by `change`.
  template <typename Change>
  std::vector<VHSCinePixel> RenderWith(Change change) {
    const RenderContext saved = ctx;
    change(ctx);
    std::vector<VHSCinePixel> all = Render();
    ctx = saved;
    return all;
  }
};

bool SameFrames(const std::vector<VHSCinePixel>& a, const std::vector<VHSCinePixel>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

// The rows of a width-wide frame in which a and b differ.
std::set<int> DifferingRows(const std::vector<VHSCinePixel>& a, const std::vector<VHSCinePixel>& b,
                            int width) {
  std::set<int> rows;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) rows.insert(static_cast<int>(i) / width);
  }
  return rows;
}

// ---------------------------------------------------------------------------------------

TEST(CineNoise, MatchesValuesComputedIndependently) {
  // (h >> 8) of the hash, worked out separately in 64-bit arithmetic modulo 2^32.
  struct Case {
    unsigned x, y, frame, top24;
  };
  const Case cases[] = {
      {0u, 0u, 0u, 0u},
      {19u, 7u, 1048576u, 4630346u},
      {313u, 71u, 1048590u, 1043147u},
      {0xFFFFFFFFu, 0xFFFFFFFEu, 2097151u, 15173782u},
      {83u, 1079u, 1234567u, 9621947u},
      {701u, 43u, 3u, 4395699u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cine_noise(c.x, c.y, c.frame), static_cast<float>(c.top24) / 16777216.0f - 0.5f)
        << c.x << ", " << c.y << ", " << c.frame;
  }
  // The smoothed grain meets the hash at lattice points; negative lattice coordinates
  // are the hash's unsigned two's-complement values.
  EXPECT_EQ(cine_grain(3.0f, 4.0f, 9u), cine_noise(3u, 4u, 9u));
  EXPECT_EQ(cine_grain(-1.0f, -2.0f, 2097151u), cine_noise(0xFFFFFFFFu, 0xFFFFFFFEu, 2097151u));
  const float half = cine_grain(3.5f, 4.0f, 9u);
  EXPECT_FLOAT_EQ(half, 0.5f * (cine_noise(3u, 4u, 9u) + cine_noise(4u, 4u, 9u)));
}

TEST(CineSmallFunctions, ClipMaxMixLuma) {
  EXPECT_EQ(cine_clip(kNaN), 0.0f);
  EXPECT_EQ(cine_clip(-2.0f), 0.0f);
  EXPECT_EQ(cine_clip(2.0f), 1.0f);
  EXPECT_EQ(cine_clip(0.3f), 0.3f);
  EXPECT_EQ(cine_max(1.0f, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(cine_max(0.0f, kNaN)));  // the second argument wins a failed test
  EXPECT_EQ(cine_mix(1.0f, 3.0f, 0.25f), 1.5f);
  EXPECT_FLOAT_EQ(cine_luma(cine_pixel(1.0f, 1.0f, 1.0f, 0.0f)), 1.0f);
  EXPECT_EQ(cine_luma(cine_pixel(0.0f, 0.0f, 1.0f, 0.0f)), 0.0722f);
}

TEST(Cinematic, AmountAtOrBelowAThousandthReturnsTheSourcePixel) {
  Frame f(32, 18, QuietCinematicInfo(), 1.0f);
  f.ctx.info.distortion_amount = 1.0f;
  f.ctx.info.noise_amount = 1.0f;
  for (const float amount : {0.001f, 0.0f, -1.0f, kNaN}) {
    f.ctx.info.all_effects = amount;
    for (const int x : {0, 7, 31}) {
      const VHSPixel s = f.src.Get(x, 5);
      EXPECT_TRUE(Same(f.At(x, 5), cine_pixel(s.red, s.green, s.blue, s.alpha))) << amount;
    }
  }
}

TEST(Cinematic, AlphaIsTheSourceAlphaAtThePixelsOwnPosition) {
  TapeloomInfo info = QuietCinematicInfo();
  info.distortion_amount = 1.0f;
  info.tracking_distortion = 3.0f;
  info.vertical_shake = 40.0f;
  info.noise_amount = 1.0f;
  info.bloom_mix = 1.0f;
  Frame f(48, 27, info, 0.37f);
  // Holes in the matte, fully transparent and below zero.
  for (int x = 10; x < 20; ++x) {
    f.src.Set(x, 12, VHSPixel{0.8f, 0.4f, 0.2f, x % 2 ? 0.0f : -0.5f});
  }
  for (const float amount : {1.0f, 0.6f}) {
    f.ctx.info.all_effects = amount;
    const std::vector<VHSCinePixel> out = f.Render();
    for (int y = 0; y < 27; ++y) {
      for (int x = 0; x < 48; ++x) {
        const VHSPixel s = f.src.Get(x, y);
        const VHSCinePixel& p = out[y * 48 + x];
        ASSERT_TRUE(SameBits(p.a, s.alpha)) << x << ", " << y;
        if (s.alpha <= 0.0f) {
          // Colour goes to 0 at full amount; a smaller amount keeps the rest of the source.
          EXPECT_NEAR(p.r, s.red * (1.0f - amount), 1e-6f);
          EXPECT_NEAR(p.g, s.green * (1.0f - amount), 1e-6f);
          EXPECT_NEAR(p.b, s.blue * (1.0f - amount), 1e-6f);
          if (amount == 1.0f) {
            EXPECT_TRUE(p.r == 0.0f && p.g == 0.0f && p.b == 0.0f);
          }
        }
      }
    }
  }
}

// Without distortion nothing moves with time and nothing darkens towards the corners.
TEST(Cinematic, DistortionAtOrBelowZeroSwitchesOffEveryDisplacementAndTheVignette) {
  for (const float wear : {0.0f, -1.0f}) {
    TapeloomInfo info = QuietCinematicInfo();
    info.distortion_amount = wear;
    Frame f(48, 27, info, 0.2f);
    const std::vector<VHSCinePixel> calm = f.Render();
    const auto stir = [](RenderContext& c) {
      c.time = 7.7f;
      c.info.tracking_distortion = 2.0f;
      c.info.vertical_shake = 30.0f;
      c.info.signal_core = 0.0f;
    };
    EXPECT_TRUE(SameFrames(calm, f.RenderWith(stir)));
    for (int y = 0; y < 27; ++y) {
      for (int x = 0; x < 48; ++x) f.src.Set(x, y, VHSPixel{0.4f, 0.5f, 0.6f, 1.0f});
    }
    const std::vector<VHSCinePixel> flat = f.Render();
    for (const VHSCinePixel& p : flat) ASSERT_TRUE(Same(p, flat[0]));
    // The same stirring with distortion on does show.
    f.src.FillPattern();
    f.ctx.info.distortion_amount = 1.0f;
    const std::vector<VHSCinePixel> worn = f.Render();
    EXPECT_FALSE(SameFrames(worn, f.RenderWith(stir)));
  }
}

TEST(Cinematic, NoiseAtOrBelowZeroSwitchesOffEveryNoise) {
  for (const float amount : {0.0f, -2.0f}) {
    TapeloomInfo info = QuietCinematicInfo();
    info.noise_amount = amount;
    Frame f(48, 27, info, 0.1f);
    const std::vector<VHSCinePixel> clean = f.Render();
    const std::vector<VHSCinePixel> loud = f.RenderWith([](RenderContext& c) {
      c.time = 5.3f;
      c.info.tape_color_noise = c.info.static_noise = c.info.headswitch_noise = 1.0f;
      c.info.headswitch_size = c.info.spike_amount = 1.0f;
      c.info.spike_intensity = 5.0f;
    });
    EXPECT_TRUE(SameFrames(clean, loud));
    f.ctx.info.noise_amount = 1.0f;
    EXPECT_FALSE(SameFrames(f.Render(), f.RenderWith([](RenderContext& c) { c.time = 5.3f; })));
  }
}

TEST(Cinematic, SpikeAmountAtOrBelowZeroDrawsNoStreak) {
  TapeloomInfo info = QuietCinematicInfo();
  info.noise_amount = 1.0f;
  Frame f(64, 36, info);
  bool streaks_seen = false;
  for (int frame = 0; frame < 40; ++frame) {
    f.ctx.time = frame / 30.0f + 0.01f;
    const auto intensity = [](float v) { return [v](RenderContext& c) { c.info.spike_intensity = v; }; };
    for (const float density : {0.0f, -1.0f}) {
      f.ctx.info.spike_amount = density;
      ASSERT_TRUE(SameFrames(f.RenderWith(intensity(0.0f)), f.RenderWith(intensity(5.0f)))) << frame;
    }
    f.ctx.info.spike_amount = 1.0f;
    streaks_seen = streaks_seen || !SameFrames(f.RenderWith(intensity(0.0f)), f.RenderWith(intensity(5.0f)));
  }
  EXPECT_TRUE(streaks_seen);
}

TEST(Cinematic, BottomStripOnlyWithAHeadSwitchSizeAndOnlyInTheBottomRows) {
  TapeloomInfo info = QuietCinematicInfo();
  info.noise_amount = 1.0f;
  Frame f(48, 40, info, 0.25f);
  const auto strip = [](float v) { return [v](RenderContext& c) { c.info.headswitch_noise = v; }; };
  for (const float size : {0.0f, -1.0f}) {
    f.ctx.info.headswitch_size = size;
    EXPECT_TRUE(SameFrames(f.RenderWith(strip(0.0f)), f.RenderWith(strip(1.0f))));
  }
  f.ctx.info.headswitch_size = 1.0f;  // the bottom 15 %: rows whose centre is below 0.85
  const std::set<int> rows = DifferingRows(f.RenderWith(strip(0.0f)), f.RenderWith(strip(1.0f)), 48);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(*rows.begin(), 34);  // (33.5 + 0.5) / 40 = 0.85 is the strip's top, ramp 0
  EXPECT_EQ(*rows.rbegin(), 39);
}

// The glow taps reach beyond every other read. An infinite source pixel out there
// reaches the result through a tap (inf * 0 would still be NaN), so wherever it is
// placed it must not change the result unless the glow is on. With distortion on the
// taps fall between pixels, and the infinity survives the bilinear read when it is the
// last of its four pixels; the scan over placements finds such a place.
TEST(Cinematic, GlowTapsAreReadOnlyWithAPositiveBloomMix) {
  TapeloomInfo info = QuietCinematicInfo();
  info.distortion_amount = 1.0f;
  info.bloom_radius = 10.0f;  // reach (2 + 80) * 0.125 = 10.25 pixels at 54 rows
  Frame f(96, 54, info, 0.3f);
  const VHSCinePixel plain = f.At(40, 20);
  f.ctx.info.bloom_mix = 0.5f;
  const VHSCinePixel glowing = f.At(40, 20);
  bool glow_reached = false;
  for (int y = 17; y <= 24; ++y) {
    for (int x = 46; x <= 54; ++x) {
      const VHSPixel kept = f.src.Get(x, y);
      f.src.Set(x, y, VHSPixel{INFINITY, INFINITY, INFINITY, 1.0f});
      for (const float mix : {0.0f, -1.0f}) {
        f.ctx.info.bloom_mix = mix;
        EXPECT_TRUE(Same(f.At(40, 20), plain)) << "bloom " << mix << ", infinity at " << x << ", " << y;
      }
      f.ctx.info.bloom_mix = 0.5f;
      glow_reached = glow_reached || !Same(f.At(40, 20), glowing);
      f.src.Set(x, y, kept);
    }
  }
  EXPECT_TRUE(glow_reached);
}

// Every distance scales with H / 1080, never below an eighth. The echo's reach of
// 7 * scale pixels shows it: a step edge is echoed over ceil(7 * scale) columns, and
// every output of 135 rows or fewer looks the same.
TEST(Cinematic, ScaleIsTheHeightOver1080WithAFloorOfAnEighth) {
  struct Case {
    int height, echoed_columns;
  };
  const Case cases[] = {{54, 1}, {100, 1}, {135, 1}, {136, 1}, {270, 2}, {540, 4}, {1080, 7}, {2160, 14}};
  std::vector<std::vector<VHSCinePixel>> rows;
  for (const Case& k : cases) {
    TapeloomInfo info = QuietCinematicInfo();
    info.base_blur = -0.75f;  // softening radius 0: the echo acts on the bare source
    Frame f(24, k.height, info);
    for (int y = 0; y < k.height; ++y) {
      for (int x = 0; x < 24; ++x) {
        const float v = x < 4 ? 0.0f : 0.5f;
        f.src.Set(x, y, VHSPixel{v, v, v, 1.0f});
      }
    }
    const std::vector<VHSCinePixel> flat = f.Row(k.height / 2);
    f.ctx.info.echo = 1.0f;
    const std::vector<VHSCinePixel> echoed = f.Row(k.height / 2);
    int columns = 0;
    for (int x = 0; x < 24; ++x) columns += Same(flat[x], echoed[x]) ? 0 : 1;
    EXPECT_EQ(columns, k.echoed_columns) << k.height << " rows";
    EXPECT_FALSE(Same(flat[4], echoed[4]));
    rows.push_back(echoed);
  }
  EXPECT_TRUE(SameFrames(rows[0], rows[1]));
  EXPECT_TRUE(SameFrames(rows[0], rows[2]));
  EXPECT_FALSE(SameFrames(rows[2], rows[3]));  // 136 rows: just above the floor
}

TEST(Cinematic, NoiseHoldsForAThirtiethAndRepeatsAfter2To20Thirtieths) {
  TapeloomInfo info = QuietCinematicInfo();
  info.noise_amount = 1.0f;
  info.tape_color_noise = info.static_noise = 1.0f;
  Frame f(48, 27, info);
  const auto at = [](float t) { return [t](RenderContext& c) { c.time = t; }; };
  const std::vector<VHSCinePixel> first = f.RenderWith(at(0.51f));  // thirtieth 15
  EXPECT_TRUE(SameFrames(first, f.RenderWith(at(0.52f))));
  EXPECT_FALSE(SameFrames(first, f.RenderWith(at(0.54f))));  // thirtieth 16
  EXPECT_TRUE(SameFrames(first, f.RenderWith(at(0.51f + 1048576.0f / 30.0f))));
  // Negative times have a frame counter of their own, below 2^20.
  EXPECT_FALSE(SameFrames(first, f.RenderWith(at(-0.51f))));
}

// The band is 0.016 of the height wide and steps down 7/1080 of it a frame; it sits at
// the top when frame * 7 is a multiple of 1080. At 128 rows only row 0 is within 0.008
// of the top edge.
TEST(Cinematic, TrackingBandIsAtTheTopWhenSevenFramesAreAMultipleOf1080) {
  TapeloomInfo info = QuietCinematicInfo();
  info.distortion_amount = 1.0f;
  Frame f(32, 128, info);
  const auto band = [](float v) { return [v](RenderContext& c) { c.info.tracking_distortion = v; }; };
  // floor(t * 30) = 104 gives frame 2^20 + 104 = 971 * 1080.
  f.ctx.time = 104.5f / 30.0f;
  EXPECT_EQ(DifferingRows(f.RenderWith(band(0.0f)), f.RenderWith(band(1.0f)), 32), (std::set<int>{0}));
  f.ctx.time = 105.5f / 30.0f;  // one frame on: the band's centre at 7/1080
  EXPECT_EQ(DifferingRows(f.RenderWith(band(0.0f)), f.RenderWith(band(1.0f)), 32), (std::set<int>{0, 1}));
}

TEST(Cinematic, EdgesRepeatAndASmallerSourceGivesTransparentBlack) {
  Frame f(32, 18, QuietCinematicInfo());
  EXPECT_TRUE(Same(cine_sample(&f.ctx, -5.0f, 3.0f), cine_read(&f.ctx, 0, 3)));
  EXPECT_TRUE(Same(cine_sample(&f.ctx, 1000.0f, 3.0f), cine_read(&f.ctx, 31, 3)));
  EXPECT_TRUE(Same(cine_sample(&f.ctx, 4.0f, -9.0f), cine_read(&f.ctx, 4, 0)));
  EXPECT_TRUE(Same(cine_read(&f.ctx, 99, 99), cine_read(&f.ctx, 31, 17)));
  const VHSPixel s = f.src.Get(31, 17);
  EXPECT_TRUE(Same(cine_read(&f.ctx, 31, 17), cine_pixel(s.red, s.green, s.blue, s.alpha)));

  TestWorld small(16, 9, kPixelFormatARGBFloat);
  small.FillPattern();
  f.ctx.input = &small.world;
  EXPECT_TRUE(Same(cine_read(&f.ctx, 20, 4), cine_pixel(0.0f, 0.0f, 0.0f, 0.0f)));
  EXPECT_TRUE(Same(f.At(25, 12), cine_pixel(0.0f, 0.0f, 0.0f, 0.0f)));
  EXPECT_GT(f.At(3, 3).a, 0.0f);
}

// The model needs nothing but the source: no stage images, nothing of the output world.
TEST(Cinematic, ReadsOnlyTheSource) {
  TapeloomInfo info = QuietCinematicInfo();
  info.distortion_amount = info.noise_amount = info.bloom_mix = info.echo = info.chroma_smear = 1.0f;
  Frame f(48, 27, info, 0.8f);
  ASSERT_EQ(f.ctx.stage0, nullptr);
  ASSERT_EQ(f.ctx.stage1, nullptr);
  const std::vector<VHSCinePixel> a = f.Render();
  std::fill(f.out.bytes.begin(), f.out.bytes.end(), 0x7F);
  EXPECT_TRUE(SameFrames(a, f.Render()));
}

// The base look (table 1) runs whatever else is set: a neutral model gives the table's
// colour of each source pixel.
TEST(Cinematic, NeutralSettingsGiveTheBaseLook) {
  TapeloomInfo info = QuietCinematicInfo();
  info.base_blur = -0.75f;  // no softening
  Frame f(16, 9, info);
  for (const int x : {0, 5, 15}) {
    const VHSPixel s = f.src.Get(x, 4);
    const VHSGradeRGB want =
        vhs_grade_lookup_table(vhs_grade_rgb(s.red, s.green, s.blue), kTapeloomVintageTapeLUT, 1);
    const VHSCinePixel p = f.At(x, 4);
    EXPECT_NEAR(p.r, want.r, 2e-6f);
    EXPECT_NEAR(p.g, want.g, 2e-6f);
    EXPECT_NEAR(p.b, want.b, 2e-6f);
    EXPECT_EQ(p.a, s.alpha);
  }
}

}  // namespace
