// The built Windows flavour on the hosts' own GPU roads: the editing host's GPU filter
// and the compositing host's GPU smart render, on the test host's Direct3D 12 devices
// (the stand-in) and OpenCL devices (PoCL), against the macOS flavour's processor road
// and against each other. Nothing is left alive on the stand-ins once the hosts are gone,
// and the Windows build writes nothing anywhere. Figures show with
// `ctest -R windows_gpu_plugin -V`.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "D3D12StandInControl.h"
#include "HostWorld.h"
#include "PremiereGPUHost.h"
#include "TestCard.h"
#include "Win32StandInControl.h"
#include "support/BoundedWait.h"
#include "support/HostMemoryGPUDevice.h"
#include "support/LookSets.h"
#include "support/PluginUnderTest.h"

namespace {

constexpr prSuiteError kRefused = static_cast<prSuiteError>(0x80000001u);
constexpr PrTime kTicks = 254016000000;

// 1.5 s: a time both hosts' conversions give exactly.
FrameSettings AtOneAndAHalfSeconds() {
  FrameSettings frame;
  frame.current_time = 150;
  frame.time_step = 1;
  frame.time_scale = 100;
  return frame;
}

PrGPUFilterRenderParams FilterParams() {
  PrGPUFilterRenderParams p{};
  p.inClipTime = kTicks * 3 / 2;
  p.inSequenceTime = p.inClipTime + 10 * kTicks;
  p.inRenderQuality = 4;  // the compositing host's high quality
  p.inDownsampleFactorX = p.inDownsampleFactorY = 1.0f;
  return p;
}

// Nothing of the Windows build reached the debugger output or a log, and the stand-ins
// hold no object of a host that is gone.
class WindowsGPUPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    tapeloom_d3d12::Reset();
    win32_standin::Reset();
  }
  void TearDown() override {
    EXPECT_EQ(0, tapeloom_d3d12::LiveObjects());
    for (const std::string& line : tapeloom_d3d12::ValidationLog()) ADD_FAILURE() << line;
    EXPECT_EQ(0, win32_standin::LiveOpenCLBuffers());
    EXPECT_EQ(0, win32_standin::LiveEvents());
    EXPECT_TRUE(win32_standin::DebugOutput().empty());
    EXPECT_TRUE(LoadedPlugin(Flavour::Windows).TakeLogLines().empty());
  }
};

std::unique_ptr<HostGPUDevice> Device(PF_GPU_Framework framework) {
  std::string error;
  std::unique_ptr<HostGPUDevice> device = MakeHostGPUDevice(framework, &error);
  EXPECT_TRUE(device) << error;
  return device;
}

TEST_F(WindowsGPUPlugin, TheEditingHostsDevicesGetARendererOnlyOnDirectXAndOpenCL) {
  struct Case {
    const char* what;
    csSDK_uint32 device;
    void (*fault)();  // makes the device's factory fail
    prSuiteError expected;
  };
  auto none = [] {};
  const Case cases[] = {
      {"DirectX", 0, none, suiteError_NoError},
      {"DirectX, no command allocator", 0,
       [] { tapeloom_d3d12::FailCall(tapeloom_d3d12::Call::CreateCommandAllocator); },
       kRefused},
      {"OpenCL", 1, none, suiteError_NoError},
      {"OpenCL, no program", 1,
       [] {
         win32_standin::Knobs knobs;
         knobs.openclFault.name = "clCreateProgramWithSource";
         knobs.openclFault.calls.count = 0;
         knobs.openclFault.calls.nth = 1;
         knobs.openclFault.code = -6;  // out of host memory
         win32_standin::SetKnobs(knobs);
       },
       kRefused},
      {"Metal", 2, none, kRefused},
      {"CUDA", 3, none, kRefused},
  };
  PremiereGPUHost host(LoadedPlugin(Flavour::Windows).gpu_filter_entry(), PluginPlatform::Windows);
  host.AddDevice(Device(PF_GPU_Framework_DIRECTX));
  host.AddDevice(Device(PF_GPU_Framework_OPENCL));
  host.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_METAL));
  host.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_CUDA));
  ASSERT_EQ(suiteError_NoError, host.Startup());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    prSuiteError result = -1;
    PrGPUFilterInstance* instance = host.CreateInstance(c.device, &result);
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.expected == suiteError_NoError, instance != nullptr);
    if (instance != nullptr) {
      EXPECT_EQ(suiteError_NoError, host.DisposeInstance(instance));
    }
    EXPECT_TRUE(host.counts().Balanced());
    EXPECT_EQ(0, host.memory_outstanding());
    win32_standin::SetKnobs(win32_standin::Knobs());
  }
  EXPECT_EQ(0, host.devices().bad_frees());
  EXPECT_EQ(0, host.calls_without_suite());
}

