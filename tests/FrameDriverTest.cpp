/*
 * Tests how RenderWithContext picks a road for a frame and what it writes. A tiny effect amount
 * copies the input straight through. The TAPELOOM_GPU_FRAMEWORK variable picks the backend, whose
 * label lands in the performance record. The tests also cover empty and oversized frames,
 * band-split invariance, input larger than the output, the bound on source planes, and agreement
 * across 8-bit, 16-bit and float output. Each test builds input and output worlds, makes a context
 * with MakeContext, renders, and then reads the output bytes or the record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "BatchPasses.h"
#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomPixelShared.h"
#include "support/BandSplit.h"
#include "support/ScopedEnv.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// Every field starts at zero, so the label and timings a test reads come only from the render it
// just ran.
TapeloomPerformanceRecord ZeroRecord() {
  TapeloomPerformanceRecord r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// With the effect amount at 0 the frame passes straight through. Input pixels are copied byte for
// byte, including (1,1), whose zero alpha carries non-zero colour. Every output pixel outside the
// 4x3 input becomes all zero bytes, and the timings stay at zero.
TEST(FrameDriver, PassThroughCopiesAndPadsLargerOutputWithTransparentBlack) {
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatARGB16, kPixelFormatARGBFloat, kPixelFormatBGRA8}) {
    TestWorld in(4, 3, fmt);
    in.FillPattern();
    in.Set(1, 1, VHSPixel{0.3f, 0.6f, 0.9f, 0.0f});
    TestWorld out(6, 5, fmt);
    TapeloomInfo info = StandardInfo();
    info.all_effects = 0.0f;
    RenderContext ctx = MakeContext(info, &in.world, &out.world, fmt);
    TapeloomPerformanceRecord perf = ZeroRecord();
    RenderWithContext(&ctx, &perf);
    EXPECT_STREQ("Passthrough", perf.backend);
    EXPECT_EQ(0.0, perf.setup + perf.encode + perf.decode);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) {
        const int bpp = BytesPerPixel(fmt);
        if (x < 4 && y < 3) {
          EXPECT_EQ(0, std::memcmp(in.At(x, y), out.At(x, y), bpp)) << x << "," << y;
        } else {
          const std::vector<uint8_t> zero(bpp, 0);
          EXPECT_EQ(0, std::memcmp(zero.data(), out.At(x, y), bpp)) << x << "," << y;
        }
      }
    }
    // Row padding of the output is never written.
    EXPECT_EQ(0xCD, out.bytes[out.world.width * BytesPerPixel(fmt)]);
  }
}

// Pass-through keeps float values as they are, even -1, 3 and NaN. In 16-bit, words above 32768
// come out as 32768 while 12345 is kept, so 32768 is the top of that range.
TEST(FrameDriver, PassThroughKeepsFloatSpecialsAndClampsDeepWords) {
  TestWorld in(2, 1, kPixelFormatARGBFloat);
  in.Set(0, 0, VHSPixel{-1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f});
  TestWorld out(2, 1, kPixelFormatARGBFloat);
  TapeloomInfo info{};
  RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGBFloat);
  TapeloomPerformanceRecord perf = ZeroRecord();
  RenderWithContext(&ctx, &perf);
  const VHSPixel p = out.Get(0, 0);
  EXPECT_EQ(-1.0f, p.red);
  EXPECT_EQ(3.0f, p.green);
  EXPECT_TRUE(std::isnan(p.blue));

  TestWorld in16(1, 1, kPixelFormatARGB16);
  const uint16_t words[4] = {65535, 32769, 32768, 12345};
  std::memcpy(in16.At(0, 0), words, 8);
  TestWorld out16(1, 1, kPixelFormatARGB16);
  RenderContext ctx16 = MakeContext(info, &in16.world, &out16.world, kPixelFormatARGB16);
  RenderWithContext(&ctx16, &perf);
  uint16_t got[4];
  std::memcpy(got, out16.At(0, 0), 8);
  EXPECT_EQ(32768, got[0]);
  EXPECT_EQ(32768, got[1]);
  EXPECT_EQ(32768, got[2]);
  EXPECT_EQ(12345, got[3]);
}

// The test is inclusive: exactly 0.001 still passes through, while the next float above it takes a
// rendering backend.
TEST(FrameDriver, PassThroughThresholdIsOneThousandth) {
  TestWorld in(2, 2, kPixelFormatARGB8);
  TestWorld out(2, 2, kPixelFormatARGB8);
  TapeloomInfo info = StandardInfo();
  for (float amount : {0.001f, std::nextafter(0.001f, 1.0f)}) {
    info.all_effects = amount;
    RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
    TapeloomPerformanceRecord perf = ZeroRecord();
    RenderWithContext(&ctx, &perf);
    EXPECT_EQ(amount <= 0.001f, std::string(perf.backend) == "Passthrough") << amount;
  }
}

TEST(FrameDriver, FrameworkVariableSelectsRoadAndLabel) {
  struct Case {
    const char* value;
    const char* label;
  };
  // Metal is unavailable in both flavours, so a named Metal gives "CPU". The default
  // order (numbers outside 0..3 included) ends on OpenCL: staged where the flavour has
  // that backend and a device (macOS flavour on PoCL), else "CPU-GPUFallback".
  const char* opencl =
      TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL) ? "OpenCL-Staged" : "CPU-GPUFallback";
  // Parsing allows leading spaces, a plus sign and trailing junk, so "2abc", "  2" and "+2" all
  // name 2. Text with no number, such as "abc", " " or "0x", reads as 0.
  const Case cases[] = {
      {nullptr, opencl},            {"", opencl},            {"2", "CPU"},
      {"2abc", "CPU"},              {"  2", "CPU"},          {"+2", "CPU"},
      {"1", opencl},                {"0", "CPU-GPUFallback"}, {"0x", "CPU-GPUFallback"},
      {"abc", "CPU-GPUFallback"},   {" ", "CPU-GPUFallback"}, {"-1", opencl},
      {"4", opencl},                {"3", "CPU-GPUFallback"}, {"7", opencl},
  };
  TestWorld in(4, 4, kPixelFormatARGB8);
  TestWorld out(4, 4, kPixelFormatARGB8);
  const TapeloomInfo info = StandardInfo();
  for (const Case& c : cases) {
    // The variable holds the case's value only for this pass of the loop, and a null value leaves
    // it unset.
    ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", c.value);
    RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
    TapeloomPerformanceRecord perf = ZeroRecord();
    RenderWithContext(&ctx, &perf);
    EXPECT_STREQ(c.label, perf.backend) << (c.value ? c.value : "(unset)");
    // Whatever road was taken, both stage buffers are released by the time the render returns.
    EXPECT_EQ(nullptr, ctx.stage0);
    EXPECT_EQ(nullptr, ctx.stage1);
  }
}

// An unset or empty variable, or any number outside 0..3, gives -1. Text with no leading number
// gives 0. Leading whitespace, leading zeros and trailing junk are accepted, so "\t 3" and
// "0000000003" both give 3.
TEST(FrameDriver, RequestedFrameworkParsing) {
  struct Case {
    const char* value;
    int framework;
  };
  // Numbers beyond int saturate as a 32-bit conversion does: none of them wraps onto a
  // framework, in either flavour.
  const Case cases[] = {{nullptr, -1},       {"", -1},           {"-1", -1},
                        {"4", -1},           {"2x", 2},          {"\t 3", 3},
                        {"0x", 0},           {"zz", 0},          {" ", 0},
                        {"1", 1},            {"0000000003", 3},  {"4294967299", -1},
                        {"4294967297", -1},  {"4294967296", -1}, {"-4294967295", -1},
                        {"-4294967296", -1}, {"2147483648", -1}, {"-2147483649", -1},
                        {"18446744073709551617", -1},            {"-18446744073709551615", -1}};
  for (const Case& c : cases) {
    ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", c.value);
    EXPECT_EQ(c.framework, RequestedGPUFramework()) << (c.value ? c.value : "(unset)");
  }
}

TEST(FrameDriver, CinematicWithoutRawViewsMakesNoScratchImages) {
  TestWorld in(8, 8, kPixelFormatARGB8);
  in.FillPattern();
  TestWorld out(8, 8, kPixelFormatARGB8);
  TapeloomInfo info = StandardInfo();
  info.tape_style = kTapeStyleCinematic;
  RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf = ZeroRecord();
  perf.setup = perf.encode = perf.decode = 7.0;
  RenderWithContext(&ctx, &perf);
  EXPECT_EQ(7.0, perf.setup);
  EXPECT_EQ(7.0, perf.encode);
  EXPECT_EQ(7.0, perf.decode);

  info.output_raw_signal = true;
  ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
  RenderWithContext(&ctx, &perf);
  EXPECT_GT(perf.encode, 7.0);
  EXPECT_GT(perf.decode, 7.0);
}

// A zero width, a zero height or both returns without throwing and leaves every output byte,
// padding included, as it was.
TEST(FrameDriver, EmptyOutputWritesNothing) {
  for (auto size : {std::pair<int, int>{0, 4}, {4, 0}, {0, 0}}) {
    TestWorld in(4, 4, kPixelFormatARGB8);
    TestWorld out(size.first, size.second, kPixelFormatARGB8, 0);
    const std::vector<uint8_t> before = out.bytes;
    RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
    TapeloomPerformanceRecord perf = ZeroRecord();
    EXPECT_NO_THROW(RenderWithContext(&ctx, &perf));
    EXPECT_EQ(before, out.bytes);
  }
}

// With the variable at "2" (the CPU road), a frame of INT32_MAX by INT32_MAX pixels cannot be
// sized. The render throws std::bad_alloc before it allocates stage0 or touches the output.
TEST(FrameDriver, UnrepresentableFrameSizeFailsAsOutOfMemoryWithoutWriting) {
  ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", "2");
  TestWorld in(1, 1, kPixelFormatARGB8);
  TestWorld out(1, 1, kPixelFormatARGB8);
  const std::vector<uint8_t> before = out.bytes;
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  ctx.width_px = std::numeric_limits<int32_t>::max();
  ctx.height_px = std::numeric_limits<int32_t>::max();
  TapeloomPerformanceRecord perf = ZeroRecord();
  EXPECT_THROW(RenderWithContext(&ctx, &perf), std::bad_alloc);
  EXPECT_EQ(nullptr, ctx.stage0);
  EXPECT_EQ(before, out.bytes);
}

// Band counts of 1, 2, 3, 8 and 0, and the full driver, must all give the same bytes. The frame is
// 37 columns wide and 120 rows tall.
TEST(FrameDriver, FrameIsIdenticalWhateverTheBandSplit) {
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatARGBFloat}) {
    for (int style : {kTapeStyleClassic, kTapeStyleCinematic}) {
      TestWorld in(37, 120, fmt);
      in.FillPattern();
      TapeloomInfo info = StandardInfo();
      info.tape_style = style;
      std::vector<std::vector<uint8_t>> frames;
      for (unsigned hc : {1u, 2u, 3u, 8u, 0u}) {
        TestWorld out(37, 120, fmt);
        const RenderContext ctx = MakeContext(info, &in.world, &out.world, fmt, 1.25f);
        RenderProcessorPassesWithBands(ctx, hc);
        frames.push_back(out.bytes);
      }
      TestWorld out(37, 120, fmt);
      RenderContext ctx = MakeContext(info, &in.world, &out.world, fmt, 1.25f);
      TapeloomPerformanceRecord perf = ZeroRecord();
      RenderWithContext(&ctx, &perf);
      frames.push_back(out.bytes);
      for (size_t k = 1; k < frames.size(); ++k) {
        EXPECT_EQ(frames[0], frames[k]) << "split " << k << " style " << style;
      }
    }
  }
}

// Over an input larger than the output, the frame the driver renders in bands is the
// frame of the pixel functions, which read the input past the output's right and bottom
// edges wherever the blurs reach it; a narrow output whose planes would outgrow their
// bound takes the pixel-by-pixel encode and must give the same frame.
TEST(FrameDriver, LargerInputIsReadAsThePixelFunctionsReadIt) {
  // "0" sends the driver down the CPU-GPUFallback road checked below, which renders in bands.
  ScopedEnv env("TAPELOOM_GPU_FRAMEWORK", "0");
  struct Case {
    int w, h, in_w, in_h;
    const char* look;
  };
  const Case cases[] = {{40, 100, 64, 130, "standard"},
                        {40, 100, 64, 130, "heavy"},
                        {2, 2000, 300, 2000, "widest glow"}};
  // The reference runs the pixel functions: it encodes each output pixel at U(x),V(y), decodes,
  // and then finishes every row.
  for (const Case& c : cases) {
    TapeloomInfo info = StandardInfo();
    const std::string look = c.look;
    if (look == "heavy") info.base_blur = info.bloom_mix = 1.0f;  // "Input Blur", "Glow Amount" 100
    if (look == "widest glow") info.bloom_radius = info.bias_green = info.bloom_mix = 1.0f;
    StageFrame ref(c.w, c.h, c.in_w, c.in_h, info, kPixelFormatARGBFloat, 1.25f);
    for (int y = 0; y < c.in_h; ++y) {
      for (int x = 0; x < c.in_w; ++x) {
        // Input past the output's edges is set to white, so any read out there changes the frame,
        // and both roads must make the same reads.
        if (x >= c.w || y >= c.h) ref.in.Set(x, y, VHSPixel{1.0f, 1.0f, 1.0f, 1.0f});
      }
    }
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) ref.S0(x, y) = vhs_encode_pixel(&ref.ctx, ref.U(x), ref.V(y));
    }
    ref.Decode();
    FinishRowsFloat(&ref.ctx, 0, c.h);
    TestWorld out(c.w, c.h, kPixelFormatARGBFloat);
    RenderContext ctx = MakeContext(info, &ref.in.world, &out.world, kPixelFormatARGBFloat, 1.25f);
    TapeloomPerformanceRecord perf = ZeroRecord();
    RenderWithContext(&ctx, &perf);
    EXPECT_STREQ("CPU-GPUFallback", perf.backend);
    EXPECT_EQ(ref.out.bytes, out.bytes) << c.look;
  }
}

// The planes take in the input past the output only as far as the taps reach, and never
// more than twice the output's pixels and 2^18 more: a narrow, tall output over a wide
// input with the widest glow leaves the encode to read the input pixel by pixel.
TEST(FrameDriver, SourcePlanesGrowOnlyAsFarAsTheTapsReachWithinTheirBound) {
  struct Case {
    int width, height, in_width, in_height;
    bool widest_glow, fits;
  };
  // For 2x2000 the bound is 2*4000 + 262144 = 270144 plane pixels, which leaves at most 135
  // columns across 2000 rows. The widest glow is expected to need more, so no planes are sized.
  const Case cases[] = {{40, 24, 400, 240, false, true}, {2, 2000, 300, 2000, true, false}};
  for (const Case& c : cases) {
    TapeloomInfo info = StandardInfo();
    if (c.widest_glow) info.bloom_radius = info.bias_green = info.bloom_mix = 1.0f;
    TestWorld in(c.in_width, c.in_height, kPixelFormatARGB8, 0);
    TestWorld out(c.width, c.height, kPixelFormatARGB8, 0);
    const RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8);
    int32_t w = 0, h = 0;
    // ASSERT ends the test when the fit result is wrong, so bad sizes are never checked against
    // the bounds.
    ASSERT_EQ(c.fits, BatchSourcePlanesSize(&ctx, &w, &h)) << c.width << "x" << c.height;
    // A failed fit leaves w and h with no meaning to test.
    if (!c.fits) continue;
    // Planes that fit reach past the output by at least one and at most seven pixels each way.
    EXPECT_GT(w, c.width);
    EXPECT_LT(w, c.width + 8);
    EXPECT_GT(h, c.height);
    EXPECT_LT(h, c.height + 8);
  }
}

}  // namespace

namespace {

// A picture whose channels are all 0 or 1 reads the same in every format, so frames of
// the three compositing-host depths may differ only by how each stores its result.
TEST(FrameDriver, EightSixteenAndFloatFramesAgreeWithinTheirQuantisation) {
  for (int style : {kTapeStyleClassic, kTapeStyleCinematic}) {
    TapeloomInfo info = StandardInfo();
    info.tape_style = style;
    info.grade_style = kGradeStyleVintageTape;
    const int w = 48, h = 27;
    std::vector<TestWorld> outs;
    // The worlds land in outs in this order: float at 0, 16-bit at 1, 8-bit at 2.
    for (uint32_t fmt : {kPixelFormatARGBFloat, kPixelFormatARGB16, kPixelFormatARGB8}) {
      TestWorld in(w, h, fmt);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The bars switch every 6 columns and every 4 rows. At x=7 the bar is 1, giving red 1
          // and blue 0.
          const float bar = static_cast<float>((x / 6) % 2);
          in.Set(x, y, VHSPixel{bar, static_cast<float>((y / 4) % 2), 1.0f - bar, 1.0f});
        }
      }
      outs.emplace_back(w, h, fmt);
      RenderContext ctx = MakeContext(info, &in.world, &outs.back().world, fmt, 0.75f);
      TapeloomPerformanceRecord perf = ZeroRecord();
      RenderWithContext(&ctx, &perf);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const VHSPixel f = outs[0].Get(x, y);
        const VHSPixel d = outs[1].Get(x, y);
        const VHSPixel b = outs[2].Get(x, y);
        const float fc[4] = {f.red, f.green, f.blue, f.alpha};
        const float dc[4] = {d.red, d.green, d.blue, d.alpha};
        const float bc[4] = {b.red, b.green, b.blue, b.alpha};
        for (int c = 0; c < 4; ++c) {
          // Float output can leave 0..1, as pass-through's -1 and 3 show, but integer output
          // cannot. The float value is clamped before the comparison.
          const float clamped = std::min(std::max(fc[c], 0.0f), 1.0f);
          // The 16-bit tolerance is one step of its 0..32768 range, and the 8-bit one is one step
          // of 0..255.
          ASSERT_NEAR(clamped, dc[c], 1.0f / 32768.0f + 1e-6f) << x << "," << y << " c" << c;
          ASSERT_NEAR(clamped, bc[c], 1.0f / 255.0f + 1e-6f) << x << "," << y << " c" << c;
        }
      }
    }
  }
}

}  // namespace
