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

}  // namespace

bool BatchPassesFit(const RenderContext* ctx) {
  const int64_t pixels = static_cast<int64_t>(ctx->width_px) * ctx->height_px;
  return ctx->width_px > 0 && ctx->height_px > 0 && pixels * 4 <= INT_MAX;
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
