#include "PixelFormats.h"

VHSPixel SamplePixelFormat(const RenderContext* ctx, int x, int y) {
  const PF_LayerDef* in = ctx->input;
  if (in == nullptr || in->data == nullptr || x < 0 || y < 0 || x >= in->width ||
      y >= in->height) {
    return {0.0f, 0.0f, 0.0f, 0.0f};
  }
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  return ReadPixel(fmt, WorldPixel(in, x, y, BytesPerPixel(fmt)));
}

void StoreOutputPixel(const RenderContext* ctx, int x, int y, VHSPixel p) {
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  StorePixel(fmt, WorldPixel(ctx->output, x, y, BytesPerPixel(fmt)), p);
}
