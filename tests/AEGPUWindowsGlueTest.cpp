// The Windows flavour's GPU device set-up of the compositing host behind EffectMain, with
// renderers of the test's own behind the Windows factories: which devices get a renderer,
// and the renders that follow on a DirectX device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EffectMain.h"
#include "TapeloomAEGPU.h"
#include "TestHost.h"
#include "Win32StandInControl.h"
#include "support/HostMemoryGPUDevice.h"
#include "support/WindowsRendererFactories.h"

namespace {

// Counters shared by every CopyRenderer; they are reset before each test and each case, and
// TearDown requires created to equal destroyed.
struct FakeRenderers {
  int created = 0;
  int destroyed = 0;
  int renders = 0;
};
FakeRenderers g_fake;

// Copies the input rows into the output (the host-memory device's buffers) and holds a
// device block of the host's allocator for its life, as the real renderers do.
class CopyRenderer final : public VHSPrRenderer {
 public:
  // The VHSPrMemory member is built from the device it is given, so each renderer holds its block
  // until destroyed.
  explicit CopyRenderer(const VHSPrDevice& device) : block_(device) { ++g_fake.created; }
  ~CopyRenderer() override { ++g_fake.destroyed; }
  bool Render(const TapeloomUniforms&, const VHSPrFrame& frame) override {
    ++g_fake.renders;
    // Each render asks the block for 64 bytes; if that fails the render reports failure without
    // touching the output.
    if (!block_.Resize(64)) return false;
    for (int y = 0; y < frame.height; ++y) {
      // Copies width * 16 bytes a row, four 4-byte floats per pixel, stepping each world by its
      // own row bytes.
      std::memcpy(static_cast<char*>(frame.output) + static_cast<size_t>(y) * frame.outputRowBytes,
                  static_cast<const char*>(frame.input) + static_cast<size_t>(y) * frame.inputRowBytes,
                  static_cast<size_t>(frame.width) * 16);
    }
    return true;
  }

 private:
  VHSPrMemory block_;
};

}  // namespace

// Defined outside the anonymous namespace, so it has external linkage and other translation units
// can reach it.
std::unique_ptr<VHSPrRenderer> MakeTestRenderer(const VHSPrDevice& device) {
  return std::unique_ptr<VHSPrRenderer>(new CopyRenderer(device));
}

namespace {

// The test host's devices, by index.
enum : A_u_long { kDirectX = 0, kOpenCL = 1, kMetal = 2 };

class WindowsAEGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeRenderers();
    Factories() = FactoryRecord();
    win32_standin::Reset();
    ASSERT_EQ(PF_Err_NONE, host_.GlobalSetup());
    ASSERT_EQ(PF_Err_NONE, host_.ParamsSetup());
    // Added in the order of kDirectX, kOpenCL and kMetal, so their indices are 0, 1 and 2.
    host_.AddGPUDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_DIRECTX));
    host_.AddGPUDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_OPENCL));
    host_.AddGPUDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_METAL));
  }
  void TearDown() override {
    // Every test must end with no suite held, every renderer destroyed, no bad free or reference
    // mismatch, no live device block on any device and no debug output.
    EXPECT_EQ(0, held());
    EXPECT_EQ(g_fake.created, g_fake.destroyed);
    EXPECT_EQ(0, host_.gpu_devices().bad_frees());
    EXPECT_EQ(0, host_.effect_ref_mismatches());
    for (int k = 0; k < host_.gpu_devices().size(); ++k) {
      EXPECT_EQ(0, host_.gpu_devices().live_device_blocks(k));
    }
    EXPECT_TRUE(win32_standin::DebugOutput().empty());
  }
  int held() const {
    return host_.suite_acquisitions(kPFGPUDeviceSuite) - host_.suite_releases(kPFGPUDeviceSuite);
  }

  TestHost host_{&EffectMain, HostApp::AfterEffects};
};

