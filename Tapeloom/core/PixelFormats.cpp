#include "PixelFormats.h"

void StoreOutputPixel(const RenderContext* ctx, int x, int y, VHSPixel p) {
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  StorePixel(fmt, WorldPixel(ctx->output, x, y, BytesPerPixel(fmt)), p);
}
