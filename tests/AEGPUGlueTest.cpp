// The compositing host's GPU device glue behind EffectMain, driven through the test host
// on its OpenCL devices (PoCL), with a renderer of the test's own behind the glue's
// factory: it copies the input buffer into the output on the device's queue and keeps
// one device block the size of the frame through the glue's memory callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "EffectMain.h"
#include "TapeloomAEGPU.h"
#include "TapeloomOpenCL.h"
#include "TapeloomPerformance.h"
#include "TestHost.h"
#include "support/CapturedLog.h"
#ifndef TAPELOOM_TARGET_WINDOWS
#include "MetalStandInControl.h"
#include "OSLog.h"
#endif

namespace {

enum class Factory { Renderer, Empty, Throws };

struct RendererKnobs {
  Factory factory = Factory::Renderer;
  bool render_throws = false;
  std::atomic<int> renders{0};
};
RendererKnobs g_knobs;

// A standard exception of no narrower kind, so that only a catch of every standard
// exception takes it.
struct DeviceLost : std::exception {
  const char* what() const noexcept override { return "device lost"; }
};

class CopyRenderer final : public VHSPrRenderer {
 public:
  explicit CopyRenderer(const VHSPrDevice& device) : device_(device), block_(device) {}

  bool Render(const TapeloomUniforms&, const VHSPrFrame& frame) override {
    ++g_knobs.renders;
    if (g_knobs.render_throws) throw DeviceLost();
    const uint64_t bytes = static_cast<uint64_t>(frame.width) * frame.height * 16;
    if (!block_.Resize(bytes)) return false;
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(frame.width) * 16,
                              static_cast<size_t>(frame.height), 1};
    cl_command_queue queue = static_cast<cl_command_queue>(device_.queue);
    return clEnqueueCopyBufferRect(queue, static_cast<cl_mem>(frame.input),
                                   static_cast<cl_mem>(frame.output), origin, origin, region,
                                   frame.inputRowBytes, 0, frame.outputRowBytes, 0, 0, nullptr,
                                   nullptr) == CL_SUCCESS &&
           clFinish(queue) == CL_SUCCESS;
  }

 private:
  VHSPrDevice device_;
  VHSPrMemory block_;
};

}  // namespace

std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice& device) {
  switch (g_knobs.factory) {
    case Factory::Empty:
      return nullptr;
    case Factory::Throws:
      throw std::bad_alloc();
    case Factory::Renderer:
      break;
  }
  return std::unique_ptr<VHSPrRenderer>(new CopyRenderer(device));
}