// A host copy whose list fails to close fails alone: the copies after it work.
TEST_F(WindowsGPUPlugin, TheHostsDirectXCopiesOutliveAListThatFailedToClose) {
  std::unique_ptr<HostGPUDevice> device = Device(PF_GPU_Framework_DIRECTX);
  ASSERT_TRUE(device);
  void* buffer = device->NewBuffer(16);
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  tapeloom_d3d12::FailCall(tapeloom_d3d12::Call::CloseList);
  EXPECT_FALSE(device->Write(buffer, 0, bytes, sizeof bytes));
  for (int copy = 0; copy < 2; copy++) {
    EXPECT_TRUE(device->Write(buffer, 0, bytes, sizeof bytes));
    uint8_t back[16] = {};
    EXPECT_TRUE(device->Read(buffer, 0, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(bytes, back, sizeof bytes));
  }
  device->DeleteBuffer(buffer);
}

// A host copy whose signal or event request fails while its list is in flight frees
// nothing under the list, nor does the teardown: the copy is waited for (looked for when
// no event can be asked for), or held until a later value on the copy queue is reached.
// The queues' workers are held until the copies and the teardown have ended or wait on
// the GPU.
TEST_F(WindowsGPUPlugin, TheHostsDirectXCopiesFreeNothingUnderAListInFlight) {
  const struct {
    const char* what;
    tapeloom_d3d12::Call fails;
    bool read;        // the failing copy reads the buffer back; else it writes it
    bool copied;      // what the failing copy returns
    bool copyAfter;   // a write and a read follow before the teardown
  } rows[] = {
      {"signal, write", tapeloom_d3d12::Call::Signal, false, false, false},
      {"signal, read", tapeloom_d3d12::Call::Signal, true, false, false},
      {"signal, then copies", tapeloom_d3d12::Call::Signal, false, false, true},
      {"event request, write", tapeloom_d3d12::Call::SetEventOnCompletion, false, true, false},
      {"event request, read", tapeloom_d3d12::Call::SetEventOnCompletion, true, true, false},
      {"event request, then copies", tapeloom_d3d12::Call::SetEventOnCompletion, false, true, true},
  };
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tapeloom_d3d12::Reset();
    std::unique_ptr<HostGPUDevice> device = Device(PF_GPU_Framework_DIRECTX);
    ASSERT_TRUE(device);
    auto* d3d = static_cast<ID3D12Device*>(device->handles().device);
    d3d->AddRef();
    void* buffer = device->NewBuffer(sizeof bytes);
    ASSERT_TRUE(device->Write(buffer, 0, bytes, sizeof bytes));
    const uint64_t signals = tapeloom_d3d12::CallCount(tapeloom_d3d12::Call::Signal);
    const uint64_t reads = tapeloom_d3d12::CompletedValueReads();
    std::atomic<bool> ended{false};
    bool copied = !row.copied;
    bool roundTrip = false;
    tapeloom_d3d12::HoldWorkers();
    tapeloom_d3d12::FailCall(row.fails);
    std::thread host([&] {
      uint8_t back[sizeof bytes] = {};
      copied = row.read ? device->Read(buffer, 0, back, sizeof back) : device->Write(buffer, 0, bytes, sizeof bytes);
      if (row.copyAfter) {
        roundTrip = device->Write(buffer, 0, bytes, sizeof bytes) && device->Read(buffer, 0, back, sizeof back) &&
                    std::memcmp(bytes, back, sizeof bytes) == 0;
      }
      device->DeleteBuffer(buffer);
      device.reset();
      ended = true;
    });
    // A wait on the GPU is a later signal made, or the fence looked at.
    EXPECT_TRUE(WaitUntil([&] {
      return ended || tapeloom_d3d12::CallCount(tapeloom_d3d12::Call::Signal) >= signals + 2 ||
             tapeloom_d3d12::CompletedValueReads() != reads;
    })) << "the host's copies neither ended nor waited on the GPU";
    tapeloom_d3d12::ReleaseWorkers();
    host.join();
    ASSERT_TRUE(D3D12QueuesIdle()) << "the queues never finished the copies";
    EXPECT_EQ(row.copied, copied);
    EXPECT_EQ(row.copyAfter, roundTrip);
    for (const std::string& line : tapeloom_d3d12::ValidationLog()) ADD_FAILURE() << line;
    EXPECT_EQ(S_OK, d3d->GetDeviceRemovedReason());
    d3d->Release();
    EXPECT_EQ(0, tapeloom_d3d12::LiveObjects());
  }
}

