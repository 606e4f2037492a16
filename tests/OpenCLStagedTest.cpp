// The staged OpenCL backend of the macOS flavour on PoCL, through the host-memory
// interface and through the bridge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FrameDriver.h"
#include "OpenCLStagedQuery.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomUniforms.h"
#include "support/LookSets.h"
#include "support/StagedImages.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// Fixture for the staged OpenCL tests. Each check calls OpenCLStagedInspect right after its own
// render, so it reads the state that render left behind.
class OpenCLStaged : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears TAPELOOM_GPU_FRAMEWORK from the environment so every test starts with it unset. The
    // assertion then stops the test at once when the OpenCL backend reports itself unavailable.
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
    ASSERT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL))
        << "the staged OpenCL backend needs an OpenCL device (PoCL)";
  }

  // Renders through the OpenCL backend into dst, which is resized to the source. It returns the
  // backend's result, which the tests expect to be 1 for a rendered frame and 0 for a refusal.
  // stats may be null.
  int32_t Render(const TapeloomUniforms& u, const std::vector<float>& src, int width, int height,
                 std::vector<float>* dst, TapeloomGPUStats* stats = nullptr) {
    // Pre-filling with -9 makes any pixel the backend leaves unwritten show up as a mismatch in
    // the byte comparisons below.
    dst->assign(src.size(), -9.0f);
    return TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height, dst->data(), stats);
  }
};

TEST_F(OpenCLStaged, OnlyOpenCLIsAvailable) {
  const std::vector<float> src = PackedFrame(4, 4);
  std::vector<float> dst(src.size());
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 4, 4);
  // Framework codes 0, 2, 3, 7 and -1 must all be refused, with a stats record and without one.
  // Only kGPUFrameworkOpenCL renders.
  for (int framework : {0, 2, 3, 7, -1}) {
    EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(framework)) << framework;
    // Starting from kGarbageStats shows that the refusal path overwrites the stats record instead
    // of leaving it as it was.
    TapeloomGPUStats stats = kGarbageStats;
    EXPECT_EQ(0, TapeloomGPURender(framework, &u, src.data(), 4, 4, dst.data(), &stats)) << framework;
    ExpectNotRendered(stats);
    EXPECT_EQ(0, TapeloomGPURender(framework, &u, src.data(), 4, 4, dst.data(), nullptr));
  }
  TapeloomGPUStats stats = kGarbageStats;
  ASSERT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), 4, 4, dst.data(), &stats));
  EXPECT_EQ(kGPUFrameworkOpenCL, stats.usedFramework);
  // The four timing fields must sum to exactly 0.0 for this backend, while usedFramework still
  // names OpenCL.
  EXPECT_EQ(0.0, stats.encodeMs + stats.decodeMs + stats.finishMs + stats.gpuMs);
  EXPECT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), 4, 4, dst.data(), nullptr));
}

TEST_F(OpenCLStaged, RefusesEmptyFramesAndMissingImages) {
  const std::vector<float> src = PackedFrame(4, 4);
  std::vector<float> dst(src.size());
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 4, 4);
  struct Case {
    const TapeloomUniforms* u;
    const float* src;
    int width;
    int height;
    float* dst;
  };
  // Each case has one fault and is otherwise valid: zero or negative width or height, a null
  // uniform record, a null source, or a null destination.
  const Case cases[] = {{&u, src.data(), 0, 4, dst.data()},  {&u, src.data(), 4, 0, dst.data()},
                        {&u, src.data(), -4, 4, dst.data()}, {&u, src.data(), 4, -1, dst.data()},
                        {nullptr, src.data(), 4, 4, dst.data()}, {&u, nullptr, 4, 4, dst.data()},
                        {&u, src.data(), 4, 4, nullptr}};
  for (const Case& c : cases) {
    TapeloomGPUStats stats = kGarbageStats;
    EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkOpenCL, c.u, c.src, c.width, c.height, c.dst, &stats));
    ExpectNotRendered(stats);
    EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkOpenCL, c.u, c.src, c.width, c.height, c.dst, nullptr));
  }
}

