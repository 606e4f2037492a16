// The composite encode and decode passes on the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "BatchPassesTargets.h"
#include "FrameDriver.h"
#include "TapeloomControls.h"
#include "TapeloomPixelShared.h"
#include "support/BandSplit.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

// A look that keeps the decode free of per-pixel noise, so that positions can be compared.
TapeloomInfo QuietInfo() {
  TapeloomInfo info = StandardInfo();
  info.noise_amount = 0.0f;
  info.magnetic_lock = 0.0f;
  info.headswitch_noise = 0.0f;
  info.add_color_strength = 0.0f;
  return info;
}

TEST(EncodePass, RawSignalInputIsTheSourceRedUnclampedAndBlackBeyondTheSource) {
  TapeloomInfo info = StandardInfo();
  info.input_raw_signal = true;
  // The source covers 6 x 4 pixels of a 9 x 5 output.
  StageFrame f(9, 5, 6, 4, info, kPixelFormatARGBFloat, 0.5f);
  f.in.Set(2, 1, VHSPixel{3.0f, 0.5f, 0.5f, 1.0f});
  f.in.Set(3, 1, VHSPixel{-2.0f, 0.5f, 0.5f, 0.0f});
  f.Encode();
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      const float expected = (x < 6 && y < 4) ? f.in.Get(x, y).red : 0.0f;
      EXPECT_FLOAT_EQ(expected, f.S0(x, y)) << x << "," << y;
    }
  }
  EXPECT_NEAR(3.0f, f.S0(2, 1), 1e-5);
  EXPECT_NEAR(-2.0f, f.S0(3, 1), 1e-5);
}

TEST(EncodePass, SourceSmallerThanTheOutputReadsTransparentBlack) {
  // Beyond a 10 x 6 source the encode sees black: the same signal as a black source gives.
  TapeloomInfo info = StandardInfo();
  StageFrame small(24, 12, 10, 6, info, kPixelFormatARGB8, 0.75f);
  small.Encode();
  StageFrame black(24, 12, info, kPixelFormatARGB8, 0.75f);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 24; ++x) black.in.Set(x, y, VHSPixel{0.0f, 0.0f, 0.0f, 0.0f});
  }
  black.Encode();
  int compared = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 24; ++x) {
      // Pixels whose blurs reach no source pixel.
      if (x < 14 && y < 10) continue;
      EXPECT_EQ(black.S0(x, y), small.S0(x, y)) << x << "," << y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
  EXPECT_NE(black.S0(2, 2), small.S0(2, 2));
}

TEST(EncodePass, GlowRunsAboveATenThousandthOfMix) {
  TapeloomInfo info = StandardInfo();
  info.bloom_mix = 0.0f;
  StageFrame none(20, 12, info);
  none.Encode();
  info.bloom_mix = 0.00005f;  // the GPU programs would mix this in; the processor skips it
  StageFrame tiny(20, 12, info);
  tiny.Encode();
  EXPECT_EQ(none.stage0, tiny.stage0);
  info.bloom_mix = 0.05f;
  StageFrame some(20, 12, info);
  some.Encode();
  EXPECT_NE(none.stage0, some.stage0);
}

TEST(EncodePass, SignalStaysInItsRange) {
  TapeloomInfo info = StandardInfo();
  info.saturation = 2.0f;
  info.noise_amount = 5.0f;
  StageFrame f(32, 16, info);
  for (int x = 0; x < 32; ++x) f.in.Set(x, 3, VHSPixel{40.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f});
  f.Encode();
  for (float s : f.stage0) ASSERT_TRUE(s >= -0.1f && s <= 1.2f) << s;
}

TEST(DecodePass, SignalBlurZeroIsTheOneTapValue) {
  // All taps at one tape time: the weighted average of equal taps is that tap.
  TapeloomInfo info = StandardInfo();
  StageFrame one_tap(40, 24, info);
  one_tap.Encode();
  std::vector<float> stage0 = one_tap.stage0;

  one_tap.ctx.info.samples = 1;
  one_tap.Decode();
  StageFrame many(40, 24, info);
  std::copy(stage0.begin(), stage0.end(), many.stage0.begin());
  many.ctx.info.signal_blur = 0.0f;
  many.Decode();
  ASSERT_EQ(one_tap.stage1.size(), many.stage1.size());
  for (size_t i = 0; i < many.stage1.size(); ++i) {
    ASSERT_NEAR(one_tap.stage1[i], many.stage1[i], 2e-6) << i;
  }
}

