// The host-memory bridge against a test backend linked in place of the real ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// State shared by the two extern "C" backend entry points below: the answers a test sets before a
// render, plus copies of what the bridge handed in. SetUp assigns a fresh TestBackend, so no test
// inherits another's settings.
struct TestBackend {
  // Indexed by framework number. TapeloomGPUBackendIsAvailable checks the index is in 0..7 before
  // reading, so -1 or 8 answer 0 instead of reading outside the array.
  bool available[8] = {};
  // When set to 0, TapeloomGPURender still counts the call, copies its input and sleeps, then
  // returns 0 with dst and stats left unwritten.
  int32_t result = 1;
  // Copied into stats->usedFramework. LabelsAndTimes shows the bridge's label follows this value,
  // not the framework that was requested.
  int32_t used_framework = 1;
  double gpu_ms = 0.0;
  // Written to all three of encodeMs, decodeMs and finishMs at once.
  double stage_ms = 0.0;
  // A delay inside the render call, so the bridge's own timing of the call has something to
  // measure.
  int sleep_ms = 0;
  // Counts every call, including ones that return 0.
  int render_calls = 0;
  std::vector<float> seen_src;
  TapeloomUniforms seen_uniforms{};
  // What the backend writes for pixel i (packed RGBA).
  std::vector<float> output;
};

// Global so the free functions the bridge links against can reach the test's settings.
TestBackend g_backend;

}  // namespace

extern "C" int32_t TapeloomGPUBackendIsAvailable(int32_t framework) {
  return framework >= 0 && framework < 8 && g_backend.available[framework] ? 1 : 0;
}

// Records the whole source grid before any failure return, so tests can inspect what a failed
// render was given.
extern "C" int32_t TapeloomGPURender(int32_t framework, const TapeloomUniforms* uniforms,
                                     const float* src, int32_t width, int32_t height, float* dst,
                                     TapeloomGPUStats* stats) {
  ++g_backend.render_calls;
  // Widened to size_t before multiplying so large frames don't overflow int. A 4x3 frame gives
  // 4*3*4 = 48 floats.
  const size_t n = static_cast<size_t>(width) * height * 4;
  g_backend.seen_src.assign(src, src + n);
  g_backend.seen_uniforms = *uniforms;
  if (g_backend.sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_backend.sleep_ms));
  if (g_backend.result == 0) return 0;
  // The pattern repeats per float: output[i % size]. With a four-entry output, every pixel
  // receives the same four channels; with an empty output, every float is 0.5.
  for (size_t i = 0; i < n; ++i) dst[i] = g_backend.output.empty() ? 0.5f : g_backend.output[i % g_backend.output.size()];
  stats->usedFramework = g_backend.used_framework;
  stats->encodeMs = stats->decodeMs = stats->finishMs = g_backend.stage_ms;
  stats->gpuMs = g_backend.gpu_ms;
  (void)framework;
  return 1;
}

namespace {

// Each test configures g_backend first and then drives the bridge through RenderWithGPUBackend or
// RenderWithContext.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    g_backend = TestBackend{};
    // Stops a value of this variable in the test's environment from reaching the code under test.
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
  }
  // Zeroes every field, so a nonzero time or a label afterwards can only have come from the
  // bridge.
  TapeloomPerformanceRecord Zero() {
    TapeloomPerformanceRecord r;
    std::memset(&r, 0, sizeof r);
    return r;
  }
};

