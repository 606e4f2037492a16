// The shared pixel functions on the processor: hash and value noise, colour conversions,
// the border mask and the spiral blur's tap arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Passes.h"
#include "TapeloomPixelShared.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// Expectations computed outside this code base: python, every operation rounded to single
// precision as written (fract(x) = x - floor(x)). In double precision the hashes differ
// from these by up to 7e-3, so the tolerance below tells constants and term orders apart.
TEST(HashNoise, MatchesTheSinglePrecisionReference) {
  struct Case2 {
    float x, y, expected;
  };
  const Case2 r2[] = {{0.0f, 0.0f, 0.0f},
                      {1.0f, 2.0f, 0.93890380859375f},
                      {12.5f, -3.25f, 0.830810546875f},
                      {123.456f, 789.012f, 0.6552734375f},
                      {-45.67f, 0.618f, 0.78192138671875f},
                      {10000.0f, 3.5f, 0.64373779296875f}};
  for (const Case2& c : r2) EXPECT_NEAR(c.expected, vhs_random2(c.x, c.y), 1e-6) << c.x << "," << c.y;

  struct Case3 {
    float x, y, z, expected;
  };
  const Case3 r3[] = {{0.0f, 0.0f, 0.0f, 0.0f},
                      {1.0f, 2.0f, 3.0f, 0.1788330078125f},
                      {12.5f, -3.25f, 7.75f, 0.00537109375f},
                      {123.456f, 789.012f, 60.5f, 0.157958984375f},
                      {-45.67f, 0.618f, -9.0f, 0.310394287109375f},
                      {799.0f, 53.9f, 1.25f, 0.176025390625f}};
  for (const Case3& c : r3) {
    EXPECT_NEAR(c.expected, vhs_random3(c.x, c.y, c.z), 1e-6) << c.x << "," << c.y << "," << c.z;
  }
}

TEST(HashNoise, StaysInTheUnitIntervalAndIsPure) {
  for (float x = -300.0f; x < 300.0f; x += 7.31f) {
    for (float y = -50.0f; y < 50.0f; y += 3.17f) {
      const float a = vhs_random2(x, y);
      const float b = vhs_random3(x, y, x * 0.5f - y);
      ASSERT_TRUE(a >= 0.0f && a < 1.0f) << x << "," << y;
      ASSERT_TRUE(b >= 0.0f && b < 1.0f) << x << "," << y;
      ASSERT_EQ(a, vhs_random2(x, y));
    }
  }
}

TEST(ValueNoise, LatticeValuesInterpolationAndOctaves) {
  // On a lattice point the noise is the corner's hash.
  EXPECT_EQ(vhs_random3(3.0f, -4.0f, 5.0f), vhs_value_noise3d(3.0f, -4.0f, 5.0f));
  // Between them (python reference as above).
  EXPECT_NEAR(0.6600762605667114, vhs_value_noise3d(0.5f, 0.25f, 0.75f), 1e-6);
  EXPECT_NEAR(0.5790115594863892, vhs_value_noise3d(3.3f, -1.7f, 12.1f), 1e-6);

  EXPECT_NEAR(0.5005157589912415, VHSFbm(1.3f, 2.7f, 0.4f, 3, 2.0f, 0.5f), 1e-6);
  EXPECT_NEAR(0.6341917514801025, VHSFbm(-7.25f, 0.125f, 5.5f, 5, 1.8f, 0.6f), 1e-6);
  EXPECT_EQ(0.0f, VHSFbm(1.3f, 2.7f, 0.4f, 0, 2.0f, 0.5f));
  EXPECT_EQ(0.0f, VHSFbm(1.3f, 2.7f, 0.4f, -3, 2.0f, 0.5f));
  EXPECT_EQ(0.5f * vhs_value_noise3d(1.3f, 2.7f, 0.4f), VHSFbm(1.3f, 2.7f, 0.4f, 1, 2.0f, 0.5f));
  EXPECT_EQ(VHSFbm(1.3f, 2.7f, 0.4f, 8, 2.0f, 0.5f), VHSFbm(1.3f, 2.7f, 0.4f, 12, 2.0f, 0.5f));

  const VHSYUVCL n = vhs_analog_noise(0.3f, 0.7f, 1.5f, 0.55f, 0.46f);
  EXPECT_EQ(0.0f, n.a);
  for (float c : {n.y, n.u, n.v}) EXPECT_TRUE(c >= -1.0f && c < 1.0f) << c;
}

