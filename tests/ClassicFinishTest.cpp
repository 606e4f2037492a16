// The finish pass on the processor: the Classic finish, the raw-signal view and the
// stage-1 reads and blur, in both flavours (the Windows flavour reads stage 1 with corner
// alignment).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "FrameDriver.h"
#include "TapeloomPixelShared.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

// Rough stage-1 content, different in every pixel and channel.
void FillStageOne(StageFrame& f) {
  // Each channel's value comes from vhs_random3 with the channel scaled by 10 as its third
  // argument, so the three channels of one pixel differ as well as neighbouring pixels.
  for (int y = 0; y < f.ctx.height_px; ++y) {
    for (int x = 0; x < f.ctx.width_px; ++x) {
      for (int c = 0; c < 3; ++c) f.S1(x, y, c) = vhs_random3(x, y, c * 10.0f);
    }
  }
}

// The stage-1 read of rough content, in double precision, for the flavour's alignment.
double StageOneAt(StageFrame& f, double u, double v, int c) {
  // StagePosition gives the pixel-space position of the normalised coordinate in the flavour's
  // alignment. The cast below takes the left or top texel, and the remainder becomes the blend
  // weight.
  const double px = StagePosition(u, f.ctx.width_px);
  const double py = StagePosition(v, f.ctx.height_px);
  const int x0 = static_cast<int>(px);
  const int y0 = static_cast<int>(py);
  // The right and lower neighbours are clamped to the last column and row. On that edge both taps
  // read the same texel, so the fraction has no effect there.
  const int x1 = std::min(x0 + 1, f.ctx.width_px - 1);
  const int y1 = std::min(y0 + 1, f.ctx.height_px - 1);
  const double fx = px - x0;
  const double fy = py - y0;
  // Blends across the top and bottom rows first, then between them. For example, fx = 0.25 takes
  // three quarters of x0 and one quarter of x1.
  const double top = f.S1(x0, y0, c) + (f.S1(x1, y0, c) - f.S1(x0, y0, c)) * fx;
  const double bottom = f.S1(x0, y1, c) + (f.S1(x1, y1, c) - f.S1(x0, y1, c)) * fx;
  return top + (bottom - top) * fy;
}

TEST(StageOneBlur, TapsRadiusAndEdgesFollowTheStrength) {
  TapeloomInfo info = StandardInfo();
  StageFrame f(30, 40, info);
  FillStageOne(f);
  struct Case {
    float strength;
    int taps;
    double samples;
  };
  // 8 + 56 * clamp(strength * 0.2): 16.4, 41.6, 64 (and 64 from strength 5 on).
  const Case cases[] = {{0.75f, 16, 16.4}, {3.0f, 41, 41.6}, {9.0f, 64, 64.0}};
  // One point at the centre, one near a corner and one exactly on a corner, so some spiral taps
  // fall outside the frame and exercise the edge handling.
  const float points[][2] = {{0.5f, 0.5f}, {0.01f, 0.98f}, {1.0f, 0.0f}};
  for (const Case& c : cases) {
    // Radius in pixels: strength times 0.003 times the frame height of 40. Strength 3 gives 0.36
    // pixels and strength 9 gives 1.08.
    const double radius = c.strength * 0.003 * 40.0;
    for (const auto& pt : points) {
      const VHSPixel got = VHSSpiralBlurStage1(&f.ctx, pt[0], pt[1], c.strength);
      const float channels[3] = {got.red, got.green, got.blue};
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0.0;
        // Tap i sits at distance sqrt(i / samples) * radius and angle i * 2.39996 radians. The tap
        // count is the truncated sample figure, while the spacing uses the unrounded one, e.g. 41
        // taps spaced over 41.6.
        for (int i = 0; i < c.taps; ++i) {
          const double d = std::sqrt(i / c.samples) * radius;
          // The offsets are in pixels, so dividing by the width of 30 and the height of 40 turns
          // them into normalised offsets.
          sum += StageOneAt(f, pt[0] + std::cos(i * 2.39996) * d / 30.0,
                            pt[1] + std::sin(i * 2.39996) * d / 40.0, ch);
        }
        // The expected value is the plain mean of the taps. The tolerance covers the gap between
        // this double-precision sum and the float sum.
        EXPECT_NEAR(sum / c.taps, channels[ch], 2e-5) << c.strength << " at " << pt[0] << "," << pt[1];
      }
      EXPECT_EQ(1.0f, got.alpha);
    }
  }
  // At or below a thousandth: one bilinear read.
  const VHSPixel one = VHSSpiralBlurStage1(&f.ctx, 0.37f, 0.61f, 0.001f);
  // Only green (channel 1) is compared for the single-read case.
  EXPECT_NEAR(StageOneAt(f, 0.37f, 0.61f, 1), one.green, 1e-6);
}

