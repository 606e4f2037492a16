// The batch passes for every x86-64 processor, and the choice, once at run time, of the
// x86-64-v3 build of them (BatchPassesV3.cpp) where the processor has that level, so one
// library runs everywhere and uses 8-lane vectors where it can. Floating-point
// contraction is off for both files: every form rounds exactly as the scalar pixel
// functions do.
#define TAPELOOM_PROCESSOR_BATCH 1

#include "BatchPasses.h"

#include <climits>
#include <cstdint>

#include "BatchPassesTargets.h"
#include "TapeloomPixelShared.h"

namespace {

#ifdef TAPELOOM_HAVE_BATCH_V3
bool ProcessorHasX86_64V3() {
  static const bool v3 = __builtin_cpu_supports("x86-64-v3") != 0;
  return v3;
}
#endif

// Pixels the source planes may hold beyond twice the output's, so that a small frame over
// a larger input always takes them.
constexpr int64_t kSourcePlanesSlack = int64_t{1} << 18;

// The planes' extent along one side: the output's, grown by the taps' reach over the part
// of the input past the output's edge (none past the near edge: the input starts there).
int32_t SourcePlanesSide(int32_t output, int32_t input, float reach) {
  if (input <= output) return output;
  return reach < static_cast<float>(input - output) ? output + static_cast<int32_t>(reach) : input;
}

}  // namespace

bool BatchPassesFit(const RenderContext* ctx) {
  const int64_t pixels = static_cast<int64_t>(ctx->width_px) * ctx->height_px;
  return ctx->width_px > 0 && ctx->height_px > 0 && pixels * 4 <= INT_MAX;
}

bool BatchSourcePlanesSize(const RenderContext* ctx, int32_t* width, int32_t* height) {
  if (!BatchPassesFit(ctx)) return false;
  const PF_LayerDef* in = ctx->input;
  const bool has_input = in != nullptr && in->data != nullptr;
  float across = 0.0f;
  float down = 0.0f;
  vhs_batch_encode_reach(ctx, &across, &down);
  *width = SourcePlanesSide(ctx->width_px, has_input ? in->width : 0, across);
  *height = SourcePlanesSide(ctx->height_px, has_input ? in->height : 0, down);
  const int64_t planes = static_cast<int64_t>(*width) * *height;
  const int64_t output = static_cast<int64_t>(ctx->width_px) * ctx->height_px;
  return planes * 3 <= INT_MAX && planes <= 2 * output + kSourcePlanesSlack;
}

void EncodeRowsBatch(const RenderContext* ctx, int first_row, int end_row) {
#ifdef TAPELOOM_HAVE_BATCH_V3
  if (ProcessorHasX86_64V3()) return EncodeRowsBatchV3(ctx, first_row, end_row);
#endif
  vhs_batch_encode_rows(ctx, first_row, end_row);
}

void DecodeRowsBatch(const RenderContext* ctx, int first_row, int end_row) {
#ifdef TAPELOOM_HAVE_BATCH_V3
  if (ProcessorHasX86_64V3()) return DecodeRowsBatchV3(ctx, first_row, end_row);
#endif
  vhs_batch_decode_rows(ctx, first_row, end_row);
}

void FinishRowBatch(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb) {
#ifdef TAPELOOM_HAVE_BATCH_V3
  if (ProcessorHasX86_64V3()) return FinishRowBatchV3(ctx, y, x_begin, x_end, rgb);
#endif
  vhs_batch_finish_row(ctx, y, x_begin, x_end, rgb);
}
