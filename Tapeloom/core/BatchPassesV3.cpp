// The batch passes for x86-64-v3 processors: the same pixel functions, built with that
// level's instructions (this file's compile options), so the header's processor branch
// can use the ones it has, such as a single-instruction floor.
#define TAPELOOM_PROCESSOR_BATCH 1

#include "BatchPassesTargets.h"

#ifdef TAPELOOM_HAVE_BATCH_V3
#include "TapeloomPixelShared.h"

void EncodeRowsBatchV3(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_encode_rows(ctx, first_row, end_row);
}
void DecodeRowsBatchV3(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_decode_rows(ctx, first_row, end_row);
}
void FinishRowBatchV3(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb) {
  vhs_batch_finish_row(ctx, y, x_begin, x_end, rgb);
}
#endif
