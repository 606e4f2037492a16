// The GPU smart render of EffectMain with a glue of the test's own in place of the
// device states, so that every step after the device check runs. EffectMain is linked
// in and driven through the test host.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "EffectMain.h"
#include "EntryRules.h"
#include "TapeloomAEGPU.h"
#include "TestHost.h"
#include "support/FaultCase.h"
#include "support/CapturedLog.h"
#ifndef TAPELOOM_TARGET_WINDOWS
#include "OSLog.h"
#endif

namespace {

// The glue's answers and what it was handed.
struct FakeGlue {
  int state = 0;  // &state is the one device state; what_gpu 1..4 and index 0 render
  // Returned by VHSAEGPURender unless render_throws is set, in which case the call throws after
  // recording its arguments.
  bool render_result = true;
  bool render_throws = false;
  int renders = 0;
  VHSPrFrame frame{};
  TapeloomUniforms uniforms{};
};
// Reset by assignment in each fixture SetUp. GPUDeviceCommands uses it without a reset and only
// checks the address of state.
FakeGlue g_glue;

}  // namespace

// Sets out_flags2 to the F32 flag alone and hands out &g_glue.state as the device's gpu_data, the
// only pointer VHSAEGPUCanRender accepts.
PF_Err VHSAEGPUSetup(PF_InData*, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  extra->output->gpu_data = &g_glue.state;
  return PF_Err_NONE;
}

PF_Err VHSAEGPUSetdown(PF_InData*, PF_GPUDeviceSetdownExtra*) { return PF_Err_NONE; }

// Accepts only g_glue.state on device 0. The fixture's PreRender passes exactly that, so
// pre-render offers the GPU path.
bool VHSAEGPUCanRender(const void* gpu_data, int, uint32_t device_index) {
  return gpu_data == &g_glue.state && device_index == 0;
}

// Stores the frame and uniforms before throwing or returning, so a test can inspect what a failed
// render was given.
bool VHSAEGPURender(PF_InData*, const PF_SmartRenderInput*, const PF_GPUDeviceInfo&,
                    const TapeloomUniforms& uniforms, const VHSPrFrame& frame) {
  ++g_glue.renders;
  g_glue.frame = frame;
  g_glue.uniforms = uniforms;
  if (g_glue.render_throws) throw std::runtime_error("device lost");
  return g_glue.render_result;
}

namespace {

// Each test starts from a completed global setup, params setup, one OpenCL device and a pre-render
// whose data TearDown frees.
class GPUSmartRender : public ::testing::Test {
 protected:
  void SetUp() override {
    g_glue = FakeGlue();
#ifndef TAPELOOM_TARGET_WINDOWS
    // The log sink exists only on non-Windows builds. The log assertions below are guarded the
    // same way by kTapeloomWindowsBuild.
    TapeloomStandInSetLogSink(&CapturedLog::Sink, &log_);
#endif
    ASSERT_EQ(PF_Err_NONE, host_.GlobalSetup());
    ASSERT_EQ(PF_Err_NONE, host_.ParamsSetup());
    std::string error;
    ASSERT_EQ(0, host_.AddGPUDevice(PF_GPU_Framework_OPENCL, &error)) << error;
    PF_PreRenderInput input;
    std::memset(&input, 0, sizeof input);
    // Requests the whole 20x10 input, so the smart render sees an output the same size as its
    // input.
    input.output_request.rect = PF_LRect{0, 0, in_.width(), in_.height()};
    input.gpu_data = &g_glue.state;
    input.what_gpu = PF_GPU_Framework_OPENCL;
    std::memset(&pre_, 0, sizeof pre_);
    ASSERT_EQ(PF_Err_NONE, host_.PreRender(&input, &pre_, in_));
    // Smart render reads this data, and TearDown passes it to the host's delete function, so it
    // must exist.
    ASSERT_NE(nullptr, pre_.pre_render_data);
  }
  void TearDown() override {
    pre_.delete_pre_render_data_func(pre_.pre_render_data);
#ifndef TAPELOOM_TARGET_WINDOWS
    TapeloomStandInSetLogSink(nullptr, nullptr);
#endif
  }

  // Sends PF_Cmd_SMART_RENDER_GPU at time 12 over a scale of 8, which is 1.5 s. Both the time
  // uniform and the log's "t=1.500s" show that value.
  PF_Err Render(PF_GPU_Framework what_gpu, HostWorld* out, const HostWorld* in = nullptr) {
    PF_SmartRenderInput input;
    std::memset(&input, 0, sizeof input);
    input.pre_render_data = pre_.pre_render_data;
    input.gpu_data = &g_glue.state;
    input.what_gpu = what_gpu;
    FrameSettings frame;
    frame.current_time = 12;
    frame.time_scale = 8;
    return host_.SmartRenderCommand(PF_Cmd_SMART_RENDER_GPU, &input, in != nullptr ? in : &in_, out,
                                    frame);
  }