TEST(StageOneRead, EdgesRepeatAndAlphaIsOne) {
  StageFrame f(5, 4, StandardInfo());
  FillStageOne(f);
  struct Case {
    float u, v;
    int x, y;
  };
  // Cases with y = -1 are out of range in u only, so their expected value still needs vertical
  // interpolation. The other cases land exactly on a texel, e.g. (2, 9) clamps to the bottom-right
  // pixel (4, 3).
  const Case cases[] = {{-0.5f, 0.5f, 0, -1}, {1.7f, 0.5f, 4, -1}, {-3.0f, -2.0f, 0, 0},
                        {2.0f, 9.0f, 4, 3},   {0.0f, 1.0f, 0, 3}};
  for (const Case& c : cases) {
    const VHSFloat4 p = sample_stage1(&f.ctx, c.u, c.v);
    if (c.y >= 0) {
      EXPECT_EQ(f.S1(c.x, c.y, 2), p.z) << c.u << "," << c.v;
    } else {
      // Clamped across, bilinear down: the edge column's value at that height.
      EXPECT_NEAR(StageOneAt(f, c.u, c.v, 2), p.z, 1e-6) << c.u << "," << c.v;
      // Also pins down the clamp: reading at u exactly 0 or 1 gives the same value as the
      // out-of-range u.
      EXPECT_NEAR(StageOneAt(f, c.x == 0 ? 0.0 : 1.0, c.v, 2), p.z, 1e-6);
    }
    EXPECT_EQ(1.0f, p.w);
  }
}

TEST(ClassicFinish, WithoutBlurOrSharpenRadiusItIsTheShakenReadUnderContrastAndBrightness) {
  TapeloomInfo info = StandardInfo();
  // A blur radius below the thousandth threshold reduces the blur to one bilinear read. A sharpen
  // radius of 0 keeps sharpening out even though sharpness is 0.75.
  info.blur_radius = 0.0005f;
  info.sharp_radius = 0.0f;
  info.sharpness = 0.75f;
  info.vertical_shake = 0.8f;
  info.distortion_amount = 0.9f;
  info.contrast = 1.3f;
  info.brightness = 1.1f;
  const float t = 0.37f;
  StageFrame f(16, 12, info, kPixelFormatARGBFloat, t);
  FillStageOne(f);
  // The expected vertical shift is a sine of the time plus a centred random term, scaled by 0.005
  // and then by shake and distortion.
  const double shake =
      (std::sin(t * 123.0) + (vhs_random2(t * 456.0f, 0.0f) - 0.5) * 0.5) * 0.005 * 0.8 * 0.9;
  // Makes sure the shift is large enough that a finish without it would fail the comparisons.
  ASSERT_GT(std::fabs(shake), 1e-3);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const VHSPixel p = FinishPixel(&f.ctx, f.U(x), f.V(y));
      const float got[3] = {p.red, p.green, p.blue};
      for (int c = 0; c < 3; ++c) {
        const double value = StageOneAt(f, f.U(x), f.V(y) + shake, c);
        // Contrast pivots on 0.5, brightness 1.1 adds 0.1, and the result is then clamped. For
        // example, 0.8 becomes 0.3 * 1.3 + 0.5 + 0.1 = 0.99.
        const double expected = std::clamp((value - 0.5) * 1.3 + 0.5 + 0.1, 0.0, 1.0);
        EXPECT_NEAR(expected, got[c], 2e-5) << x << "," << y << " channel " << c;
      }
      EXPECT_EQ(1.0f, p.alpha);
    }
  }
}