// At an amount of 0.001 or less the finish kernel alone runs and copies the source:
// values outside [0, 1] included, with no grade even when one is chosen.
TEST_F(OpenCLStaged, PassThroughReturnsTheSourceUnchanged) {
  const int width = 37, height = 19;  // not multiples of the work-group side
  const std::vector<float> src = PackedFrame(width, height);
  // An amount of 0, the 0.001 limit itself and a negative amount must all take the copy path, even
  // with the vintage grade at full amount.
  for (float amount : {0.0f, 0.001f, -1.0f}) {
    TapeloomInfo info = StandardInfo();
    info.all_effects = amount;
    info.grade_style = kGradeStyleVintageTape;
    info.grade_amount = 1.0f;
    std::vector<float> dst;
    ASSERT_EQ(1, Render(UniformsFor(info, width, height), src, width, height, &dst));
    // Bitwise equality over the whole frame, so a kernel that altered an out-of-range value would
    // also fail here.
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), src.size() * sizeof(float))) << amount;
    const OpenCLStagedState state = OpenCLStagedInspect();
    EXPECT_EQ(kOpenCLStagedFinish, state.lastFrameKernels);
    // One dispatch: the finish kernel alone.
    EXPECT_EQ(1, state.lastFrameDispatches);
  }
}

TEST_F(OpenCLStaged, SignalPassesRunUnlessCinematicWithoutRawViews) {
  struct Case {
    int tape_style;
    bool input_raw;
    bool output_raw;
    uint32_t kernels;
  };
  const uint32_t all = kOpenCLStagedEncode | kOpenCLStagedDecode | kOpenCLStagedFinish;
  // Cinematic with neither raw view runs only the finish kernel, in one dispatch. Turning on
  // either raw view, or choosing Classic, adds encode and decode, for three dispatches in all.
  const Case cases[] = {{kTapeStyleCinematic, false, false, kOpenCLStagedFinish},
                        {kTapeStyleCinematic, true, false, all},
                        {kTapeStyleCinematic, false, true, all},
                        {kTapeStyleClassic, false, false, all}};
  const int width = 24, height = 16;
  const std::vector<float> src = PackedFrame(width, height);
  for (const Case& c : cases) {
    TapeloomInfo info = StandardInfo();
    info.tape_style = c.tape_style;
    info.input_raw_signal = c.input_raw;
    info.output_raw_signal = c.output_raw;
    std::vector<float> dst;
    ASSERT_EQ(1, Render(UniformsFor(info, width, height), src, width, height, &dst));
    const OpenCLStagedState state = OpenCLStagedInspect();
    EXPECT_EQ(c.kernels, state.lastFrameKernels) << c.tape_style << c.input_raw << c.output_raw;
    // The kernel mask and the dispatch count are checked together: the full mask must come with 3
    // dispatches and the finish-only mask with 1.
    EXPECT_EQ(c.kernels == all ? 3 : 1, state.lastFrameDispatches);
  }
}

// The frame buffers follow the pixel count, not the shape.
TEST_F(OpenCLStaged, FrameBuffersAreKeptForTheSamePixelCount) {
  TapeloomInfo info = StandardInfo();
  info.all_effects = 0.0f;  // the finish kernel alone keeps these big frames cheap
  struct Step {
    int width;
    int height;
    bool new_buffers;
  };
  // 1920x1080 and 1080x1920 both have 2073600 pixels, so the second step keeps the buffer set and
  // the source buffer. 1920x1081 has 2075520 pixels and makes a new set, which its repeat then
  // keeps.
  const Step steps[] = {{1920, 1080, true}, {1080, 1920, false}, {1920, 1081, true}, {1920, 1081, false}};
  std::vector<float> dst;
  // These starting values are overwritten at the end of each step and are never compared.
  uint64_t sets = OpenCLStagedInspect().bufferSets;
  const void* buffer = nullptr;
  bool first = true;
  for (const Step& s : steps) {
    const std::vector<float> src = PackedFrame(s.width, s.height);
    ASSERT_EQ(1, Render(UniformsFor(info, s.width, s.height), src, s.width, s.height, &dst));
    const OpenCLStagedState state = OpenCLStagedInspect();
    EXPECT_EQ(static_cast<uint64_t>(s.width) * s.height, state.pixelCount);
    // The first step is not compared, because earlier tests may have left buffers of any size.
    if (!first) {
      EXPECT_EQ(s.new_buffers ? sets + 1 : sets, state.bufferSets) << s.width << "x" << s.height;
      if (!s.new_buffers) {
        // An unchanged pixel count must reuse the very same source buffer object, not merely leave
        // the set counter unchanged.
        EXPECT_EQ(buffer, state.srcBuffer);
      }
    }
    // With all_effects at 0 each frame is a straight copy, which also checks that kept buffers
    // carry the new frame's data.
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), src.size() * sizeof(float)));
    first = false;
    sets = state.bufferSets;
    buffer = state.srcBuffer;
  }
}