namespace {

constexpr int kWidth = 23;
constexpr int kHeight = 9;

class AEGPUGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    g_knobs.factory = Factory::Renderer;
    g_knobs.render_throws = false;
    g_knobs.renders = 0;
#ifndef TAPELOOM_TARGET_WINDOWS
    TapeloomStandInSetLogSink(&CapturedLog::Sink, &log_);
#endif
    ASSERT_EQ(PF_Err_NONE, host_.GlobalSetup());
    ASSERT_EQ(PF_Err_NONE, host_.ParamsSetup());
    std::string error;
    ASSERT_EQ(0, host_.AddGPUDevice(PF_GPU_Framework_OPENCL, &error)) << error;
    ASSERT_EQ(1, host_.AddGPUDevice(PF_GPU_Framework_OPENCL, &error)) << error;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float argb[4] = {1.0f - 0.01f * x, 0.04f * x, 0.1f * y, 0.5f + 0.003f * (x * y)};
        std::memcpy(input_.Pixel(x, y), argb, sizeof argb);
      }
    }
  }
  void TearDown() override {
    EXPECT_EQ(0, host_.effect_ref_mismatches());
    EXPECT_EQ(0, host_.gpu_devices().bad_frees());
#ifndef TAPELOOM_TARGET_WINDOWS
    TapeloomStandInSetLogSink(nullptr, nullptr);
#endif
  }

  int held() const {
    return host_.suite_acquisitions(kPFGPUDeviceSuite) - host_.suite_releases(kPFGPUDeviceSuite);
  }

  DeviceState* state() { return static_cast<DeviceState*>(host_.gpu_data(0)); }

  // A GPU smart render of device 0's state with the given request fields and worlds.
  PF_Err RenderGPU(PF_GPU_Framework what_gpu, A_u_long device_index, const HostWorld* in,
                   HostWorld* out) {
    PF_SmartRenderInput input;
    std::memset(&input, 0, sizeof input);
    input.pre_render_data = block_;
    input.gpu_data = host_.gpu_data(0);
    input.what_gpu = what_gpu;
    input.device_index = device_index;
    return host_.SmartRenderCommand(PF_Cmd_SMART_RENDER_GPU, &input, in, out);
  }

  // Sets device 0 up and keeps a pre-render block for direct GPU smart renders.
  void SetUpDevice() {
    ASSERT_EQ(PF_Err_NONE, host_.SetUpGPUDevice(0));
    ASSERT_NE(nullptr, state());
    PF_PreRenderInput pre;
    std::memset(&pre, 0, sizeof pre);
    pre.output_request.rect = PF_LRect{0, 0, kWidth, kHeight};
    PF_PreRenderOutput out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(PF_Err_NONE, host_.PreRender(&pre, &out, input_));
    block_ = out.pre_render_data;
    delete_block_ = out.delete_pre_render_data_func;
  }

  void TearDownBlock() {
    if (block_ != nullptr) delete_block_(block_);
    block_ = nullptr;
  }

  TestHost host_{&EffectMain, HostApp::AfterEffects};
  HostWorld input_{kWidth, kHeight, PF_PixelFormat_ARGB128};
  void* block_ = nullptr;
  PF_DeletePreRenderDataFunc delete_block_ = nullptr;
  CapturedLog log_;  // the performance lines (macOS flavour)
};

TEST_F(AEGPUGlue, DeclinedDevicesLeaveNothingBehind) {
  struct Case {
    const char* what;
    PF_GPU_Framework what_gpu;
    void (*inject)(HostFaults*);
    Factory factory;
    int acquisitions;
  };
  auto none = [](HostFaults*) {};
  const Case cases[] = {
      {"what_gpu 0", PF_GPU_Framework_NONE, none, Factory::Renderer, 0},
      {"what_gpu 3", PF_GPU_Framework_CUDA, none, Factory::Renderer, 0},
      {"what_gpu 4", PF_GPU_Framework_DIRECTX, none, Factory::Renderer, 0},
      {"incompatible", PF_GPU_Framework_OPENCL, [](HostFaults* f) { f->device_incompatible = true; },
       Factory::Renderer, 1},
      {"framework mismatch", PF_GPU_Framework_OPENCL,
       [](HostFaults* f) { f->reported_framework = PF_GPU_Framework_METAL; }, Factory::Renderer, 1},
      {"device info error", PF_GPU_Framework_OPENCL,
       [](HostFaults* f) { f->get_device_info_error = 39; }, Factory::Renderer, 1},
      {"suite missing", PF_GPU_Framework_OPENCL,
       [](HostFaults* f) { f->missing_suites.insert(kPFGPUDeviceSuite); }, Factory::Renderer, 0},
      {"suite null", PF_GPU_Framework_OPENCL,
       [](HostFaults* f) { f->null_suites.insert(kPFGPUDeviceSuite); }, Factory::Renderer, 1},
      {"no renderer", PF_GPU_Framework_OPENCL, none, Factory::Empty, 1},
      {"factory throws", PF_GPU_Framework_OPENCL, none, Factory::Throws, 1},
  };
  for (const Case& c : cases) {
    host_.faults() = HostFaults();
    c.inject(&host_.faults());
    g_knobs.factory = c.factory;
    const int before = host_.suite_acquisitions(kPFGPUDeviceSuite);
    void* gpu_data = &g_knobs;  // set-up must clear it
    EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetup(c.what_gpu, 0, &gpu_data)) << c.what;
    EXPECT_EQ(nullptr, gpu_data) << c.what;
    EXPECT_EQ(0, host_.out_data().out_flags2) << c.what;
    EXPECT_EQ(c.acquisitions, host_.suite_acquisitions(kPFGPUDeviceSuite) - before) << c.what;
    EXPECT_EQ(0, held()) << c.what;
  }
  EXPECT_EQ(0, g_knobs.renders);
}