// With one tap the colour is the tap's colour times min(1, w_uv / 0.0001): a colour
// delay of 1 puts the tap at exp(-11.52) of the colour weight, about a tenth after the
// floor of the weight sum. A delay of 10 removes the colour altogether.
TEST(DecodePass, OneTapColourFollowsItsWeightBelowTheFloor) {
  TapeloomInfo info = QuietInfo();
  info.samples = 1;
  StageFrame f(40, 24, info);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) f.in.Set(x, y, VHSPixel{0.62f, 0.45f, 0.33f, 1.0f});
  }
  f.Encode();
  auto decode_with_delay = [&](float delay) {
    f.ctx.info.chroma_delay = delay;
    f.Decode();
    std::vector<double> linear(f.stage1.size());
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = std::pow(f.stage1[i], 1.1);
    return linear;
  };
  const std::vector<double> full = decode_with_delay(0.0f);
  const std::vector<double> tenth = decode_with_delay(1.0f);
  const std::vector<double> grey = decode_with_delay(10.0f);
  const double k = std::exp(-11.52) / 0.0001;
  int compared = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    const double swing = full[i] - grey[i];
    const bool unclipped = f.stage1[i] > 0.02f && f.stage1[i] < 0.98f;
    if (!unclipped || std::fabs(swing) < 0.05) continue;
    EXPECT_NEAR(k, (tenth[i] - grey[i]) / swing, 2e-3) << i;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

TEST(DecodePass, SwitchingStaticWithoutNoise) {
  // Noise at 0 removes every fault but the switching static of the bottom band.
  TapeloomInfo info = QuietInfo();
  info.headswitch_size = 1.0f;
  StageFrame clean(24, 96, info);
  clean.Encode();
  clean.Decode();
  info.headswitch_noise = 0.5f;
  StageFrame noisy(24, 96, info);
  noisy.Encode();
  noisy.Decode();
  for (int y = 0; y < 96; ++y) {
    float diff = 0.0f;
    for (int x = 0; x < 24; ++x) {
      for (int c = 0; c < 3; ++c) diff = std::fmax(diff, std::fabs(clean.S1(x, y, c) - noisy.S1(x, y, c)));
    }
    const float v = clean.V(y);
    if (v < 0.97f) {
      EXPECT_EQ(0.0f, diff) << "row " << y;
    } else if (v > 0.99f) {
      EXPECT_GT(diff, 0.05f) << "row " << y;
    }
  }
}

// A line bent past an edge shows the picture reflected at that edge: the pixel at u with
// jitter j reads what the unbent pixel at the folded position reads.
TEST(DecodePass, BentLinesReflectAtTheFrameEdges) {
  TapeloomInfo info = QuietInfo();
  StageFrame f(64, 32, info);
  f.Encode();
  const float v = f.V(13);
  struct Case {
    float u, jitter;     // bent past an edge
    float u_inside, jitter_inside;  // the same tape position, not bent out
  };
  // Positions keep clear of the 1/800 quantisation steps of the taps.
  const Case cases[] = {{0.9f, 0.2712f, 0.5576f, 0.2712f},
                        {0.1f, -0.2712f, 0.4424f, -0.2712f},
                        {0.3f, 5.3712f, 0.3f, 0.0288f}};
  for (const Case& c : cases) {
    VHSDecodeCache cache;
    vhs_processor_reset_decode_cache(&cache);
    vhs_decode_pixel(&f.ctx, 0.5f, v, &cache);  // fills the row terms
    cache.row.jitter = c.jitter;
    const VHSFloat4 bent = vhs_decode_pixel(&f.ctx, c.u, v, &cache);
    cache.row.jitter = c.jitter_inside;
    const VHSFloat4 inside = vhs_decode_pixel(&f.ctx, c.u_inside, v, &cache);
    EXPECT_NEAR(inside.x, bent.x, 1e-4) << c.u << " " << c.jitter;
    EXPECT_NEAR(inside.y, bent.y, 1e-4) << c.u << " " << c.jitter;
    EXPECT_NEAR(inside.z, bent.z, 1e-4) << c.u << " " << c.jitter;
  }
}