  TestHost host_{&EffectMain, HostApp::AfterEffects};
  HostWorld in_{20, 10, PF_PixelFormat_GPU_BGRA128};
  // The trailing 32 is extra bytes per row: the test below expects output row bytes of 20*16 + 32
  // = 352.
  HostWorld out_{20, 10, PF_PixelFormat_GPU_BGRA128, 32};
  PF_PreRenderOutput pre_;
  CapturedLog log_;
};

TEST_F(GPUSmartRender, PreRenderOffersTheGPUWhenTheGlueCanRender) {
  EXPECT_EQ(PF_RenderOutputFlag_GPU_RENDER_POSSIBLE,
            pre_.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
}

TEST_F(GPUSmartRender, RendersTheHostsBuffersAndReportsTheFrame) {
  ASSERT_EQ(PF_Err_NONE, Render(PF_GPU_Framework_OPENCL, &out_));
  EXPECT_EQ(1, g_glue.renders);
  EXPECT_EQ(in_.world()->data, g_glue.frame.input);
  EXPECT_EQ(out_.world()->data, g_glue.frame.output);
  EXPECT_EQ(20, g_glue.frame.width);
  EXPECT_EQ(10, g_glue.frame.height);
  EXPECT_EQ(20 * 16 + 16, g_glue.frame.inputRowBytes);  // padding in whole pixels
  EXPECT_EQ(20 * 16 + 32, g_glue.frame.outputRowBytes);
  EXPECT_EQ(0, g_glue.frame.isHalf);
  EXPECT_EQ(20.0f, g_glue.uniforms.width);
  EXPECT_EQ(1.5f, g_glue.uniforms.time);
  // The layer is checked in exactly once, and every suite acquired is released.
  EXPECT_EQ(1, host_.last_call().pixel_checkins);
  EXPECT_EQ(host_.last_call().suites_acquired, host_.last_call().suites_released);
  if (!kTapeloomWindowsBuild) {
    ASSERT_EQ(1u, log_.lines.size());
    EXPECT_NE(std::string::npos,
              log_.lines[0].find("backend=OpenCL-Native 20x10 fmt=1094992704 ok=1 t=1.500s"))
        << log_.lines[0];
  }
}

// A false return and a throw both end in 512. In both cases the layer is still checked in once and
// the suites are balanced.
TEST_F(GPUSmartRender, AFailingOrThrowingRendererIsNeverASuccess) {
  g_glue.render_result = false;
  // DirectX is requested here, so the log names DirectX12-Native even though the device was added
  // as OpenCL.
  EXPECT_EQ(512, Render(PF_GPU_Framework_DIRECTX, &out_));
  EXPECT_EQ(1, host_.last_call().pixel_checkins);
  if (!kTapeloomWindowsBuild) {
    ASSERT_EQ(1u, log_.lines.size());
    EXPECT_NE(std::string::npos, log_.lines[0].find("backend=DirectX12-Native 20x10")) << log_.lines[0];
    EXPECT_NE(std::string::npos, log_.lines[0].find(" ok=0 ")) << log_.lines[0];
  }
  g_glue.render_throws = true;
  EXPECT_EQ(512, Render(PF_GPU_Framework_OPENCL, &out_));
  EXPECT_EQ(1, host_.last_call().pixel_checkins);
  EXPECT_EQ(host_.last_call().suites_acquired, host_.last_call().suites_released);
}

// CUDA is refused before any checkout. Metal renders except on Windows. A wrong output format
// gives 514 after the checkout, and a wrong input format or a size mismatch gives 516.
TEST_F(GPUSmartRender, RefusesWorldsAndFrameworksItDoesNotRender) {
  struct Case {
    const char* what;
    PF_GPU_Framework what_gpu;
    int out_width;
    uint32_t out_format;
    uint32_t in_format;
    PF_Err expected;
    int checkouts;
  };
  constexpr uint32_t kGPU = PF_PixelFormat_GPU_BGRA128;
  const Case cases[] = {
      {"CUDA", PF_GPU_Framework_CUDA, 20, kGPU, kGPU, 514, 0},
      {"Metal", PF_GPU_Framework_METAL, 20, kGPU, kGPU, kTapeloomWindowsBuild ? 514 : 0,
       kTapeloomWindowsBuild ? 0 : 1},
      {"8-bit output", PF_GPU_Framework_OPENCL, 20, PF_PixelFormat_ARGB32, kGPU, 514, 1},
      {"float output", PF_GPU_Framework_OPENCL, 20, PF_PixelFormat_ARGB128, kGPU, 514, 1},
      {"float input", PF_GPU_Framework_OPENCL, 20, kGPU, PF_PixelFormat_ARGB128, 516, 1},
      {"8-bit input", PF_GPU_Framework_OPENCL, 20, kGPU, PF_PixelFormat_ARGB32, 516, 1},
      {"other size", PF_GPU_Framework_OPENCL, 21, kGPU, kGPU, 516, 1},
  };
  for (const Case& c : cases) {
    g_glue.renders = 0;
    // Every refusal comes before the device is asked for its information.
    host_.faults().get_device_info_error = c.expected != PF_Err_NONE ? 36 : PF_Err_NONE;
    HostWorld in(20, 10, c.in_format);
    HostWorld out(c.out_width, 10, c.out_format);
    EXPECT_EQ(c.expected, Render(c.what_gpu, &out, &in)) << c.what;
    EXPECT_EQ(c.checkouts, host_.last_call().pixel_checkouts) << c.what;
    EXPECT_EQ(c.checkouts, host_.last_call().pixel_checkins) << c.what;
    // The glue and the device query are each reached only in the cases that succeed.
    EXPECT_EQ(c.expected == 0 ? 1 : 0, g_glue.renders) << c.what;
    EXPECT_EQ(c.expected == 0 ? 1 : 0, host_.last_call().device_info_calls) << c.what;
  }
}

// Each fault's code is returned as given. The check-in count shows the layer is given back
// whenever a world exists, even after a failed checkout that left one.
TEST_F(GPUSmartRender, HostFailuresAreReturnedAndTheLayerGivenBack) {
  const FaultCase cases[] = {
      {"device suite", [](HostFaults* f) { f->missing_suites.insert(kPFGPUDeviceSuite); }, 13, 1},
      {"world suite", [](HostFaults* f) { f->missing_suites.insert(kPFWorldSuite); }, 13, 1},
      {"pixel format", [](HostFaults* f) { f->get_pixel_format_error = 31; }, 31, 1},
      {"null input", [](HostFaults* f) { f->null_input_world = true; }, 516,
       kTapeloomWindowsBuild ? 0 : 1},
      {"output", [](HostFaults* f) { f->checkout_output_error = 32; }, 32, 1},
      {"layer", [](HostFaults* f) { f->checkout_layer_pixels_error = 33; }, 33, 0},
      {"layer, world left",
       [](HostFaults* f) {
         f->checkout_layer_pixels_error = 35;
         f->failed_checkout_leaves_world = true;
       },
       35, 1},
      {"check-in", [](HostFaults* f) { f->checkin_layer_pixels_error = 34; }, 34, 1},
      {"device info", [](HostFaults* f) { f->get_device_info_error = 36; }, 36, 1},
      {"world data", [](HostFaults* f) { f->get_gpu_world_data_error = 37; }, 37, 1},
      {"input world data",
       [](HostFaults* f) {
         f->get_gpu_world_data_error = 38;
         f->gpu_world_data_fails_for = HostFaults::WorldDataFailure::kInputOnly;
       },
       38, 1},
      {"output world data",
       [](HostFaults* f) {
         f->get_gpu_world_data_error = 39;
         f->gpu_world_data_fails_for = HostFaults::WorldDataFailure::kOutputOnly;
       },
       39, 1},
  };
  for (const FaultCase& c : cases) {
    // Cleared before each case so that faults from earlier cases don't pile up.
    host_.faults() = HostFaults();
    c.inject(&host_.faults());
    EXPECT_EQ(c.expected, Render(PF_GPU_Framework_OPENCL, &out_)) << c.what;
    EXPECT_EQ(c.checkins, host_.last_call().pixel_checkins) << c.what;
    EXPECT_EQ(host_.last_call().suites_acquired, host_.last_call().suites_released) << c.what;
  }
}

// After setup, out_flags2 holds exactly the glue's F32 flag, and gpu_data is the glue's state
// pointer.
TEST(GPUDeviceCommands, SetUpClearsTheSecondFlagWordBeforeTheGlueAnswers) {
  TestHost host(&EffectMain, HostApp::AfterEffects);
  void* gpu_data = nullptr;
  EXPECT_EQ(PF_Err_NONE, host.GPUDeviceSetup(PF_GPU_Framework_OPENCL, 0, &gpu_data));
  EXPECT_EQ(&g_glue.state, gpu_data);
  EXPECT_EQ(PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, host.out_data().out_flags2);
}

}  // namespace
