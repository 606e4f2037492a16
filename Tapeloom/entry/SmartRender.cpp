// The smart-render protocol of the compositing host: the pre-render snapshot of the
// controls, handed to the host and back, and the processor smart render.
#include <cstring>
#include <memory>
#include <new>

#include "EffectCommands.h"
#include "EffectMain.h"
#include "EntryRules.h"
#include "FrameDriver.h"
#include "HostSuite.h"
#include "TapeloomAEGPU.h"
#include "TapeloomInfo.h"
#include "TapeloomParams.h"

namespace {

struct BlockDeleter {
  void operator()(TapeloomInfo* block) const { DeletePreRenderData(block); }
};

// Asks the host for the input layer and answers with what the effect will return: the
// layer's whole extent in all four channels, in both builds. Every pass takes its geometry
// from the output world and reads beyond any one rectangle, so a frame rendered from a
// region of the input, or from some of its channels, would not be that region of the
// frame; the host crops the whole frame to the region it asked for.
PF_Err RequestInputLayer(const PF_InData* in_data, PF_PreRenderExtra* extra) {
  const PF_PreRenderInput* input = extra->input;
  PF_PreRenderOutput* output = extra->output;
  PF_RenderRequest request = input->output_request;
  PF_RenderRequest probe = input->output_request;
  std::memset(&probe.rect, 0, sizeof probe.rect);
  PF_CheckoutResult extent;
  std::memset(&extent, 0, sizeof extent);
  const PF_Err probed = extra->cb->checkout_layer(in_data->effect_ref, kParamInputLayer, 1, &probe,
                                                  in_data->current_time, in_data->time_step,
                                                  in_data->time_scale, &extent);
  if (probed != PF_Err_NONE) return probed;
  request.rect = extent.max_result_rect;
  request.channel_mask = PF_ChannelMask_ARGB;
  output->flags |= PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
  PF_CheckoutResult frame;
  std::memset(&frame, 0, sizeof frame);
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, kParamInputLayer, 0, &request,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &frame);
  if (err != PF_Err_NONE) return err;
  output->result_rect = frame.result_rect;
  output->max_result_rect = frame.max_result_rect;
  return PF_Err_NONE;
}

// Steps of the smart render between the check-outs and the check-in.
PF_Err RenderSmartFrame(PF_InData* in_data, PF_OutData* out_data, const TapeloomInfo& block,
                        PF_EffectWorld* in, PF_EffectWorld* out, double t0) {
  if (!IsWritableWorld(out)) return PF_Err_BAD_CALLBACK_PARAM;
  HostSuite world_suite(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2);
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  const PF_Err err = world_suite.As<PF_WorldSuite2>()->PF_GetPixelFormat(out, &format);
  if (err != PF_Err_NONE) return err;
  RenderContext ctx;
  FillSmartRenderContext(in_data, block, in, out, format, &ctx);
  TapeloomPerformanceRecord perf = StartPerformanceRecord(in_data, "CPU", out, format, ctx.time, t0);
  RenderWithContext(&ctx, &perf);
  perf.total = TapeloomPerformanceNowMs() - t0;
  ReportFramePerformance(&perf);
  return PF_Err_NONE;
}

}  // namespace

void DeletePreRenderData(void* block) { delete static_cast<TapeloomInfo*>(block); }

PF_Err SmartPreRenderCommand(PF_InData* in_data, PF_PreRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr || extra->cb == nullptr || extra->cb->checkout_layer == nullptr ||
      in_data->inter.checkout_param == nullptr || in_data->inter.checkin_param == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_PreRenderInput* input = extra->input;
  if (VHSAEGPUCanRender(input->gpu_data, input->what_gpu, input->device_index)) {
    extra->output->flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
  }

  std::unique_ptr<TapeloomInfo, BlockDeleter> block(new (std::nothrow) TapeloomInfo);
  if (!block) return PF_Err_OUT_OF_MEMORY;
  std::memset(block.get(), 0, sizeof *block);

  // Every value parameter at this frame's time; the layer (0) and the group markers
  // carry none. A parameter counts as fetched once asked for, whatever the answer.
  PF_ParamDef defs[kTapeloomParamCount];
  PF_ParamDef* params[kTapeloomParamCount];
  std::memset(defs, 0, sizeof defs);
  for (int i = 0; i < kTapeloomParamCount; ++i) params[i] = &defs[i];
  PF_Err err = PF_Err_NONE;
  int fetched_end = 1;
  for (int i = 1; i < kTapeloomParamCount && err == PF_Err_NONE; ++i) {
    if (TapeloomParamIsGroupMarker(i)) continue;
    fetched_end = i + 1;
    err = in_data->inter.checkout_param(in_data->effect_ref, i, in_data->current_time,
                                        in_data->time_step, in_data->time_scale, &defs[i]);
  }

  if (err == PF_Err_NONE) {
    ReadInfoFromParams(block.get(), params);
    err = RequestInputLayer(in_data, extra);
    if (err == PF_Err_NONE) {
      extra->output->pre_render_data = block.release();
      extra->output->delete_pre_render_data_func = DeletePreRenderData;
    }
  }

  for (int i = 1; i < fetched_end; ++i) {
    if (TapeloomParamIsGroupMarker(i)) continue;
    const PF_Err checkin = in_data->inter.checkin_param(in_data->effect_ref, &defs[i]);
    if (err == PF_Err_NONE) err = checkin;
  }
  return err;
}

PF_Err SmartRenderCommand(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const double t0 = TapeloomPerformanceNowMs();
  const auto* block = static_cast<const TapeloomInfo*>(extra->input->pre_render_data);
  if (block == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  PF_SmartRenderCallbacks* cb = extra->cb;
  PF_EffectWorld* in = nullptr;
  PF_EffectWorld* out = nullptr;
  PF_Err err = cb->checkout_layer_pixels(in_data->effect_ref, kParamInputLayer, &in);
  const bool checked_out = err == PF_Err_NONE;
  if (err == PF_Err_NONE) err = cb->checkout_output(in_data->effect_ref, &out);

  // The macOS build gives the layer back whenever its check-out succeeded; the Windows
  // build whenever it left a world.
  const bool check_in = kTapeloomWindowsBuild ? in != nullptr : checked_out;
  try {
    if (err == PF_Err_NONE && in != nullptr && out != nullptr) {
      err = RenderSmartFrame(in_data, out_data, *block, in, out, t0);
    }
  } catch (...) {
    if (check_in) cb->checkin_layer_pixels(in_data->effect_ref, kParamInputLayer);
    throw;
  }
  if (!check_in) return err;
  const PF_Err checkin = cb->checkin_layer_pixels(in_data->effect_ref, kParamInputLayer);
  return err != PF_Err_NONE ? err : checkin;
}