TEST(DecodePass, RawViewIsStageZeroAsGreyUnclamped) {
  TapeloomInfo info = StandardInfo();
  info.output_raw_signal = true;
  StageFrame f(7, 5, info);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) f.S0(x, y) = (x - 3) * 0.6f + y * 0.1f;  // -1.8 .. 2.2
  }
  f.Decode();
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      // At pixel centres the bilinear read is the pixel itself (on the Windows flavour's
      // corner-aligned grid, a blend of its neighbours).
      const float expected = sample_stage0(&f.ctx, f.U(x), f.V(y));
      for (int c = 0; c < 3; ++c) EXPECT_EQ(expected, f.S1(x, y, c)) << x << "," << y;
#ifndef TAPELOOM_TARGET_WINDOWS
      EXPECT_NEAR(f.S0(x, y), f.S1(x, y, 0), 1e-5);
#endif
    }
  }
}

// What the decode pass shares between pixels (row terms, tap weights, lanes of a batch)
// is exactly what each pixel would compute afresh, as the GPU programs do.
TEST(DecodePass, KeptTermsEqualAFreshEvaluation) {
  for (bool stripes : {true, false}) {
    TapeloomInfo info = StandardInfo();
    info.reduce_stripes = stripes;
    info.distortion_amount = 0.9f;
    info.tracking_size = 0.6f;  // a wide tracking band crosses the frame
    StageFrame f(36, 30, info, kPixelFormatARGBFloat, 4.75f);
    f.Encode();
    f.Decode();
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 36; ++x) {
        VHSDecodeCache fresh;
        vhs_processor_reset_decode_cache(&fresh);
        const VHSFloat4 p = vhs_decode_pixel(&f.ctx, f.U(x), f.V(y), &fresh);
        ASSERT_EQ(p.x, f.S1(x, y, 0)) << x << "," << y;
        ASSERT_EQ(p.y, f.S1(x, y, 1)) << x << "," << y;
        ASSERT_EQ(p.z, f.S1(x, y, 2)) << x << "," << y;
      }
    }
  }
}

// The batch forms of the encode and of the Classic finish give every pixel, the last
// lanes of a row and reads beyond a smaller source or into a larger one included, exactly
// what the pixel functions give it.
TEST(SignalPasses, BatchPassesEqualThePixelFunctions) {
  struct Look {
    const char* name;
    void (*change)(TapeloomInfo*);
  };
  const Look looks[] = {
      {"Standard", [](TapeloomInfo*) {}},
      {"Damaged Tape", [](TapeloomInfo* i) {
         ParamArray params;
         ApplyCorruptedPresetToParams(nullptr, nullptr, params.data());
         ReadInfoFromParams(i, params.data());
       }},
      {"glow without green, stripes", [](TapeloomInfo* i) {
         i->bloom_mix = 0.4f;
         i->bias_green = 0.0f;
         i->reduce_stripes = true;
       }},
      {"no blurs", [](TapeloomInfo* i) {
         i->base_blur = 0.0f;
         i->blur_radius = 0.0f;
       }},
      {"raw input", [](TapeloomInfo* i) { i->input_raw_signal = true; }},
      {"raw view", [](TapeloomInfo* i) { i->output_raw_signal = true; }},
      {"graded", [](TapeloomInfo* i) {
         i->grade_style = kGradeStyleVintageTape;
         i->grade_amount = 1.0f;
       }},
      {"full input blur and glow", [](TapeloomInfo* i) {
         i->base_blur = 1.0f;
         i->bloom_mix = 1.0f;
       }},
  };
  struct Size {
    int width, height, in_width, in_height;
  };
  // The larger input is white beyond the output, where black reads would show most.
  const Size sizes[] = {{37, 29, 31, 23}, {40, 24, 60, 36}};
  for (const Size& size : sizes) {
    for (const Look& look : looks) {
      SCOPED_TRACE(look.name);
      SCOPED_TRACE(testing::Message() << size.in_width << "x" << size.in_height << " input");
      TapeloomInfo info = StandardInfo();
      look.change(&info);
      const int w = size.width, h = size.height;
      StageFrame f(w, h, size.in_width, size.in_height, info, kPixelFormatARGBFloat, 3.25f);
      for (int y = 0; y < size.in_height; ++y) {
        for (int x = 0; x < size.in_width; ++x) {
          if (x >= w || y >= h) f.in.Set(x, y, VHSPixel{1.0f, 1.0f, 1.0f, 1.0f});
        }
      }
      f.Encode();
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(vhs_encode_pixel(&f.ctx, f.U(x), f.V(y)), f.S0(x, y)) << x << "," << y;
        }
      }
      f.Decode();
      FinishRowsFloat(&f.ctx, 0, h);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const VHSPixel want = FinishPixel(&f.ctx, f.U(x), f.V(y));
          const VHSPixel got = f.out.Get(x, y);
          ASSERT_EQ(want.red, got.red) << x << "," << y;
          ASSERT_EQ(want.green, got.green) << x << "," << y;
          ASSERT_EQ(want.blue, got.blue) << x << "," << y;
          ASSERT_EQ(want.alpha, got.alpha) << x << "," << y;
        }
      }
    }
  }
}