// Set-up and set-down without one of their records are refused with 516 and change
// nothing: the host's flag word and state pointer keep their values, no suite is acquired
// or released, and a device set up before stays set up.
TEST_F(AEGPUGlue, MissingRecordsAreRefusedAndChangeNothing) {
  ASSERT_EQ(PF_Err_NONE, host_.SetUpGPUDevice(0));
  void* const state = host_.gpu_data(0);
  ASSERT_NE(nullptr, state);
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof in_data);
  PF_OutData out_data;
  std::memset(&out_data, 0, sizeof out_data);
  const struct {
    const char* what;
    bool in_data, out_data, extra, input, output;
  } setups[] = {
      {"PF_InData", false, true, true, true, true}, {"PF_OutData", true, false, true, true, true},
      {"extra", true, true, false, true, true},     {"input", true, true, true, false, true},
      {"output", true, true, true, true, false},
  };
  for (const auto& r : setups) {
    SCOPED_TRACE(std::string("set-up without its ") + r.what);
    out_data.out_flags2 = 0x5A;
    PF_GPUDeviceSetupInput input{PF_GPU_Framework_OPENCL, 1};
    PF_GPUDeviceSetupOutput output{&out_data};
    PF_GPUDeviceSetupExtra extra{r.input ? &input : nullptr, r.output ? &output : nullptr};
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM, VHSAEGPUSetup(r.in_data ? &in_data : nullptr,
                                                       r.out_data ? &out_data : nullptr,
                                                       r.extra ? &extra : nullptr));
    EXPECT_EQ(0x5A, out_data.out_flags2);
    EXPECT_EQ(&out_data, output.gpu_data);
  }
  const struct {
    const char* what;
    bool in_data, extra, input;
  } setdowns[] = {
      {"PF_InData", false, true, true}, {"extra", true, false, true}, {"input", true, true, false}};
  for (const auto& r : setdowns) {
    SCOPED_TRACE(std::string("set-down without its ") + r.what);
    PF_GPUDeviceSetdownInput input{state, PF_GPU_Framework_OPENCL, 0};
    PF_GPUDeviceSetdownExtra extra{r.input ? &input : nullptr};
    EXPECT_EQ(PF_Err_BAD_CALLBACK_PARAM,
              VHSAEGPUSetdown(r.in_data ? &in_data : nullptr, r.extra ? &extra : nullptr));
    EXPECT_EQ(state, input.gpu_data);
    EXPECT_TRUE(VHSAEGPUCanRender(state, PF_GPU_Framework_OPENCL, 0));
  }
  EXPECT_EQ(1, held());
  EXPECT_EQ(PF_Err_NONE, host_.SetDownGPUDevices());
  EXPECT_EQ(0, held());
}

#ifndef TAPELOOM_TARGET_WINDOWS
// A Metal device of the host gets the Metal renderer; without the plug-in's Metal library
// it gets none, and the suite goes back.
TEST_F(AEGPUGlue, MetalDevicesGetTheMetalRendererOrNone) {
  std::string error;
  const int metal = host_.AddGPUDevice(PF_GPU_Framework_METAL, &error);
  ASSERT_EQ(2, metal) << error;
  MTLStandIn::Knobs k;
  k.noLibrary = true;
  MTLStandIn::SetKnobs(k);
  const int before = host_.suite_acquisitions(kPFGPUDeviceSuite);
  void* gpu_data = nullptr;
  EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetup(PF_GPU_Framework_METAL, metal, &gpu_data));
  MTLStandIn::ResetKnobs();
  EXPECT_EQ(nullptr, gpu_data);
  EXPECT_EQ(0, host_.out_data().out_flags2);
  EXPECT_EQ(1, host_.suite_acquisitions(kPFGPUDeviceSuite) - before);
  EXPECT_EQ(0, held());

  EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetup(PF_GPU_Framework_METAL, metal, &gpu_data));
  ASSERT_NE(nullptr, gpu_data);
  EXPECT_EQ(0x2000000, host_.out_data().out_flags2);
  EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetdown(gpu_data, PF_GPU_Framework_METAL, metal));
  EXPECT_EQ(0, held());
}
#endif