TEST(Smoothstep, HermiteAndTheDegenerateStep) {
  EXPECT_EQ(0.0f, vhs_smoothstep(0.2f, 0.6f, 0.1f));
  EXPECT_EQ(1.0f, vhs_smoothstep(0.2f, 0.6f, 0.9f));
  EXPECT_FLOAT_EQ(0.5f, vhs_smoothstep(0.2f, 0.6f, 0.4f));
  EXPECT_FLOAT_EQ(0.15625f, vhs_smoothstep(0.0f, 1.0f, 0.25f));
  // Edges closer than 0.00001: a step at edge0, whichever way round.
  EXPECT_EQ(0.0f, vhs_smoothstep(0.5f, 0.500005f, 0.4999f));
  EXPECT_EQ(1.0f, vhs_smoothstep(0.5f, 0.500005f, 0.5f));
  EXPECT_EQ(1.0f, vhs_smoothstep(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(0.0f, vhs_smoothstep(0.0f, 0.0f, -1e-9f));
  // Reversed edges fall instead of rising.
  EXPECT_EQ(1.0f, vhs_smoothstep(1.0f, 0.0f, 0.0f));
}

TEST(ColourConversions, BT601WeightsUnclamped) {
  const VHSYUVCL white = vhs_rgb_to_yuv(VHSFloat4{1.0f, 1.0f, 1.0f, 0.25f});
  EXPECT_NEAR(1.0f, white.y, 1e-6);
  EXPECT_NEAR(0.0f, white.u, 1e-6);
  EXPECT_NEAR(0.0f, white.v, 1e-6);
  EXPECT_EQ(0.25f, white.a);
  const VHSYUVCL red = vhs_rgb_to_yuv(VHSFloat4{2.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_FLOAT_EQ(0.598f, red.y);
  EXPECT_FLOAT_EQ(-0.294f, red.u);
  EXPECT_FLOAT_EQ(1.23f, red.v);

  VHSYUVCL c;
  c.y = 0.5f;
  c.u = 0.1f;
  c.v = -0.2f;
  c.a = 0.3f;
  const VHSFloat4 rgb = vhs_yuv_to_rgb(c);
  EXPECT_FLOAT_EQ(0.272f, rgb.x);
  EXPECT_FLOAT_EQ(0.5767f, rgb.y);
  EXPECT_FLOAT_EQ(0.7032f, rgb.z);
  EXPECT_EQ(0.3f, rgb.w);
  c.y = 1.5f;
  EXPECT_FLOAT_EQ(1.7032f, vhs_yuv_to_rgb(c).z);
}

TEST(BorderMask, InclusiveEdges) {
  TestWorld out(4, 4, kPixelFormatARGB8);
  TapeloomInfo info = StandardInfo();
  info.border_horizontal = 0.1f;
  info.border_vertical = 0.25f;
  const RenderContext ctx = MakeContext(info, nullptr, &out.world, kPixelFormatARGB8);
  EXPECT_EQ(1.0f, vhs_border_mask(&ctx, 0.1f, 0.5f));
  EXPECT_EQ(1.0f, vhs_border_mask(&ctx, 1.0f - 0.1f, 0.25f));
  EXPECT_EQ(1.0f, vhs_border_mask(&ctx, 0.5f, 0.75f));
  EXPECT_EQ(0.0f, vhs_border_mask(&ctx, 0.0999f, 0.5f));
  EXPECT_EQ(0.0f, vhs_border_mask(&ctx, 0.9001f, 0.5f));
  EXPECT_EQ(0.0f, vhs_border_mask(&ctx, 0.5f, 0.2499f));
  EXPECT_EQ(0.0f, vhs_border_mask(&ctx, 0.5f, 0.7501f));
}

// A rough float source under a 1920 x 1080 output: only its 96 x 96 pixels exist, which is
// all the blurs below reach.
class SpiralBlur : public ::testing::Test {
 protected:
  static constexpr int kSide = 96;
  TestWorld in{kSide, kSide, kPixelFormatARGBFloat};
  TestWorld out{4, 4, kPixelFormatARGBFloat};
  RenderContext ctx;
  // The blur's centre: the middle of the source.
  const float u0 = 48.5f / 1920.0f;
  const float v0 = 48.5f / 1080.0f;

  SpiralBlur() {
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        in.Set(x, y, VHSPixel{vhs_random2(x, y), vhs_random2(x + 500.0f, y), vhs_random2(x, y + 500.0f),
                              1.0f});
      }
    }
    ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGBFloat);
    // The blur reads only the frame size, never the output world.
    ctx.width = 1920.0f;
    ctx.height = 1080.0f;
    ctx.inv_width = 1.0f / 1920.0f;
    ctx.inv_height = 1.0f / 1080.0f;
    ctx.width_px = 1920;
    ctx.height_px = 1080;
  }

  double Source(int x, int y, int c) {
    if (x < 0 || y < 0 || x >= kSide || y >= kSide) return 0.0;
    const VHSPixel p = in.Get(x, y);
    return c == 0 ? p.red : c == 1 ? p.green : p.blue;
  }

  // The blur written out in double precision: n taps, radii sqrt(i / samples) * radius
  // pixels, the sum divided by `divisor`, no border.
  double Reference(int c, int n, double samples, double radius, double threshold, double divisor) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = std::sqrt(i / samples) * radius;
      const double a = i * 2.39996;
      const double px = (u0 + std::cos(a) * d / 1920.0) * 1920.0 - 0.5;
      const double py = (v0 + std::sin(a) * d / 1080.0) * 1080.0 - 0.5;
      const int x0 = static_cast<int>(std::floor(px));
      const int y0 = static_cast<int>(std::floor(py));
      const double fx = px - x0;
      const double fy = py - y0;
      const double top = Source(x0, y0, c) * (1 - fx) + Source(x0 + 1, y0, c) * fx;
      const double bottom = Source(x0, y0 + 1, c) * (1 - fx) + Source(x0 + 1, y0 + 1, c) * fx;
      const double v = top * (1 - fy) + bottom * fy;
      sum += std::max(0.0, std::pow(std::max(v, 0.0), 1.4) - threshold);
    }
    return sum / divisor;
  }
};