// The input is 3x2 but the output is 4x3. The source grid is sized to the output: 48 floats, with
// column 3 and row 2 all zero.
TEST_F(Bridge, UploadReadsTheOutputGridWithTransparentBlackBeyondTheInput) {
  g_backend.available[kGPUFrameworkOpenCL] = true;
  TestWorld in(3, 2, kPixelFormatARGB8);
  in.FillPattern();
  TestWorld out(4, 3, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8, 2.0f);
  TapeloomPerformanceRecord perf = Zero();
  EXPECT_EQ(1, RenderWithGPUBackend(&ctx, kGPUFrameworkOpenCL, &perf));
  ASSERT_EQ(4u * 3u * 4u, g_backend.seen_src.size());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Pixel (x, y) starts at float (y*4 + x)*4. For example, (1, 2) starts at (8 + 1)*4 = 36.
      const float* p = &g_backend.seen_src[(y * 4 + x) * 4];
      const VHSPixel e = (x < 3 && y < 2) ? in.Get(x, y) : VHSPixel{0, 0, 0, 0};
      EXPECT_EQ(e.red, p[0]);
      EXPECT_EQ(e.green, p[1]);
      EXPECT_EQ(e.blue, p[2]);
      EXPECT_EQ(e.alpha, p[3]);
    }
  }
  // The width uniform is the output width 4, and time is the 2.0 passed to MakeContext.
  EXPECT_EQ(4.0f, g_backend.seen_uniforms.width);
  EXPECT_EQ(2.0f, g_backend.seen_uniforms.time);
  EXPECT_STREQ("OpenCL-Staged", perf.backend);
}

TEST_F(Bridge, DownloadStoresWithTheIntegerRuleOrKeepsFloats) {
  g_backend.available[kGPUFrameworkOpenCL] = true;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One pixel's worth, repeated on every pixel: an overshoot, a negative, a NaN and a value just
  // under 1.
  g_backend.output = {1.5f, -0.25f, nan, 0.999f};
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatARGB16, kPixelFormatARGBFloat, kPixelFormatBGRA8}) {
    TestWorld in(2, 2, fmt);
    TestWorld out(2, 2, fmt);
    RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, fmt);
    TapeloomPerformanceRecord perf = Zero();
    ASSERT_EQ(1, RenderWithGPUBackend(&ctx, kGPUFrameworkOpenCL, &perf));
    const VHSPixel p = out.Get(1, 1);
    if (fmt == kPixelFormatARGBFloat) {
      EXPECT_EQ(1.5f, p.red);
      EXPECT_EQ(-0.25f, p.green);
      EXPECT_TRUE(std::isnan(p.blue));
    } else {
      EXPECT_EQ(1.0f, p.red);
      EXPECT_EQ(0.0f, p.green);
      EXPECT_EQ(0.0f, p.blue);
      EXPECT_LT(p.alpha, 0.999f);  // truncated, not rounded
    }
    // The first byte after row 0's two pixels. It must still be 0xCD, so the store writes no more
    // than width pixels per row.
    EXPECT_EQ(0xCD, out.bytes[2 * BytesPerPixel(fmt)]) << "row padding untouched";
  }
}

TEST_F(Bridge, UnavailableAndRefusedRows) {
  TestWorld in(2, 2, kPixelFormatARGB8);
  TestWorld out(2, 2, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  struct Case {
    int framework;
    int expected;
  };
  // With nothing available, frameworks 0, 1 and 3 return 2, while 2, 5 and -1 return 0. None of
  // them reaches the backend or records upload time.
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{2, 0}, Case{3, 2}, Case{5, 0}, Case{-1, 0}}) {
    TapeloomPerformanceRecord perf = Zero();
    EXPECT_EQ(c.expected, RenderWithGPUBackend(&ctx, c.framework, &perf)) << c.framework;
    EXPECT_EQ(0.0, perf.upload);
  }
  EXPECT_EQ(0, g_backend.render_calls);

  // Available, but an empty frame is not attempted.
  g_backend.available[kGPUFrameworkOpenCL] = true;
  // A zero-width output returns 0 before any upload or render, even though OpenCL is available.
  TestWorld empty(0, 2, kPixelFormatARGB8);
  RenderContext ectx = MakeContext(StandardInfo(), &in.world, &empty.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf = Zero();
  EXPECT_EQ(0, RenderWithGPUBackend(&ectx, kGPUFrameworkOpenCL, &perf));
  EXPECT_EQ(0, g_backend.render_calls);
}

