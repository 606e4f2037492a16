// The composite decode on the processor: the shared decode pixel over the band's rows,
// in batch form; frames too large for it keep per band what the pixels share: the row
// terms once per row, the tap weights once per band, the tap hashes once per scan line.
#include "BatchPasses.h"
#include "Passes.h"
#include "TapeloomPixelShared.h"

void DecodeRows(const RenderContext* ctx, int first_row, int end_row) {
  if (first_row >= end_row || ctx->width_px < 1) return;
  if (BatchPassesFit(ctx)) {
    DecodeRowsBatch(ctx, first_row, end_row);
    return;
  }
  VHSDecodeCache cache;
  vhs_processor_reset_decode_cache(&cache);
  for (int y = first_row; y < end_row; ++y) {
    cache.row_ready = 0;
    const float v = (static_cast<float>(y) + 0.5f) * ctx->inv_height;
    // Stage 1 is three planes: red, green, blue.
    const size_t plane = static_cast<size_t>(ctx->width_px) * static_cast<size_t>(ctx->height_px);
    float* out = ctx->stage1 + static_cast<size_t>(y) * static_cast<size_t>(ctx->width_px);
    for (int x = 0; x < ctx->width_px; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * ctx->inv_width;
      const VHSFloat4 p = vhs_decode_pixel(ctx, u, v, &cache);
      out[x] = p.x;
      out[plane + x] = p.y;
      out[2 * plane + x] = p.z;
    }
  }
}

float VHSFbm(float x, float y, float t, int octaves, float lacunarity, float gain) {
  return vhs_fbm(x, y, t, octaves, lacunarity, gain);
}