// The batch forms' choice of their x86-64-v3 build reads the processor's features itself;
// on this processor it decides as GCC's own check of the level does.
TEST(SignalPasses, X86_64V3ChoiceAgreesWithTheCompilersLevelCheck) {
#if defined(TAPELOOM_HAVE_BATCH_V3) && !defined(__clang__)
  EXPECT_EQ(__builtin_cpu_supports("x86-64-v3") != 0, ProcessorHasX86_64V3());
#else
  GTEST_SKIP() << "this compiler has no check of the x86-64-v3 level to compare with";
#endif
}

// Stage 0 and stage 1 of a frame are the same floats whatever the band split.
TEST(SignalPasses, IdenticalOverEveryBandSplit) {
  TapeloomInfo info = StandardInfo();
  info.distortion_amount = 0.8f;
  info.large_warps = 0.6f;
  info.magnetic_lock = 0.7f;
  TestWorld in(40, 120, kPixelFormatARGB8);
  in.FillPattern();
  TestWorld out(40, 120, kPixelFormatARGB8);
  for (bool stripes : {true, false}) {
    info.reduce_stripes = stripes;
    const RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8, 2.5f);
    const SplitRender whole = RenderProcessorPassesWithBands(ctx, 1);
    for (unsigned threads : {2u, 3u, 8u, 0u}) {
      const SplitRender split = RenderProcessorPassesWithBands(ctx, threads);
      EXPECT_EQ(whole.stage0, split.stage0) << threads << " threads, stripes " << stripes;
      EXPECT_EQ(whole.stage1, split.stage1) << threads << " threads, stripes " << stripes;
    }
  }
}

TEST(SignalPasses, StageOneStaysInTheUnitRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Look {
    const char* name;
    bool raw_input;
    float noise, spikes, distortion;
  };
  const Look looks[] = {{"standard", false, 0.55f, 0.18f, 0.0f},
                        {"damaged", false, 5.0f, 1.0f, 1.0f},
                        {"raw input of any value", true, 0.55f, 0.18f, 0.5f}};
  for (const Look& look : looks) {
    TapeloomInfo info = StandardInfo();
    info.input_raw_signal = look.raw_input;
    info.noise_amount = look.noise;
    info.spike_amount = look.spikes;
    info.spike_intensity = 1.0f;
    info.headswitch_spikes = 1.0f;
    info.headswitch_noise = 1.0f;
    info.distortion_amount = look.distortion;
    info.large_warps = 1.0f;
    info.magnetic_lock = 1.0f;
    info.splotch_noise = 1.0f;
    info.add_color_strength = 1.0f;
    StageFrame f(48, 40, info);
    const float specials[] = {20.0f, -5.0f, nan, inf, -inf};
    for (int x = 0; x < 48; ++x) f.in.Set(x, 20, VHSPixel{specials[x % 5], specials[(x + 1) % 5], 0.5f, 1.0f});
    f.Encode();
    f.Decode();
    for (float s : f.stage1) ASSERT_TRUE(s >= 0.0f && s <= 1.0f) << look.name << ": " << s;
  }
}

}  // namespace