TEST(ClassicFinish, SharpenCombinesTheFiveBlurs) {
  TapeloomInfo info = StandardInfo();
  info.vertical_shake = 0.0f;
  info.sharp_radius = 10.0f;  // taps 0.02 of the frame away
  info.sharpness = 0.6f;
  info.contrast = 0.7f;
  StageFrame f(30, 20, info);
  FillStageOne(f);
  const float u = 0.41f;
  const float v = 0.57f;
  // The sharpen taps sit sharp_radius * 0.002 away, which is 0.02 of the frame here.
  const float o = 10.0f * 0.002f;
  const float r = info.blur_radius;
  const VHSPixel c = VHSSpiralBlurStage1(&f.ctx, u, v, r);
  const VHSPixel b1 = VHSSpiralBlurStage1(&f.ctx, u + o, v, r);
  const VHSPixel b2 = VHSSpiralBlurStage1(&f.ctx, u - o, v, r);
  const VHSPixel b3 = VHSSpiralBlurStage1(&f.ctx, u, v + o, r);
  const VHSPixel b4 = VHSSpiralBlurStage1(&f.ctx, u, v - o, r);
  // Centre plus sharpness times (four times the centre minus the four neighbour blurs). Contrast
  // 0.7 and the clamp are applied afterwards, and only red is checked.
  const double sharpened = c.red + (4.0 * c.red - (b1.red + b2.red + b3.red + b4.red)) * 0.6;
  const double expected = std::clamp((sharpened - 0.5) * 0.7 + 0.5, 0.0, 1.0);
  // Rules out content where the sharpen term is nearly zero, which would let the test pass without
  // checking the sharpen.
  ASSERT_GT(std::fabs(sharpened - c.red), 1e-3);
  EXPECT_NEAR(expected, FinishPixel(&f.ctx, u, v).red, 1e-5);
}

TEST(ClassicFinish, NegativeControlsAndZeroAmountsRemoveTheirEffect) {
  StageFrame f(20, 14, StandardInfo());
  FillStageOne(f);
  struct Pair {
    const char* what;
    float sharpness[2], shake[2], distortion[2], all[2];
  };
  // Each pair differs only in the setting named, so equal outputs show that the first value acts
  // exactly like the neutral second one.
  const Pair pairs[] = {
      {"negative sharpness acts as 0", {-0.5f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {1.0f, 1.0f}},
      {"negative shake acts as 0", {0.75f, 0.75f}, {-1.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}},
      {"distortion 0 removes the shake", {0.75f, 0.75f}, {1.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}},
      {"amount 0 removes the shake", {0.75f, 0.75f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}},
  };
  for (const Pair& p : pairs) {
    VHSPixel out[2];
    for (int k = 0; k < 2; ++k) {
      f.ctx.info.sharpness = p.sharpness[k];
      f.ctx.info.vertical_shake = p.shake[k];
      f.ctx.info.distortion_amount = p.distortion[k];
      f.ctx.info.all_effects = p.all[k];
      // Both runs of a pair use the same time, so only the setting under test varies.
      f.ctx.time = 0.8f;
      out[k] = FinishPixel(&f.ctx, 0.43f, 0.52f);
    }
    // Exact float equality: the neutral value must give identical output, not merely a close one.
    EXPECT_EQ(out[1].red, out[0].red) << p.what;
    EXPECT_EQ(out[1].blue, out[0].blue) << p.what;
  }
}

TEST(ClassicFinish, RawSignalInputWithCinematicStyleRunsTheClassicFinish) {
  TapeloomInfo info = StandardInfo();
  info.input_raw_signal = true;
  StageFrame f(12, 10, info);
  FillStageOne(f);
  const VHSPixel classic = FinishPixel(&f.ctx, 0.3f, 0.6f);
  // With raw signal input, switching the tape style to Cinematic must leave the output unchanged,
  // so the Classic finish runs for both styles.
  f.ctx.info.tape_style = kTapeStyleCinematic;
  const VHSPixel cinematic_style = FinishPixel(&f.ctx, 0.3f, 0.6f);
  EXPECT_EQ(classic.red, cinematic_style.red);
  EXPECT_EQ(classic.green, cinematic_style.green);
  EXPECT_EQ(1.0f, cinematic_style.alpha);
}

// Through the frame driver: raw signal in, raw signal shown, in both Tape Styles and with
// a grade asked for. The view is the signal itself: unclamped, ungraded, alpha 1.
TEST(RawView, ShowsTheSignalUngradedAndUnclamped) {
  for (int style : {kTapeStyleClassic, kTapeStyleCinematic}) {
    // Signals above 1, below 0 and inside the range show that the view neither clamps nor grades.
    for (float signal : {3.0f, -2.0f, 0.4f}) {
      TapeloomInfo info = StandardInfo();
      info.tape_style = style;
      info.input_raw_signal = true;
      info.output_raw_signal = true;
      info.grade_style = kGradeStyleVintageTape;
      info.grade_amount = 1.0f;
      info.grade_saturation = 1.5f;
      TestWorld in(10, 8, kPixelFormatARGBFloat);
      for (int y = 0; y < 8; ++y) {
        // Green, blue and alpha carry other values, yet the output copies red into all three
        // colour channels and sets alpha to 1.
        for (int x = 0; x < 10; ++x) in.Set(x, y, VHSPixel{signal, 0.2f, 0.9f, 0.2f});
      }
      TestWorld out(10, 8, kPixelFormatARGBFloat);
      RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGBFloat);
      TapeloomPerformanceRecord perf{};
      RenderWithContext(&ctx, &perf);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
          // (The last column and row blend with the black beyond the source by the
          // rounding of their centre positions.)
          const VHSPixel p = out.Get(x, y);
          ASSERT_NEAR(signal, p.red, 1e-5) << style << " " << x << "," << y;
          ASSERT_EQ(p.red, p.green);
          ASSERT_EQ(p.red, p.blue);
          ASSERT_EQ(1.0f, p.alpha);
        }
      }
    }
  }
}

