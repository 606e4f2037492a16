// The staged Metal backend of the host-memory interface. Its context is made once per
// process and lives for the process, so each test runs in a process of its own (one ctest
// entry each, or a child process a case): the stand-in objects of its context stay alive
// by design.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MetalStandInControl.h"
#include "OSLog.h"
#include "Passes.h"
#include "TapeloomGPUBackends.h"
#include "support/AllocationFaults.h"
#include "support/CapturedLog.h"
#include "support/InChild.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

TapeloomUniforms Uniforms(const TapeloomInfo& info) {
  StageFrame frame(8, 8, info);
  TapeloomUniforms u;
  BuildUniforms(&frame.ctx, &u);
  return u;
}

// The backend says it can't run, and a frame asked of it all the same is not rendered.
void ExpectNoStagedMetal() {
  EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkMetal));
  const TapeloomUniforms u = Uniforms(StandardInfo());
  std::vector<float> src(4 * 4 * 4, 0.5f);
  std::vector<float> dst(src.size());
  TapeloomGPUStats stats{7, 1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkMetal, &u, src.data(), 4, 4, dst.data(), &stats));
  EXPECT_EQ(-1, stats.usedFramework);
  EXPECT_EQ(0.0, stats.gpuMs);
}

TEST(MetalStaged, WithoutADeviceTheBackendIsGoneForGood) {
  EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkMetal));
  MTLStandIn::InstallSystemDevice();  // too late: the first try decided
  ExpectNoStagedMetal();
  MTLStandIn::RemoveSystemDevice();
  EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Device));
}

// A first creation that fails for want of a queue or of the renderer's set-up is final, as
// it is without a device: the backend stays unavailable for the process, and nothing made
// for it stays alive.
TEST(MetalStaged, WithoutAQueueOrARendererTheBackendIsGoneForGood) {
  const struct {
    const char* what;
    void (*knobs)(MTLStandIn::Knobs*);
  } rows[] = {
      {"no queue", [](MTLStandIn::Knobs* k) { k->nullCommandQueues = 1; }},
      {"no Metal library", [](MTLStandIn::Knobs* k) { k->noLibrary = true; }},
      {"a pipeline failing", [](MTLStandIn::Knobs* k) { k->failingPipeline = "tapeloom_decode"; }},
      {"the grade table's buffer", [](MTLStandIn::Knobs* k) { k->failBufferAllocations = 1; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    InChild([&] {
      CapturedLog log;
      TapeloomStandInSetLogSink(&CapturedLog::Sink, &log);
      MTLStandIn::InstallSystemDevice();
      const std::string installed = MTLStandIn::LiveObjectReport();
      MTLStandIn::Knobs k;
      row.knobs(&k);
      MTLStandIn::SetKnobs(k);
      EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkMetal));
      MTLStandIn::ResetKnobs();
      ExpectNoStagedMetal();
      EXPECT_EQ(installed, MTLStandIn::LiveObjectReport());
      TapeloomStandInSetLogSink(nullptr, nullptr);
    });
  }
}