// When not even the teardown's later signal can be made, what the copy uses stays alive to
// the end of the process rather than be freed under the list.
[[noreturn]] void ExitAfterACopyWhoseEndNeverShows() {
  std::unique_ptr<HostGPUDevice> device = Device(PF_GPU_Framework_DIRECTX);
  if (!device) std::exit(2);
  auto* d3d = static_cast<ID3D12Device*>(device->handles().device);
  void* buffer = device->NewBuffer(16);
  const uint8_t bytes[16] = {};
  tapeloom_d3d12::HoldWorkers();
  tapeloom_d3d12::FailCall(tapeloom_d3d12::Call::Signal, 1, 2);
  const bool copied = device->Write(buffer, 0, bytes, sizeof bytes);
  d3d->AddRef();
  device->DeleteBuffer(buffer);
  device.reset();
  tapeloom_d3d12::ReleaseWorkers();
  if (!D3D12QueuesIdle()) std::exit(3);
  const bool sound = !copied && tapeloom_d3d12::ValidationLog().empty() && SUCCEEDED(d3d->GetDeviceRemovedReason());
  d3d->Release();
  std::exit(sound ? 0 : 1);
}

// In a process of its own, since what is kept never goes.
using WindowsGPUPluginDeathTest = WindowsGPUPlugin;
TEST_F(WindowsGPUPluginDeathTest, TheHostsDirectXCopyIsKeptWhenNoSignalCanShowItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitAfterACopyWhoseEndNeverShows(), ::testing::ExitedWithCode(0), "");
}

// Frames the filter must refuse reach no renderer; a frame the renderer itself refuses
// (rows that are no whole number of pixels) comes back refused too.
TEST_F(WindowsGPUPlugin, TheEditingHostsFramesAreRefusedUnlessSoundAndOnTheFiltersDevice) {
  constexpr prSuiteError kQueryError = static_cast<prSuiteError>(0x80000123u);
  struct Case {
    const char* what;
    void (*change)(PPix* in, PPix* out);
    prSuiteError expected;
  };
  const Case cases[] = {
      {"sound frame", [](PPix*, PPix*) {}, suiteError_NoError},
      {"input on device 1", [](PPix* in, PPix*) { in->device_index = 1; }, kRefused},
      {"output index query fails", [](PPix*, PPix* out) { out->device_index_error = kQueryError; },
       kRefused},
      {"left 10, top 20, right 10, bottom 500",
       [](PPix*, PPix* out) { out->bounds = PPixBounds(20, 10, 500, 10); }, kRefused},
      {"input at another origin", [](PPix* in, PPix*) { in->bounds = PPixBounds(-5, 20, 31, 84); },
       suiteError_NoError},
      {"output rows not whole pixels", [](PPix*, PPix* out) { out->row_bytes -= 4; }, kRefused},
  };
  std::unique_ptr<TestHost> controls = SetUpHost(Flavour::Windows, HostApp::Premiere);
  PremiereGPUHost host(LoadedPlugin(Flavour::Windows).gpu_filter_entry(), PluginPlatform::Windows);
  std::unique_ptr<HostGPUDevice> made = Device(PF_GPU_Framework_DIRECTX);
  HostGPUDevice* device = made.get();
  host.AddDevice(std::move(made));
  host.SetParams(controls->params());
  ASSERT_EQ(suiteError_NoError, host.Startup());
  prSuiteError result = -1;
  PrGPUFilterInstance* instance = host.CreateInstance(0, &result);
  ASSERT_NE(nullptr, instance) << result;
  {
    const RgbaImage card = MakeTestCard(64, 36);
    HostWorld input(64, 36, device, 16, PrPixelFormat_GPU_BGRA_4444_32f);
    HostWorld output(64, 36, device, 32, PrPixelFormat_GPU_BGRA_4444_32f);
    HostWorld::FromImage(card, &input);
    ASSERT_TRUE(input.Upload());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      PPix in = PremiereGPUHost::FrameOf(input, 0);
      PPix out = PremiereGPUHost::FrameOf(output, 0);
      c.change(&in, &out);
      EXPECT_EQ(c.expected, host.Render(instance, FilterParams(), &in, &out));
    }
  }
  EXPECT_EQ(suiteError_NoError, host.DisposeInstance(instance));
  EXPECT_TRUE(host.counts().Balanced());
  EXPECT_EQ(0, host.memory_outstanding());
}

