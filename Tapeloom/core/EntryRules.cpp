/*
 * Turns the host's record into a render context. FillSmartRenderContext zeroes the context, copies
 * the snapshot, worlds and format, then runs the frame rules before the geometry rule, which
 * averages the downsample factors those rules set. The remaining functions label the host and GPU
 * framework for the performance record. The record starts with the set-up time and is reported on
 * every build but Windows.
 */
#include "EntryRules.h"

#include <cstring>

#include "TapeloomGPUBackends.h"

bool IsPremiereHost(const PF_InData* in_data) {
  return in_data != nullptr && in_data->appl_id == PF_APPL_ID_PREMIERE;
}

const char* HostLabel(const PF_InData* in_data) {
  return IsPremiereHost(in_data) ? "Premiere" : "AfterEffects";
}

float HostTimeSeconds(A_long current_time, A_u_long time_scale) {
  // A zero scale returns 0 instead of dividing by zero; otherwise, for example, time 48 at scale
  // 24 gives 2.0 seconds.
  if (time_scale == 0) return 0.0f;
  return static_cast<float>(current_time) / static_cast<float>(time_scale);
}

float DownsampleFactor(const PF_RationalScale& factor) {
  // A zero denominator counts as full size. The ratio is then clamped: 1/32 stays 0.03125, 0/1 or
  // a negative ratio becomes 0.0001, and 32/1 becomes 16.
  if (factor.den == 0) return 1.0f;
  const float v = static_cast<float>(factor.num) / static_cast<float>(factor.den);
  if (v < 1e-4f) return 1e-4f;
  if (v > 16.0f) return 16.0f;
  return v;
}

void ApplyHostFrameRules(const PF_InData* in_data, RenderContext* ctx) {
  ctx->time = HostTimeSeconds(in_data->current_time, in_data->time_scale);
  ctx->downsample_x = DownsampleFactor(in_data->downsample_x);
  ctx->downsample_y = DownsampleFactor(in_data->downsample_y);
  ctx->high_quality = in_data->quality == PF_Quality_HI;
}

void FillSmartRenderContext(const PF_InData* in_data, const TapeloomInfo& snapshot,
                            PF_LayerDef* input, PF_LayerDef* output, uint32_t pixel_format,
                            RenderContext* ctx) {
  // Zeroing first leaves the scratch and source-plane fields null or 0 until the frame driver sets
  // them.
  std::memset(ctx, 0, sizeof *ctx);
  ctx->info = snapshot;
  ctx->input = input;
  ctx->output = output;
  ctx->pixel_format = pixel_format;
  ApplyHostFrameRules(in_data, ctx);
  // Geometry must follow the frame rules because it reads the downsample factors they just wrote.
  ApplyGeometryRule(output, ctx);
}

bool IsWritableWorld(const PF_LayerDef* world) {
  // A negative size is refused; an empty world, with width or height 0, is writable even without
  // data, since there is nothing to write.
  if (world == nullptr || world->width < 0 || world->height < 0) return false;
  return world->data != nullptr || world->width == 0 || world->height == 0;
}

void ApplyGeometryRule(const PF_LayerDef* output, RenderContext* ctx) {
  // A nonpositive factor counts as 1 here; for example, factors 0.5 and 0.25 give an average
  // render scale of 0.375.
  const float sx = ctx->downsample_x > 0.0f ? ctx->downsample_x : 1.0f;
  const float sy = ctx->downsample_y > 0.0f ? ctx->downsample_y : 1.0f;
  ctx->render_scale_avg = (sx + sy) * 0.5f;
  ctx->width = static_cast<float>(output->width);
  ctx->height = static_cast<float>(output->height);
  // A zero-width or zero-height output keeps an inverse of 1 rather than dividing by zero.
  ctx->inv_width = ctx->width > 0.0f ? 1.0f / ctx->width : 1.0f;
  ctx->inv_height = ctx->height > 0.0f ? 1.0f / ctx->height : 1.0f;
  ctx->width_px = output->width;
  ctx->height_px = output->height;
}

TapeloomPerformanceRecord StartPerformanceRecord(const PF_InData* in_data, const char* backend,
                                                 const PF_LayerDef* output, uint32_t pixel_format,
                                                 float time, double t0) {
  TapeloomPerformanceRecord perf;
  // A zeroed record lets the frame driver add each stage's time with += starting from 0.
  std::memset(&perf, 0, sizeof perf);
  perf.host = HostLabel(in_data);
  perf.backend = backend;
  perf.width = output->width;
  perf.height = output->height;
  perf.fmt = static_cast<int32_t>(pixel_format);
  perf.ok = 1;
  perf.t = time;
  // Set-up time is the span from t0 to now on the same millisecond clock.
  perf.setup = TapeloomPerformanceNowMs() - t0;
  return perf;
}

void ReportFramePerformance(const TapeloomPerformanceRecord* record) {
#ifdef TAPELOOM_TARGET_WINDOWS
  (void)record;
#else
  TapeloomPerformanceReport(record);
#endif
}

bool GPUFrameworkForHostCode(PF_GPU_Framework what_gpu, int32_t* framework, const char** label) {
  switch (what_gpu) {
    case PF_GPU_Framework_OPENCL:
      *framework = kGPUFrameworkOpenCL;
      *label = "OpenCL-Native";
      return true;
    case PF_GPU_Framework_METAL:
      // The Windows build refuses Metal and returns false before touching framework or label.
      if (kTapeloomWindowsBuild) return false;
      *framework = kGPUFrameworkMetal;
      *label = "Metal-Native";
      return true;
    case PF_GPU_Framework_DIRECTX:
      *framework = kGPUFrameworkDirectX;
      *label = "DirectX12-Native";
      return true;
    // Any other host code, CUDA included, returns false and leaves framework and label untouched.
    default:
      return false;
  }
}