TEST_F(AEGPUGlue, ASetUpDeviceRendersTheHostsFramesAndSetDownGivesEverythingBack) {
  ASSERT_EQ(PF_Err_NONE, host_.SetUpGPUDevice(0));
  EXPECT_EQ(static_cast<A_u_long>(PF_OutFlag2_SUPPORTS_GPU_RENDER_F32), host_.gpu_out_flags2(0));
  ASSERT_NE(nullptr, state());
  EXPECT_EQ(1, held());

  std::unique_ptr<HostWorld> out;
  const SmartRenderResult r = host_.SmartRender(input_, &out, FrameSettings(), 0);
  ASSERT_EQ(PF_Err_NONE, r.error());
  EXPECT_EQ(PF_RenderOutputFlag_GPU_RENDER_POSSIBLE,
            r.pre_render_output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
  ASSERT_TRUE(r.gpu);
  EXPECT_EQ(1, g_knobs.renders);
  // The renderer's copy arrives in the host's output, through two differently padded
  // device buffers.
  HostWorld expected(kWidth, kHeight, PF_PixelFormat_GPU_BGRA128);
  ASSERT_TRUE(HostWorld::CopyFloatPixels(input_, &expected));
  EXPECT_EQ(expected.PixelBytes(), out->PixelBytes());
  EXPECT_EQ(1, r.render.pixel_checkins);
  EXPECT_EQ(1, host_.gpu_devices().live_device_blocks(0));

  // A device that was never set up is offered no GPU.
  const SmartRenderResult other = host_.SmartRender(input_, &out, FrameSettings(), 1);
  EXPECT_EQ(PF_Err_NONE, other.error());
  EXPECT_FALSE(other.gpu);

  const int releases = host_.suite_releases(kPFGPUDeviceSuite);
  EXPECT_EQ(PF_Err_NONE, host_.SetDownGPUDevices());
  EXPECT_EQ(1, host_.suite_releases(kPFGPUDeviceSuite) - releases);
  EXPECT_EQ(0, held());
  EXPECT_EQ(0, host_.gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, host_.gpu_devices().live_host_blocks(0));

  // Set-down of a device that got no state releases nothing.
  EXPECT_EQ(PF_Err_NONE, host_.GPUDeviceSetdown(nullptr, PF_GPU_Framework_OPENCL, 0));
  EXPECT_EQ(0, held());
  EXPECT_EQ(1, host_.suite_releases(kPFGPUDeviceSuite) - releases);
}

TEST_F(AEGPUGlue, FramesTheRendererMustNotSeeAreRefused) {
  SetUpDevice();
  HostWorld in(kWidth, kHeight, host_.gpu_devices().device(0));
  HostWorld out(kWidth, kHeight, host_.gpu_devices().device(0), 40);
  ASSERT_TRUE(in.ok() && out.ok());

  // Too wide for the frame rule (host-memory worlds: the renderer never reads them).
  HostWorld wide_in(1048561, 1, PF_PixelFormat_GPU_BGRA128, 0);
  HostWorld wide_out(1048561, 1, PF_PixelFormat_GPU_BGRA128, 0);
  EXPECT_EQ(512, RenderGPU(PF_GPU_Framework_OPENCL, 0, &wide_in, &wide_out));
  // An output pitch that is not a whole number of pixels.
  HostWorld odd(kWidth, kHeight, host_.gpu_devices().device(0), 32);
  odd.world()->rowbytes -= 8;
  EXPECT_EQ(512, RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &odd));
  EXPECT_EQ(0, g_knobs.renders);

  // Another device index or framework than the state's: refused before the state's lock,
  // which another thread holds meanwhile.
  std::mutex& lock = state()->mutex;
  std::atomic<int> phase{0};
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(lock);
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
  });
  while (phase.load() != 1) std::this_thread::yield();
  EXPECT_EQ(514, RenderGPU(PF_GPU_Framework_OPENCL, 1, &in, &out));
  EXPECT_EQ(514, RenderGPU(PF_GPU_Framework_METAL, 0, &in, &out));
  phase = 2;
  holder.join();

  // A queue that changed since set-up: refused under the lock, which is given back.
  host_.faults().device_queue_changed = true;
  std::atomic<bool> done{false};
  PF_Err changed = PF_Err_NONE;
  lock.lock();
  std::thread render([&] {
    changed = RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &out);
    done = true;
  });
  // Without the lock the render would be done long before this; its absence is not a
  // failure of timing, only its presence is a fault.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  lock.unlock();
  render.join();
  EXPECT_EQ(512, changed);
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_EQ(0, g_knobs.renders);

  host_.faults() = HostFaults();
  EXPECT_EQ(PF_Err_NONE, RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &out));
  EXPECT_EQ(1, g_knobs.renders);
  TearDownBlock();
}