TEST_F(SpiralBlur, TapCountRadiusAndDivisorFollowTheStrength) {
  struct Case {
    const char* what;
    float scale, strength, threshold, budget;
    int taps;
    double samples, radius;
  };
  const Case cases[] = {
      // Luma strength 0.5 at full scale: 8 + 56 * 0.5 = 36 taps over 8.1 pixels.
      {"luma", 1.0f, 0.5f, 0.0f, 1.0f, 36, 36.0, 8.1},
      // A glow strength above 1 with a budget of 0.48: 8 + 56 * 0.48 = 34.88, so 34 taps
      // dividing by 34, over 2.27 * 0.015 * 1080 pixels.
      {"glow", 1.0f, 2.27f, 0.1f, 0.48f, 34, 34.88, 36.774},
      // Below a render scale of 0.999 the cap is 32: 8 + 24 * 0.5 = 20 taps, radius halved.
      {"reduced scale", 0.5f, 0.5f, 0.0f, 1.0f, 20, 20.0, 4.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctx.render_scale_avg = c.scale;
    const VHSPixel p = VHSSpiralBlur(&ctx, u0, v0, c.strength, c.threshold, 1.4f, c.budget);
    const float got[3] = {p.red, p.green, p.blue};
    for (int ch = 0; ch < 3; ++ch) {
      const double expected = Reference(ch, c.taps, c.samples, c.radius, c.threshold, c.taps);
      EXPECT_NEAR(expected, got[ch], 2e-5) << "channel " << ch;
      // One tap more or less is told apart.
      EXPECT_GT(std::fabs(Reference(ch, c.taps + 1, c.samples, c.radius, c.threshold, c.taps + 1) - got[ch]), 1e-4);
      EXPECT_GT(std::fabs(Reference(ch, c.taps - 1, c.samples, c.radius, c.threshold, c.taps - 1) - got[ch]), 1e-4);
    }
    EXPECT_EQ(1.0f, p.alpha);
  }
}

TEST_F(SpiralBlur, WeakStrengthIsOneThresholdedRead) {
  const float u = 40.2f / 1920.0f;
  const float v = 52.7f / 1080.0f;
  const VHSPixel p = VHSSpiralBlur(&ctx, u, v, 0.001f, 0.1f, 1.4f, 1.0f);
  const float s[3] = {p.red, p.green, p.blue};
  const float px = u * 1920.0f - 0.5f;
  const float py = v * 1080.0f - 0.5f;
  for (int c = 0; c < 3; ++c) {
    const double fx = px - std::floor(px);
    const double fy = py - std::floor(py);
    const int x0 = static_cast<int>(std::floor(px));
    const int y0 = static_cast<int>(std::floor(py));
    const double value = (Source(x0, y0, c) * (1 - fx) + Source(x0 + 1, y0, c) * fx) * (1 - fy) +
                         (Source(x0, y0 + 1, c) * (1 - fx) + Source(x0 + 1, y0 + 1, c) * fx) * fy;
    EXPECT_NEAR(std::max(0.0, std::pow(value, 1.4) - 0.1), s[c], 1e-6);
  }
}

TEST_F(SpiralBlur, ChannelFormGivesEachChannelItsOwnBlur) {
  // The glow of the "Standard" look, with the blue channel below the activity limit.
  const VHSFloat3 strengths = {2.27f, 3.33f, 0.0009f};
  const VHSFloat3 all = vhs_spiral_blur_rgb_channels(&ctx, u0, v0, strengths, 0.1f, 1.4f, 0.48f);
  EXPECT_EQ(VHSSpiralBlur(&ctx, u0, v0, 2.27f, 0.1f, 1.4f, 0.48f).red, all.x);
  EXPECT_EQ(VHSSpiralBlur(&ctx, u0, v0, 3.33f, 0.1f, 1.4f, 0.48f).green, all.y);
  EXPECT_EQ(VHSSpiralBlur(&ctx, u0, v0, 0.0009f, 0.1f, 1.4f, 0.48f).blue, all.z);
  // The single-strength form is the full-budget blur.
  for (float s : {0.0005f, 0.3f, 1.0f, 4.0f}) {
    const VHSFloat4 a = vhs_spiral_blur_src(&ctx, u0, v0, s, 0.0f, 1.4f);
    const VHSPixel b = VHSSpiralBlur(&ctx, u0, v0, s, 0.0f, 1.4f, 1.0f);
    EXPECT_EQ(b.red, a.x) << s;
    EXPECT_EQ(b.green, a.y) << s;
    EXPECT_EQ(b.blue, a.z) << s;
    EXPECT_EQ(1.0f, a.w);
  }
}

TEST(SpiralBlurBorder, ReadsInsideTheBorderAreBlack) {
  TestWorld in(40, 20, kPixelFormatARGB8);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) in.Set(x, y, VHSPixel{1.0f, 1.0f, 1.0f, 1.0f});
  }
  TestWorld out(40, 20, kPixelFormatARGB8);
  TapeloomInfo info = StandardInfo();
  info.border_horizontal = 0.1f;
  const RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
  EXPECT_EQ(0.0f, VHSSpiralBlur(&ctx, 0.05f, 0.5f, 0.0f, 0.0f, 1.4f, 1.0f).red);
  EXPECT_EQ(1.0f, VHSSpiralBlur(&ctx, 0.5f, 0.5f, 0.0f, 0.0f, 1.4f, 1.0f).red);
  // Taps of a pixel next to the border that fall into it read black.
  const float near_edge = VHSSpiralBlur(&ctx, 0.11f, 0.5f, 4.0f, 0.0f, 1.4f, 1.0f).red;
  EXPECT_GT(near_edge, 0.3f);
  EXPECT_LT(near_edge, 0.9f);
}

}  // namespace
