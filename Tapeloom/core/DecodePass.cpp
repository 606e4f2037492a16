// The composite decode on the processor: the shared decode pixel over the band's rows,
// keeping per band what the pixels share: the row terms once per row, the tap weights
// once per band, the tap hashes once per scan line.
#include "Passes.h"
#include "TapeloomPixelShared.h"

void DecodeRows(const RenderContext* ctx, int first_row, int end_row) {
  if (first_row >= end_row || ctx->width_px < 1) return;
  VHSDecodeCache cache;
  vhs_processor_reset_decode_cache(&cache);
  for (int y = first_row; y < end_row; ++y) {
    cache.row_ready = 0;
    const float v = (static_cast<float>(y) + 0.5f) * ctx->inv_height;
    float* out = ctx->stage1 + static_cast<size_t>(y) * static_cast<size_t>(ctx->width_px) * 3;
    for (int x = 0; x < ctx->width_px; ++x, out += 3) {
      const float u = (static_cast<float>(x) + 0.5f) * ctx->inv_width;
      const VHSFloat4 p = vhs_decode_pixel(ctx, u, v, &cache);
      out[0] = p.x;
      out[1] = p.y;
      out[2] = p.z;
    }
  }
}

float VHSFbm(float x, float y, float t, int octaves, float lacunarity, float gain) {
  return vhs_fbm(x, y, t, octaves, lacunarity, gain);
}