// Processor frames of the macOS flavour render on OpenCL in the default order (no
// Metal here), and the bridge stores the GPU's values with the integer rule.
TEST_F(OpenCLStaged, BridgeStoresOutOfRangeResultsWithTheIntegerRule) {
  const int width = 48, height = 27;
  TapeloomInfo info = StandardInfo();
  info.output_raw_signal = true;  // the raw signal view leaves the signal's range unclamped
  TestWorld in_float(width, height, kPixelFormatARGBFloat);
  TestWorld out_float(width, height, kPixelFormatARGBFloat);
  // k cycles through four colours in tiles 6 pixels wide and 5 tall. For example, x = 7, y = 12
  // gives (1 + 2) % 4 = 3, the cyan-like {0, 1, 1}.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Saturated colours make a colour wave that swings beyond black and white.
      const int k = (x / 6 + y / 5) % 4;
      const VHSPixel p = k == 0 ? VHSPixel{1, 1, 0, 1}
                         : k == 1 ? VHSPixel{0, 0, 1, 1}
                         : k == 2 ? VHSPixel{1, 0, 0, 1}
                                  : VHSPixel{0, 1, 1, 1};
      in_float.Set(x, y, p);
    }
  }
  // The float render is the reference: the format does not clamp its values, so results above 1
  // and below 0 survive in it.
  RenderContext ctx = MakeContext(info, &in_float.world, &out_float.world, kPixelFormatARGBFloat, 0.5f);
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  ASSERT_STREQ("OpenCL-Staged", perf.backend);
  // A positive gpu time shows the frame actually went through the device.
  EXPECT_GT(perf.gpu, 0.0);

  bool above = false, below = false;
  // Two 8-bit channel orders and one 16-bit format. Each gets the same picture and the same
  // uniforms as the float render.
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatARGB16, kPixelFormatBGRA8}) {
    TestWorld in(width, height, fmt);
    TestWorld out(width, height, fmt);
    for (int y = 0; y < height; ++y) {
      // Every input channel is 0 or 1, so the copy into each format is exact and the renders can
      // be compared value for value with the float one.
      for (int x = 0; x < width; ++x) in.Set(x, y, in_float.Get(x, y));
    }
    ctx = MakeContext(info, &in.world, &out.world, fmt, 0.5f);
    std::memset(&perf, 0, sizeof perf);
    RenderWithContext(&ctx, &perf);
    ASSERT_STREQ("OpenCL-Staged", perf.backend);
    // Full scale is 32768 for 16-bit words and 255 for 8-bit bytes, matching the scale argument
    // StoreUnit takes.
    const float scale = fmt == kPixelFormatARGB16 ? 32768.0f : 255.0f;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const VHSPixel f = out_float.Get(x, y);
        above = above || f.red > 1.0f;
        below = below || f.red < 0.0f;
        // The stored word, read back through the format's reader, is the rule's value.
        const VHSPixel got = out.Get(x, y);
        // The expected value is StoreUnit applied to the float result. For example, a float red of
        // 1.3 at scale 255 stores 255 and reads back as 1.0. Only red and alpha are checked.
        EXPECT_EQ(StoreUnit(f.red, scale) / scale, got.red) << x << "," << y;
        EXPECT_EQ(StoreUnit(f.alpha, scale) / scale, got.alpha) << x << "," << y;
      }
    }
  }
  // Both flags are gathered from the float output during every format's pass. They guard against a
  // picture whose results all stay inside [0, 1].
  EXPECT_TRUE(above) << "no result above 1: the case does not test the clamp";
  EXPECT_TRUE(below) << "no result below 0: the case does not test the clamp";
}

}  // namespace
