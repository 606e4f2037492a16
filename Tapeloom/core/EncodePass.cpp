// The composite encode on the processor: the shared encode pixel over the band's rows,
// in batch form when the frame has its source plane.
#include "BatchPasses.h"
#include "Passes.h"
#include "TapeloomPixelShared.h"

void EncodeRows(const RenderContext* ctx, int first_row, int end_row) {
  if (first_row >= end_row || ctx->width_px < 1) return;
  if (ctx->source_planes != nullptr && BatchPassesFit(ctx)) {
    EncodeRowsBatch(ctx, first_row, end_row);
    return;
  }
  for (int y = first_row; y < end_row; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) * ctx->inv_height;
    float* out = ctx->stage0 + static_cast<size_t>(y) * static_cast<size_t>(ctx->width_px);
    for (int x = 0; x < ctx->width_px; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * ctx->inv_width;
      out[x] = vhs_encode_pixel(ctx, u, v);
    }
  }
}

VHSPixel VHSSpiralBlur(const RenderContext* ctx, float u, float v, float strength_mult,
                       float threshold, float gamma, float sample_budget) {
  // One strength for all three channels gives each channel the plain blur.
  const VHSFloat3 s = {strength_mult, strength_mult, strength_mult};
  const VHSFloat3 p =
      vhs_spiral_blur_rgb_channels(ctx, u, v, s, threshold, gamma, sample_budget);
  return {p.x, p.y, p.z, 1.0f};
}
