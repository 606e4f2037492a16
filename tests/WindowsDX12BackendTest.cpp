// Framework 3 of the Windows flavour's host-memory backends: processor frames render as
// "DirectX-Staged" on a stand-in adapter and fall to OpenCL without one (this machine's
// default), Direct3D 12 and OpenCL frames run side by side, and the unload hooks leave no
// stand-in object alive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "DX12StagingBackend.h"
#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "support/D3D12Harness.h"
#include "support/LookSets.h"
#include "support/TestWorlds.h"

namespace {

std::string RenderedBy(TestWorld* in) {
  TestWorld out(in->world.width, in->world.height, kPixelFormatARGB16);
  RenderContext ctx = MakeContext(StandardInfo(), &in->world, &out.world, kPixelFormatARGB16, 0.75f);
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  return perf.backend;
}

class WindowsDX12Backend : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("TAPELOOM_GPU_FRAMEWORK"); }
  void TearDown() override {
    DestroyDX12StagingRenderer();
    DestroyPipelineCache();
    EXPECT_EQ(0, d3d::LiveObjects());
  }
};

TEST_F(WindowsDX12Backend, ProcessorFramesTakeDirectXOnAnAdapterElseOpenCL) {
  TestWorld in(24, 12, kPixelFormatARGB16);
  in.FillPattern();
  {
    D3D12StandInScope none(std::vector<d3d::AdapterConfig>{});
    EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkDirectX));
    EXPECT_EQ("OpenCL-Staged", RenderedBy(&in));
  }
  D3D12StandInScope scope;
  EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkDirectX));
  EXPECT_EQ("DirectX-Staged", RenderedBy(&in));
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 8, 8);
  std::vector<float> src(8 * 8 * 4, 0.5f), dst(src.size());
  TapeloomGPUStats stats{-1, 1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(1, TapeloomGPURender(kGPUFrameworkDirectX, &u, src.data(), 8, 8, dst.data(), &stats));
  EXPECT_EQ(kGPUFrameworkDirectX, stats.usedFramework);
  EXPECT_EQ(0.0, stats.encodeMs + stats.decodeMs + stats.finishMs + stats.gpuMs);
  EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkDirectX, nullptr, src.data(), 8, 8, dst.data(), &stats));
  EXPECT_EQ(-1, stats.usedFramework);
  EXPECT_TRUE(d3d::ValidationLog().empty());
}

// Under the thread sanitizer this is the lock order of both backends at work.
TEST_F(WindowsDX12Backend, DirectXAndOpenCLFramesAtOnce) {
  D3D12StandInScope scope;
  ASSERT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL)) << "needs PoCL";
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 16, 8);
  const std::vector<float> src(16 * 8 * 4, 0.4f);
  int rendered[2] = {0, 0};
  auto frames = [&](int framework, int* count) {
    std::vector<float> dst(src.size());
    for (int i = 0; i < 3; i++) {
      TapeloomGPUStats stats{-1, 0, 0, 0, 0};
      if (TapeloomGPURender(framework, &u, src.data(), 16, 8, dst.data(), &stats) == 1 &&
          stats.usedFramework == framework) {
        ++*count;
      }
    }
  };
  std::thread directx(frames, kGPUFrameworkDirectX, &rendered[0]);
  std::thread opencl(frames, kGPUFrameworkOpenCL, &rendered[1]);
  directx.join();
  opencl.join();
  EXPECT_EQ(3, rendered[0]);
  EXPECT_EQ(3, rendered[1]);
}

}  // namespace
