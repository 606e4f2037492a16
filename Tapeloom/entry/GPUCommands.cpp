// The compositing host's GPU commands: device set-up and set-down, handed to the GPU
// glue, and the smart render of a frame the host holds in GPU memory.
#include <cstring>

#include "EffectCommands.h"
#include "EntryRules.h"
#include "HostSuite.h"
#include "TapeloomAEGPU.h"
#include "TapeloomInfo.h"
#include "TapeloomParams.h"
#include "TapeloomUniforms.h"

namespace {

// Filled by GPUFrameworkForHostCode from the host's GPU code; the label names the backend in the
// performance record.
struct GPUTarget {
  int32_t framework;
  const char* label;
};

// Checks the two worlds, fetches their device buffers and renders. Never throws: a
// missing suite's code is the result, any other exception a damaged structure.
PF_Err RenderGPUFrame(PF_InData* in_data, PF_OutData* out_data, const PF_SmartRenderInput* input,
                      const TapeloomInfo& block, PF_EffectWorld* in, PF_EffectWorld* out,
                      const GPUTarget& target, double t0) {
  try {
    HostSuite world_suite(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2);
    const PF_WorldSuite2* worlds = world_suite.As<PF_WorldSuite2>();
    PF_PixelFormat out_format = PF_PixelFormat_INVALID;
    PF_Err err = worlds->PF_GetPixelFormat(out, &out_format);
    // The output must be in the host's GPU BGRA128 format; any other format is declined as an
    // unrecognised type.
    if (err == PF_Err_NONE && out_format != PF_PixelFormat_GPU_BGRA128) {
      err = PF_Err_UNRECOGNIZED_PARAM_TYPE;
    }
    if (err == PF_Err_NONE) {
      PF_PixelFormat in_format = PF_PixelFormat_INVALID;
      err = worlds->PF_GetPixelFormat(in, &in_format);
      // The input must share that format and the output's size, since the frame below carries only
      // the output's width and height.
      if (err == PF_Err_NONE && (in_format != PF_PixelFormat_GPU_BGRA128 ||
                                 in->width != out->width || in->height != out->height)) {
        err = PF_Err_BAD_CALLBACK_PARAM;
      }
    }

    HostSuite device_suite(in_data, out_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    if (err != PF_Err_NONE) return err;
    const PF_GPUDeviceSuite1* devices = device_suite.As<PF_GPUDeviceSuite1>();
    PF_GPUDeviceInfo info;
    // Zeroed so that any field the host leaves unset reads as zero.
    std::memset(&info, 0, sizeof info);
    err = devices->GetDeviceInfo(in_data->effect_ref, input->device_index, &info);
    void* in_buffer = nullptr;
    void* out_buffer = nullptr;
    // Each lookup runs only if every one before it succeeded, so the first failure is the result.
    if (err == PF_Err_NONE) err = devices->GetGPUWorldData(in_data->effect_ref, in, &in_buffer);
    if (err == PF_Err_NONE) err = devices->GetGPUWorldData(in_data->effect_ref, out, &out_buffer);
    if (err != PF_Err_NONE) return err;

    RenderContext ctx;
    FillSmartRenderContext(in_data, block, in, out, out_format, &ctx);
    TapeloomUniforms uniforms;
    BuildUniforms(&ctx, &uniforms);
    // Input and output rowbytes travel separately, so the two worlds may differ in row stride.
    const VHSPrFrame frame{in_buffer,    out_buffer,   out->width, out->height,
                           in->rowbytes, out->rowbytes, 0};

    TapeloomPerformanceRecord perf =
        StartPerformanceRecord(in_data, target.label, out, out_format, ctx.time, t0);
    // gpu times only the render call; total runs from t0, taken before the command's checks, so it
    // also includes the checks, suite lookups and setup.
    const double t1 = TapeloomPerformanceNowMs();
    const bool ok = VHSAEGPURender(in_data, input, info, uniforms, frame);
    perf.gpu = TapeloomPerformanceNowMs() - t1;
    perf.ok = ok ? 1 : 0;
    perf.total = TapeloomPerformanceNowMs() - t0;
    ReportFramePerformance(&perf);
    // A failed render is still reported, with ok 0, before its error is returned.
    return ok ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
  } catch (int code) {
    return code;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

}  // namespace

PF_Err GPUDeviceSetupCommand(PF_InData* in_data, PF_OutData* out_data,
                             PF_GPUDeviceSetupExtra* extra) {
  // The second flags word starts at 0 on every device setup; a null out_data skips only this step.
  if (out_data != nullptr) out_data->out_flags2 = 0;
  return VHSAEGPUSetup(in_data, out_data, extra);
}

PF_Err GPUDeviceSetdownCommand(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra) {
  return VHSAEGPUSetdown(in_data, extra);
}

PF_Err SmartRenderGPUCommand(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const double t0 = TapeloomPerformanceNowMs();
  const PF_SmartRenderInput* input = extra->input;
  const auto* block = static_cast<const TapeloomInfo*>(input->pre_render_data);
  if (block == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // A frame the glue can't render on this device is declined with the same code as an unknown
  // framework, before any layer is checked out.
  if (!VHSAEGPUCanRender(input->gpu_data, input->what_gpu, input->device_index)) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  GPUTarget target{};
  // Declining here, before any check-out, leaves nothing to check in.
  if (!GPUFrameworkForHostCode(input->what_gpu, &target.framework, &target.label)) {
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }

  PF_SmartRenderCallbacks* cb = extra->cb;
  PF_EffectWorld* in = nullptr;
  PF_EffectWorld* out = nullptr;
  PF_Err err = cb->checkout_layer_pixels(in_data->effect_ref, kParamInputLayer, &in);
  // The layer goes back whenever the host handed over a world, even with a failed
  // check-out; the macOS build also after any check-out that succeeded.
  const bool check_in = in != nullptr || (!kTapeloomWindowsBuild && err == PF_Err_NONE);
  if (err == PF_Err_NONE) err = cb->checkout_output(in_data->effect_ref, &out);
  // A success that left either world null counts as a bad callback parameter; the layer is still
  // checked in when check_in holds.
  if (err == PF_Err_NONE && (in == nullptr || out == nullptr)) err = PF_Err_BAD_CALLBACK_PARAM;
  if (err == PF_Err_NONE) {
    err = RenderGPUFrame(in_data, out_data, input, *block, in, out, target, t0);
  }
  // There is no check-in when the host handed over no world and, on macOS, the check-out also
  // failed.
  if (!check_in) return err;
  const PF_Err checkin = cb->checkin_layer_pixels(in_data->effect_ref, kParamInputLayer);
  // A render error takes precedence; the check-in's code is the result only when everything before
  // it succeeded.
  return err != PF_Err_NONE ? err : checkin;
}