TEST_F(AEGPUGlue, AFailedFrameLeavesTheStateUsable) {
  SetUpDevice();
  HostGPUDevice* device = host_.gpu_devices().device(0);
  HostWorld in(kWidth, kHeight, device);
  HostWorld out(kWidth, kHeight, device, 40);
  HostWorld small_in(kWidth - 1, kHeight, device);
  HostWorld small_out(kWidth - 1, kHeight, device);
  ASSERT_EQ(PF_Err_NONE, RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &out));

  struct Case {
    const char* what;
    void (*inject)(HostFaults*);
    bool throws;
    PF_Err expected;
    size_t failed_records;  // performance lines with ok=0
  };
  const Case cases[] = {
      {"device allocation", nullptr, false, 512, 1},
      {"world data", [](HostFaults* f) { f->get_gpu_world_data_error = 41; }, false, 41, 0},
      {"renderer throws", [](HostFaults*) {}, true, 512, 1},
  };
  ASSERT_TRUE(TapeloomPerformanceLogEnabled()) << "needs TAPELOOM_PERF_LOG=1 (as ctest runs it)";
  bool small = false;
  for (const Case& c : cases) {
    host_.faults() = HostFaults();
    if (c.inject != nullptr) {
      c.inject(&host_.faults());
    } else {
      host_.faults().device_allocation_fail_at = host_.gpu_devices().device_allocations() + 1;
    }
    g_knobs.render_throws = c.throws;
    // A frame of the other size, so that the renderer needs a new block.
    small = !small;
    log_.lines.clear();
    EXPECT_EQ(c.expected, small ? RenderGPU(PF_GPU_Framework_OPENCL, 0, &small_in, &small_out)
                                : RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &out))
        << c.what;
    EXPECT_EQ(1, host_.last_call().pixel_checkins) << c.what;
    EXPECT_EQ(c.failed_records,
              static_cast<size_t>(std::count_if(log_.lines.begin(), log_.lines.end(),
                                                [](const std::string& line) {
                                                  return line.find(" ok=0 ") != std::string::npos;
                                                })))
        << c.what;
    host_.faults() = HostFaults();
    g_knobs.render_throws = false;
    EXPECT_EQ(PF_Err_NONE, RenderGPU(PF_GPU_Framework_OPENCL, 0, &in, &out)) << c.what;
  }
  TearDownBlock();
  EXPECT_EQ(PF_Err_NONE, host_.SetDownGPUDevices());
  EXPECT_EQ(0, host_.gpu_devices().live_device_blocks(0));
  EXPECT_EQ(0, held());
}

}  // namespace
