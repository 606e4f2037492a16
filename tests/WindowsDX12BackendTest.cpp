// Framework 3 of the Windows flavour's host-memory backends: processor frames render as
// "DirectX-Staged" on a stand-in adapter and fall to OpenCL without one (this machine's
// default), Direct3D 12 and OpenCL frames run side by side, the unload hooks leave no
// stand-in object alive, and the library's entry point releases the staging renderer on an
// unload and nothing at process exit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "DX12StagingBackend.h"
#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "WindowsDllMain.h"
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

// Stand-in objects alive once the detach under test has returned, for the check at the
// very end of the process; -1 outside those processes.
std::atomic<int64_t> g_objectsAfterDetach{-1};

// Runs after the process's exit handlers and static destructors, the plug-in's included
// (as the C runtime's teardown follows the entry point's detach): whatever they released
// since the detach shows here.
__attribute__((destructor)) void NothingReleasedAfterTheDetach() {
  const int64_t expected = g_objectsAfterDetach.load();
  if (expected >= 0 && d3d::LiveObjects() != expected) {
    std::fprintf(stderr, "%lld stand-in objects at the end of exit, %lld after the detach\n",
                 static_cast<long long>(d3d::LiveObjects()), static_cast<long long>(expected));
    std::_Exit(3);
  }
}

[[noreturn]] void Fail(int code, const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::_Exit(code);
}

// A Direct3D 12 frame, then the detach as the loader delivers it (after the entry point,
// the process's own teardown), and the end of the process.
[[noreturn]] void DetachAndExit(LPVOID reserved, TapeloomDetach recorded, bool released) {
  d3d::Reset();
  d3d::InstallAdapters({d3d::AdapterConfig()});
  const TapeloomUniforms u = UniformsFor(StandardInfo(), 8, 8);
  std::vector<float> src(8 * 8 * 4, 0.5f), dst(src.size());
  if (TapeloomGPURender(kGPUFrameworkDirectX, &u, src.data(), 8, 8, dst.data(), nullptr) != 1) {
    Fail(2, "no Direct3D 12 frame");
  }
  const int64_t alive = d3d::LiveObjects();
  if (alive == 0 || TapeloomDetachSeen() != TapeloomDetach::kNone) Fail(2, "no staging renderer");
  if (DllMain(nullptr, DLL_PROCESS_DETACH, reserved) != TRUE) Fail(4, "the detach failed");
  if (TapeloomDetachSeen() != recorded) Fail(5, "the detach was recorded as another");
  if (d3d::LiveObjects() != (released ? 0 : alive)) Fail(6, "the detach released the wrong objects");
  g_objectsAfterDetach.store(d3d::LiveObjects());
  std::exit(0);
}

// An unload (FreeLibrary: reserved null) releases every object of the staging renderer;
// at process exit (reserved not null) the entry point and everything after it release
// nothing, and the detach comes once: this machine's stand-in for the loader's call at
// the library's teardown does not deliver another.
TEST(WindowsDllMainDeathTest, AnUnloadReleasesTheStagingRendererAndProcessExitNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static int exitMarker = 0;
  const struct {
    const char* what;
    LPVOID reserved;
    TapeloomDetach recorded;
    bool released;
  } rows[] = {
      {"unload", nullptr, TapeloomDetach::kUnload, true},
      {"process exit", &exitMarker, TapeloomDetach::kProcessExit, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EXIT(DetachAndExit(row.reserved, row.recorded, row.released), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