// One GPU frame of the test card through the Windows flavour.
struct Road {
  const char* name;
  HostApp app;
  PF_GPU_Framework framework;
  PrPixelFormat format;  // the editing host's frames
};

RgbaImage CompositingHostFrame(const Road& road, const RgbaImage& card) {
  std::unique_ptr<TestHost> host = SetUpHost(Flavour::Windows, HostApp::AfterEffects);
  EXPECT_EQ(0, host->AddGPUDevice(Device(road.framework)));
  EXPECT_EQ(PF_Err_NONE, host->SetUpGPUDevice(0));
  EXPECT_EQ(static_cast<A_u_long>(PF_OutFlag2_SUPPORTS_GPU_RENDER_F32), host->gpu_out_flags2(0));
  HostWorld input(card.width, card.height, PF_PixelFormat_ARGB128);
  HostWorld::FromImage(card, &input);
  std::unique_ptr<HostWorld> output;
  const SmartRenderResult r = host->SmartRender(input, &output, AtOneAndAHalfSeconds(), 0);
  EXPECT_EQ(PF_Err_NONE, r.error());
  EXPECT_TRUE(r.gpu);
  EXPECT_EQ(PF_Err_NONE, host->SetDownGPUDevices());
  EXPECT_EQ(0, host->gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, host->gpu_devices().live_host_blocks(0));
  EXPECT_EQ(host->suite_acquisitions(kPFGPUDeviceSuite), host->suite_releases(kPFGPUDeviceSuite));
  EXPECT_EQ(0, host->effect_ref_mismatches());
  return output ? output->ToImage() : RgbaImage();
}

RgbaImage EditingHostFrame(const Road& road, const RgbaImage& card) {
  std::unique_ptr<TestHost> controls = SetUpHost(Flavour::Windows, HostApp::Premiere);
  PremiereGPUHost host(LoadedPlugin(Flavour::Windows).gpu_filter_entry(), PluginPlatform::Windows);
  std::unique_ptr<HostGPUDevice> made = Device(road.framework);
  HostGPUDevice* device = made.get();
  host.AddDevice(std::move(made));
  host.SetParams(controls->params());
  EXPECT_EQ(suiteError_NoError, host.Startup());
  prSuiteError result = -1;
  PrGPUFilterInstance* instance = host.CreateInstance(0, &result);
  EXPECT_NE(nullptr, instance) << result;
  if (instance == nullptr) return RgbaImage();
  RgbaImage picture;
  {
    // Rows padded by a pixel more on the output than on the input.
    const int bpp = road.format == PrPixelFormat_GPU_BGRA_4444_16f ? 8 : 16;
    HostWorld input(card.width, card.height, device, bpp, road.format);
    HostWorld output(card.width, card.height, device, 2 * bpp, road.format);
    HostWorld::FromImage(card, &input);
    EXPECT_TRUE(input.Upload());
    PPix in = PremiereGPUHost::FrameOf(input, 0);
    PPix out = PremiereGPUHost::FrameOf(output, 0);
    EXPECT_EQ(suiteError_NoError, host.Render(instance, FilterParams(), &in, &out));
    EXPECT_TRUE(output.Download());
    picture = output.ToImage();
  }
  EXPECT_EQ(suiteError_NoError, host.DisposeInstance(instance));
  EXPECT_EQ(suiteError_NoError, host.Shutdown());
  EXPECT_TRUE(host.counts().Balanced());
  EXPECT_EQ(0, host.memory_outstanding());
  EXPECT_EQ(0, host.devices().bad_frees());
  EXPECT_EQ(0, host.calls_without_suite());
  return picture;
}

