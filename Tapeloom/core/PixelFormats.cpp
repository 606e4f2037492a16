#include "PixelFormats.h"

#include <cstddef>

void PackSourceRGBA(const RenderContext* ctx, float* dst, int pitch, int first_row, int end_row) {
  for (int y = first_row; y < end_row; ++y) {
    float* p = dst + static_cast<std::ptrdiff_t>(y) * pitch * 4;
    for (int x = 0; x < ctx->width_px; ++x, p += 4) {
      const VHSPixel px = SamplePixelFormat(ctx, x, y);
      p[0] = px.red;
      p[1] = px.green;
      p[2] = px.blue;
      p[3] = px.alpha;
    }
  }
}

void PackSourceRGBA(const RenderContext* ctx, float* dst, int pitch) {
  PackSourceRGBA(ctx, dst, pitch, 0, ctx->height_px);
}

void PackSourcePlanes(const RenderContext* ctx, float* planes, int first_row, int end_row) {
  const size_t plane = static_cast<size_t>(ctx->width_px) * static_cast<size_t>(ctx->height_px);
  for (int y = first_row; y < end_row; ++y) {
    float* p = planes + static_cast<size_t>(y) * static_cast<size_t>(ctx->width_px);
    for (int x = 0; x < ctx->width_px; ++x) {
      const VHSPixel px = SamplePixelFormat(ctx, x, y);
      p[x] = px.red;
      p[plane + x] = px.green;
      p[2 * plane + x] = px.blue;
    }
  }
}
