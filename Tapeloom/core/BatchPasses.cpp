// The batch passes, compiled twice: for the x86-64 baseline and for x86-64-v3 (AVX2, FMA
// and the rest of that level), chosen once at run time, so one library runs on every
// x86-64 processor and uses 8-lane vectors where it can. Floating-point contraction is off
// for this file: both forms round exactly as the scalar pixel functions do.
#define TAPELOOM_PROCESSOR_BATCH 1

#include "BatchPasses.h"

#include <climits>
#include <cstdint>

#include "TapeloomPixelShared.h"

namespace {

void EncodeBaseline(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_encode_rows(ctx, first_row, end_row);
}
void DecodeBaseline(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_decode_rows(ctx, first_row, end_row);
}
void FinishBaseline(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb) { vhs_batch_finish_row(ctx, y, x_begin, x_end, rgb); }

#if defined(__x86_64__) && defined(__GNUC__)
#define TAPELOOM_HAVE_X86_64_V3 1
#define TAPELOOM_X86_64_V3 \
  __attribute__((target("avx2,fma,bmi,bmi2,lzcnt,movbe,f16c,popcnt,xsave")))

TAPELOOM_X86_64_V3 void EncodeV3(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_encode_rows(ctx, first_row, end_row);
}
TAPELOOM_X86_64_V3 void DecodeV3(const RenderContext* ctx, int first_row, int end_row) {
  vhs_batch_decode_rows(ctx, first_row, end_row);
}
TAPELOOM_X86_64_V3 void FinishV3(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb) {
  vhs_batch_finish_row(ctx, y, x_begin, x_end, rgb);
}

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
#ifdef TAPELOOM_HAVE_X86_64_V3
  if (ProcessorHasX86_64V3()) return EncodeV3(ctx, first_row, end_row);
#endif
  EncodeBaseline(ctx, first_row, end_row);
}

void DecodeRowsBatch(const RenderContext* ctx, int first_row, int end_row) {
#ifdef TAPELOOM_HAVE_X86_64_V3
  if (ProcessorHasX86_64V3()) return DecodeV3(ctx, first_row, end_row);
#endif
  DecodeBaseline(ctx, first_row, end_row);
}

void FinishRowBatch(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb) {
#ifdef TAPELOOM_HAVE_X86_64_V3
  if (ProcessorHasX86_64V3()) return FinishV3(ctx, y, x_begin, x_end, rgb);
#endif
  FinishBaseline(ctx, y, x_begin, x_end, rgb);
}