// The macOS flavour's processor road: pixel-centre stage reads like every GPU program.
RgbaImage ProcessorFrame(const RgbaImage& card) {
  std::unique_ptr<TestHost> host = SetUpHost(Flavour::MacOS, HostApp::AfterEffects);
  HostWorld input(card.width, card.height, PF_PixelFormat_ARGB128);
  HostWorld::FromImage(card, &input);
  std::unique_ptr<HostWorld> output;
  EXPECT_EQ(PF_Err_NONE, host->SmartRender(input, &output, AtOneAndAHalfSeconds()).error());
  LoadedPlugin(Flavour::MacOS).TakeLogLines();
  return output ? output->ToImage() : RgbaImage();
}

Figures Against(const RgbaImage& a, const RgbaImage& b) {
  std::vector<double> diffs;
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    diffs.push_back(std::fabs(static_cast<double>(a.pixels[i]) - b.pixels[i]) / 65535.0);
  }
  return Compare(diffs);
}

TEST_F(WindowsGPUPlugin, BothHostsGPUFramesAgreeWithTheProcessorAndWithEachOther) {
  const Road roads[] = {
      {"ae d3d12 32f", HostApp::AfterEffects, PF_GPU_Framework_DIRECTX, 0},
      {"ae opencl 32f", HostApp::AfterEffects, PF_GPU_Framework_OPENCL, 0},
      {"premiere d3d12 32f", HostApp::Premiere, PF_GPU_Framework_DIRECTX, PrPixelFormat_GPU_BGRA_4444_32f},
      {"premiere d3d12 16f", HostApp::Premiere, PF_GPU_Framework_DIRECTX, PrPixelFormat_GPU_BGRA_4444_16f},
      {"premiere opencl 32f", HostApp::Premiere, PF_GPU_Framework_OPENCL, PrPixelFormat_GPU_BGRA_4444_32f},
      {"premiere opencl 16f", HostApp::Premiere, PF_GPU_Framework_OPENCL, PrPixelFormat_GPU_BGRA_4444_16f},
  };
  for (const auto& size : {std::make_pair(64, 36), std::make_pair(97, 31)}) {
    const RgbaImage card = MakeTestCard(size.first, size.second);
    const RgbaImage processor = ProcessorFrame(card);
    std::printf("%dx%d %-22s %10s %10s %10s %12s %12s\n", size.first, size.second, "road",
                "cpu mean", "cpu p99", "cpu max", "vs first p99", "vs first max");
    RgbaImage first;
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name);
      const RgbaImage frame = road.app == HostApp::AfterEffects ? CompositingHostFrame(road, card)
                                                                : EditingHostFrame(road, card);
      ASSERT_EQ(processor.pixels.size(), frame.pixels.size());
      if (first.pixels.empty()) first = frame;
      const Figures cpu = Against(frame, processor);
      const Figures other = Against(frame, first);
      std::printf("      %-22s %10.6f %10.6f %10.6f %12.6f %12.6f\n", road.name, cpu.mean, cpu.p99,
                  cpu.max, other.p99, other.max);
      EXPECT_LE(cpu.mean, kParityMeanBound);
      EXPECT_LE(cpu.p99, kParityP99Bound);
      EXPECT_LE(other.mean, kParityMeanBound);
      EXPECT_LE(other.p99, kParityP99Bound);
    }
  }
}

}  // namespace