TEST(MetalStaged, RendersOnTheSystemDeviceWithBuffersKeptPerByteSize) {
  MTLStandIn::InstallSystemDevice();
  // A render before any query makes the context itself.
  const int w = 64;
  const int h = 36;
  StageFrame frame(w, h, StandardInfo(), kPixelFormatARGBFloat, 1.37f);
  frame.Encode();
  frame.Decode();
  TapeloomUniforms u;
  BuildUniforms(&frame.ctx, &u);
  std::vector<float> src(size_t(w) * h * 4);
  PackSourceRGBA(&frame.ctx, src.data(), w);
  std::vector<float> dst(src.size(), -1.0f);
  TapeloomGPUStats stats{};
  ASSERT_EQ(1, TapeloomGPURender(kGPUFrameworkMetal, &u, src.data(), w, h, dst.data(), &stats));
  EXPECT_EQ(kGPUFrameworkMetal, stats.usedFramework);
  EXPECT_GT(stats.encodeMs, 0.0);
  EXPECT_GT(stats.decodeMs, 0.0);
  EXPECT_GT(stats.finishMs, 0.0);
  EXPECT_GT(stats.gpuMs, 0.0);
  EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkMetal));
  // Within 2e-6: the processor evaluates pow, sine and cosine with its own single-precision
  // functions (for its vector passes), which come within a few units in the last place of
  // the library's.
  size_t unequal = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const VHSPixel p = FinishPixel(&frame.ctx, frame.U(x), frame.V(y));
      const float want[4] = {p.red, p.green, p.blue, p.alpha};
      const float* got = &dst[(size_t(y) * w + x) * 4];
      for (int c = 0; c < 4; ++c) unequal += !(std::fabs(want[c] - got[c]) <= 2e-6f);
    }
  }
  EXPECT_EQ(0u, unequal);
  EXPECT_EQ(1, TapeloomGPURender(kGPUFrameworkMetal, &u, src.data(), w, h, dst.data(), nullptr));

  // Too wide: refused before any buffer is made.
  const long buffersMade = MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer);
  EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkMetal, &u, src.data(), 1048561, 1, dst.data(), &stats));
  EXPECT_EQ(-1, stats.usedFramework);
  EXPECT_EQ(buffersMade, MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer));

  // The same byte size keeps the two buffers whatever the shape. The frames are
  // pass-throughs that fail on the GPU before the copy runs (a failed run keeps the
  // buffers too), so the big frames cost only their transfers.
  TapeloomUniforms pass = u;
  pass.all_effects = 0.0f;
  std::vector<float> big(size_t(1920) * 1081 * 4, 0.25f);
  std::vector<float> out(big.size());
  struct Shape {
    int w;
    int h;
    long newBuffers;
  };
  const Shape shapes[] = {{1920, 1080, 2}, {1080, 1920, 0}, {1920, 1081, 2}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    MTLStandIn::Knobs k;
    k.failOnGPU = 1;
    MTLStandIn::SetKnobs(k);
    const long before = MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer);
    EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkMetal, &pass, big.data(), s.w, s.h, out.data(), &stats));
    EXPECT_EQ(-1, stats.usedFramework);
    EXPECT_EQ(s.newBuffers, MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer) - before);
  }
  MTLStandIn::ResetKnobs();
  // Three buffers alive: the grade table and the two staging buffers.
  EXPECT_EQ(3, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));
}

// A staged frame that fails after the backend's lock was taken returns 0 and leaves the
// context as it was: staging buffers that can't be made are none held and are made again
// by the next frame; an exception in the frame is caught, and the lock is given back.
TEST(MetalStaged, RendersAgainAfterAFrameThatFailed) {
  if (MTLStandIn::LiveObjects(NS::ObjectKind::Device) == 0) MTLStandIn::InstallSystemDevice();
  const TapeloomUniforms u = Uniforms(StandardInfo());
  std::vector<float> src(8 * 9 * 4, 0.5f);
  std::vector<float> dst(src.size());
  auto render = [&](int w, int h, TapeloomGPUStats* stats) {
    *stats = TapeloomGPUStats{7, 1.0, 1.0, 1.0, 1.0};
    return TapeloomGPURender(kGPUFrameworkMetal, &u, src.data(), w, h, dst.data(), stats);
  };
  TapeloomGPUStats stats{};
  ASSERT_EQ(1, render(8, 8, &stats));

  // Staging buffers for a new byte size that can't be made, the input's or the output's
  // after the input's. (Finished command buffers release what they held once their
  // handlers have run.)
  const struct {
    const char* what;
    int made_first;
    int height;
  } failures[] = {{"input buffer", 0, 9}, {"output buffer", 1, 8}};
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.what);
    MTLStandIn::WaitUntilIdle();
    const long buffersAlive = MTLStandIn::LiveObjects(NS::ObjectKind::Buffer);
    MTLStandIn::Knobs k;
    k.buffersBeforeFailing = failure.made_first;
    k.failBufferAllocations = 1;
    MTLStandIn::SetKnobs(k);
    EXPECT_EQ(0, render(8, failure.height, &stats));
    EXPECT_EQ(-1, stats.usedFramework);
    MTLStandIn::ResetKnobs();
    MTLStandIn::WaitUntilIdle();
    EXPECT_EQ(buffersAlive - 2, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));
    const long buffersMade = MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer);
    ASSERT_EQ(1, render(8, failure.height, &stats));
    EXPECT_EQ(buffersMade + 2, MTLStandIn::ObjectsMade(NS::ObjectKind::Buffer));
  }

  // Each allocation of the plug-in's code in a frame failing in turn, until a frame needs
  // no more than were armed.
  int failed = 0;
  for (long n = 1;; ++n) {
    ArmAllocationFailure(n, CodeInThisProgram);
    const int32_t rendered = render(8, 9, &stats);
    if (!DisarmAllocationFailure()) {
      EXPECT_EQ(1, rendered);
      break;
    }
    ++failed;
    EXPECT_EQ(0, rendered) << "allocation " << n;
    EXPECT_EQ(-1, stats.usedFramework) << "allocation " << n;
    MTLStandIn::WaitUntilIdle();
    ASSERT_EQ(1, render(8, 9, &stats)) << "allocation " << n;
  }
  EXPECT_GE(failed, 1);
  EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkMetal));
}

}  // namespace