TEST_F(WindowsAEGlue, OnlyDirectXAndOpenCLDevicesOfTheirOwnFrameworkGetARenderer) {
  // what_gpu is the requested framework and device the host device's index; inject adds faults
  // before the call, asked is the factory expected to be asked and set_up whether state must come
  // back.
  struct Case {
    const char* what;
    PF_GPU_Framework what_gpu;
    A_u_long device;
    void (*inject)(HostFaults*, FactoryRecord*);
    Factory asked;
    bool set_up;
  };
  auto none = [](HostFaults*, FactoryRecord*) {};
  const Case cases[] = {
      {"DirectX", PF_GPU_Framework_DIRECTX, kDirectX, none, Factory::DX12, true},
      {"OpenCL", PF_GPU_Framework_OPENCL, kOpenCL, none, Factory::OpenCL, true},
      {"Metal", PF_GPU_Framework_METAL, kMetal, none, Factory::None, false},
      {"CUDA", PF_GPU_Framework_CUDA, kDirectX, none, Factory::None, false},
      {"no framework", PF_GPU_Framework_NONE, kDirectX, none, Factory::None, false},
      {"DirectX request, OpenCL device", PF_GPU_Framework_DIRECTX, kOpenCL, none, Factory::None, false},
      {"incompatible", PF_GPU_Framework_DIRECTX, kDirectX,
       [](HostFaults* h, FactoryRecord*) { h->device_incompatible = true; }, Factory::None, false},
      {"device information fails", PF_GPU_Framework_DIRECTX, kDirectX,
       [](HostFaults* h, FactoryRecord*) { h->get_device_info_error = PF_Err_OUT_OF_MEMORY; },
       Factory::None, false},
      {"factory declines", PF_GPU_Framework_DIRECTX, kDirectX,
       [](HostFaults*, FactoryRecord* f) { f->decline = true; }, Factory::DX12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // State is reset for each case, so a fault or a factory decline cannot leak into the next.
    g_fake = FakeRenderers();
    Factories() = FactoryRecord();
    host_.faults() = HostFaults();
    c.inject(&host_.faults(), &Factories());
    // Acquisitions are counted from here, so only this case's set-up is measured.
    const int acquired = host_.suite_acquisitions(kPFGPUDeviceSuite);
    void* gpu_data = nullptr;
    // Set-up returns no error even when it declines; a decline shows as null gpu_data, no flags
    // and no suite held.
    EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetup(c.what_gpu, c.device, &gpu_data));
    EXPECT_EQ(c.asked, Factories().asked);
    EXPECT_EQ(c.set_up, gpu_data != nullptr);
    EXPECT_EQ(c.set_up ? PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 : 0, host_.out_data().out_flags2);
    EXPECT_EQ(c.set_up ? 1 : 0, held());
    // Devices of another framework are declined before the suite is asked for.
    const bool asked_for_suite = c.what_gpu == PF_GPU_Framework_DIRECTX ||
                                 c.what_gpu == PF_GPU_Framework_OPENCL;
    EXPECT_EQ(asked_for_suite ? 1 : 0, host_.suite_acquisitions(kPFGPUDeviceSuite) - acquired);
    if (gpu_data != nullptr) {
      // The state keeps the host's number: later requests are compared with it.
      EXPECT_TRUE(VHSAEGPUCanRender(gpu_data, c.what_gpu, c.device));
      // c.what_gpu == 4 ? 1 : 4 picks a framework number other than the one set up.
      EXPECT_FALSE(VHSAEGPUCanRender(gpu_data, c.what_gpu == 4 ? 1 : 4, c.device));
      EXPECT_FALSE(VHSAEGPUCanRender(gpu_data, c.what_gpu, c.device + 1));
      // Set-down must release the suite acquired at set-up, as the check after the branch
      // requires.
      EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetdown(gpu_data, c.what_gpu, c.device));
    }
    EXPECT_EQ(0, held());
  }
}

TEST_F(WindowsAEGlue, ADirectXDeviceRendersTheHostsGPUFrames) {
  ASSERT_EQ(PF_Err_NONE, host_.SetUpGPUDevice(kDirectX));
  ASSERT_NE(nullptr, host_.gpu_data(kDirectX));
  // A 23 by 9 float ramp with red rising along x, green along y, blue 0.5 and alpha 1.
  HostWorld input(23, 9, PF_PixelFormat_ARGB128);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 23; ++x) {
      const float argb[4] = {1.0f, 0.04f * x, 0.1f * y, 0.5f};
      std::memcpy(input.Pixel(x, y), argb, sizeof argb);
    }
  }
  std::unique_ptr<HostWorld> output;
  // Default frame settings on the DirectX device; the copy renderer must run exactly once.
  const SmartRenderResult result = host_.SmartRender(input, &output, FrameSettings(), kDirectX);
  EXPECT_EQ(PF_Err_NONE, result.error());
  EXPECT_TRUE(result.gpu);
  EXPECT_EQ(1, g_fake.renders);
  ASSERT_NE(nullptr, output);
  // The host's GPU world holds the input's pixels in its own channel order.
  EXPECT_EQ(input.ToImage().pixels, output->ToImage().pixels);
  EXPECT_EQ(PF_Err_NONE, host_.SetDownGPUDevices());
}

}  // namespace
