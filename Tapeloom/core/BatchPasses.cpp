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

#ifdef TAPELOOM_HAVE_BATCH_V3
#include <cpuid.h>

// The x86-64-v3 level as the x86-64 psABI defines it (what GCC's level check and
// -march=x86-64-v3 stand for): the v2 features (CMPXCHG16B, LAHF/SAHF, POPCNT, SSE3, SSSE3, SSE4.1, SSE4.2), then AVX,
// AVX2, BMI1, BMI2, F16C, FMA, LZCNT and MOVBE, with the system saving the AVX registers
// (the baseline is every x86-64 processor's). Read from CPUID here, as Clang's feature
// check knows neither the levels nor LZCNT, MOVBE and F16C.
bool ProcessorHasX86_64V3() {
  static const bool v3 = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const unsigned leaf1 = bit_CMPXCHG16B | bit_POPCNT | bit_SSE3 | bit_SSSE3 | bit_SSE4_1 |
                           bit_SSE4_2 | bit_OSXSAVE | bit_AVX | bit_F16C | bit_FMA | bit_MOVBE;
    if ((c & leaf1) != leaf1) return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    const unsigned sse_and_avx_state = 0x2u | 0x4u;
    if ((xcr0 & sse_and_avx_state) != sse_and_avx_state) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const unsigned leaf7 = bit_AVX2 | bit_BMI | bit_BMI2;
    if ((b & leaf7) != leaf7) return false;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0) return false;
    const unsigned extended = bit_LAHF_LM | bit_LZCNT;
    return (c & extended) == extended;
  }();
  return v3;
}
#endif

namespace {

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
