// Interim passes that keep the processor road whole until the composite encode,
// decode and finish arithmetic land: a grey signal from the source's luma, shown back.
#include "Passes.h"
#include "PixelFormats.h"

void EncodeRows(const RenderContext* ctx, int first_row, int end_row) {
  for (int y = first_row; y < end_row; ++y) {
    for (int x = 0; x < ctx->width_px; ++x) {
      const VHSPixel p = SamplePixelFormat(ctx, x, y);
      ctx->stage0[static_cast<size_t>(y) * ctx->width_px + x] =
          0.299f * p.red + 0.587f * p.green + 0.114f * p.blue;
    }
  }
}

void DecodeRows(const RenderContext* ctx, int first_row, int end_row) {
  for (int y = first_row; y < end_row; ++y) {
    for (int x = 0; x < ctx->width_px; ++x) {
      const size_t i = static_cast<size_t>(y) * ctx->width_px + x;
      ctx->stage1[i * 3] = ctx->stage1[i * 3 + 1] = ctx->stage1[i * 3 + 2] = ctx->stage0[i];
    }
  }
}

VHSPixel FinishPixel(const RenderContext* ctx, float u, float v) {
  const int x = static_cast<int>(u * ctx->width);
  const int y = static_cast<int>(v * ctx->height);
  if (ctx->stage1 == nullptr) return SamplePixelFormat(ctx, x, y);
  const float* s = ctx->stage1 + (static_cast<size_t>(y) * ctx->width_px + x) * 3;
  return {s[0], s[1], s[2], 1.0f};
}