// A 0 from the backend makes RenderWithContext fall back to the CPU. The upload time already spent
// stays recorded, while download stays 0 because nothing came back.
TEST_F(Bridge, FailedRenderFallsBackAndKeepsUploadTime) {
  g_backend.available[kGPUFrameworkOpenCL] = true;
  g_backend.result = 0;
  TestWorld in(64, 64, kPixelFormatARGB8);
  TestWorld out(64, 64, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf = Zero();
  RenderWithContext(&ctx, &perf);
  EXPECT_STREQ("CPU-GPUFallback", perf.backend);
  EXPECT_GT(perf.upload, 0.0);
  EXPECT_EQ(0.0, perf.download);
  EXPECT_EQ(1, g_backend.render_calls);  // Metal was unavailable, OpenCL tried once
}

TEST_F(Bridge, LabelsAndTimes) {
  g_backend.available[kGPUFrameworkOpenCL] = true;
  TestWorld in(2, 2, kPixelFormatARGB8);
  TestWorld out(2, 2, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);

  // A backend that doesn't time itself: the bridge measures the call.
  g_backend.sleep_ms = 20;
  TapeloomPerformanceRecord perf = Zero();
  ASSERT_EQ(1, RenderWithGPUBackend(&ctx, kGPUFrameworkOpenCL, &perf));
  // gpu_ms is 0 here, so at least 19 ms can only come from the bridge timing the 20 ms call
  // itself. The 1 ms slack allows for timer granularity.
  EXPECT_GE(perf.gpu, 19.0);
  EXPECT_EQ(0.0, perf.encode);

  // A backend that does: its numbers are added as they are.
  g_backend.sleep_ms = 0;
  g_backend.gpu_ms = 3.5;
  g_backend.stage_ms = 1.25;
  g_backend.used_framework = 2;
  perf = Zero();
  // Preset to 1.0 so that the backend's 1.25 ends at 2.25, which shows stage times are added
  // rather than overwritten.
  perf.encode = 1.0;
  ASSERT_EQ(1, RenderWithGPUBackend(&ctx, kGPUFrameworkOpenCL, &perf));
  EXPECT_EQ(3.5, perf.gpu);
  EXPECT_EQ(2.25, perf.encode);
  EXPECT_EQ(1.25, perf.finish);
  EXPECT_STREQ("Metal-Staged", perf.backend);

  for (int used : {-1, 4, 0, 3}) {
    g_backend.used_framework = used;
    ASSERT_EQ(1, RenderWithGPUBackend(&ctx, kGPUFrameworkOpenCL, &perf));
    EXPECT_STREQ(StagedBackendLabel(used), perf.backend);
  }
  EXPECT_STREQ("Unknown-GPU", StagedBackendLabel(-1));
  EXPECT_STREQ("CUDA-Staged", StagedBackendLabel(0));
  EXPECT_STREQ("DirectX-Staged", StagedBackendLabel(3));
}

TEST_F(Bridge, DefaultOrderRendersOnTheFirstAvailableBackend) {
#ifdef TAPELOOM_TARGET_WINDOWS
  const int first = kGPUFrameworkDirectX;
#else
  const int first = kGPUFrameworkMetal;
#endif
  // Both the platform's first framework and OpenCL are available. A single render call with
  // `first`'s label shows the search stops at the first success.
  g_backend.available[kGPUFrameworkOpenCL] = true;
  g_backend.available[first] = true;
  g_backend.used_framework = first;
  TestWorld in(2, 2, kPixelFormatARGB8);
  TestWorld out(2, 2, kPixelFormatARGB8);
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf = Zero();
  RenderWithContext(&ctx, &perf);
  EXPECT_EQ(1, g_backend.render_calls);
  EXPECT_STREQ(StagedBackendLabel(first), perf.backend);
}

}  // namespace