TEST(ClassicFinish, AlphaIsOneWhateverTheSourceAlpha) {
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatARGB16, kPixelFormatBGRA8}) {
    TestWorld in(24, 16, fmt);
    in.FillPattern();  // alpha from 1 down to 0.5
    // One fully transparent pixel covers the far end of the alpha range.
    in.Set(5, 5, VHSPixel{0.5f, 0.5f, 0.5f, 0.0f});
    TestWorld out(24, 16, fmt);
    RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, fmt);
    TapeloomPerformanceRecord perf{};
    RenderWithContext(&ctx, &perf);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) ASSERT_EQ(1.0f, out.Get(x, y).alpha) << x << "," << y;
    }
  }
}

TEST(ClassicFinish, OnePixelWideOrHighFrames) {
  // Frames one pixel wide, one pixel high and both, run through the whole driver. Every channel
  // must stay in [0, 1] with alpha 1.
  for (auto size : {std::pair<int, int>{1, 24}, {24, 1}, {1, 1}}) {
    TestWorld in(size.first, size.second, kPixelFormatARGBFloat);
    in.FillPattern();
    TestWorld out(size.first, size.second, kPixelFormatARGBFloat);
    RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGBFloat);
    TapeloomPerformanceRecord perf{};
    RenderWithContext(&ctx, &perf);
    for (int y = 0; y < size.second; ++y) {
      for (int x = 0; x < size.first; ++x) {
        const VHSPixel p = out.Get(x, y);
        for (float c : {p.red, p.green, p.blue}) ASSERT_TRUE(c >= 0.0f && c <= 1.0f) << c;
        ASSERT_EQ(1.0f, p.alpha);
      }
    }
  }
  // Every read of a one-pixel-wide stage 1 returns that column.
  StageFrame f(1, 6, StandardInfo());
  FillStageOne(f);
  // Reads beyond both edges and inside the frame must all equal this single column's value at that
  // height.
  const float column = sample_stage1(&f.ctx, 0.5f, f.V(3)).y;
  EXPECT_NEAR(StageOneAt(f, 0.5, f.V(3), 1), column, 1e-6);
  for (float u : {-2.0f, 0.1f, 0.9f, 3.0f}) EXPECT_EQ(column, sample_stage1(&f.ctx, u, f.V(3)).y) << u;
}

}  // namespace
