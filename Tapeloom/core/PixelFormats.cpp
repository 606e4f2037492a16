#include "PixelFormats.h"

#include <cstddef>

void PackSourceRGBA(const RenderContext* ctx, float* dst, int pitch) {
  for (int y = 0; y < ctx->height_px; ++y) {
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
