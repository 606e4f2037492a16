#include "PixelFormats.h"

#include <cstddef>

namespace {

// put(x, pixel) for every x from 0 to width - 1 of row y: the input pixel there as
// SamplePixelFormat reads it, transparent black where the input has none. The format and
// the input's extent are settled once a row, not tested again for every pixel.
template <uint32_t kFormat, typename Put>
void ForSourceRowOf(const RenderContext* ctx, int y, int width, Put put) {
  const PF_LayerDef* in = ctx->input;
  int x = 0;
  if (in != nullptr && in->data != nullptr && y < in->height) {
    const int bpp = BytesPerPixel(kFormat);
    const int covered = in->width < width ? in->width : width;
    const uint8_t* px = WorldPixel(in, 0, y, bpp);
    for (; x < covered; ++x, px += bpp) put(x, ReadPixel(kFormat, px));
  }
  for (; x < width; ++x) put(x, VHSPixel{0.0f, 0.0f, 0.0f, 0.0f});
}

template <typename Put>
void ForSourceRow(const RenderContext* ctx, int y, int width, Put put) {
  switch (CanonicalPixelFormat(ctx->pixel_format)) {
    case kPixelFormatARGB16:
      return ForSourceRowOf<kPixelFormatARGB16>(ctx, y, width, put);
    case kPixelFormatARGBFloat:
      return ForSourceRowOf<kPixelFormatARGBFloat>(ctx, y, width, put);
    case kPixelFormatBGRA8:
      return ForSourceRowOf<kPixelFormatBGRA8>(ctx, y, width, put);
    default:
      return ForSourceRowOf<kPixelFormatARGB8>(ctx, y, width, put);
  }
}

}  // namespace

void PackSourceRGBA(const RenderContext* ctx, float* dst, int pitch) {
  for (int y = 0; y < ctx->height_px; ++y) {
    float* row = dst + static_cast<std::ptrdiff_t>(y) * pitch * 4;
    ForSourceRow(ctx, y, ctx->width_px, [row](int x, const VHSPixel& px) {
      float* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      p[0] = px.red;
      p[1] = px.green;
      p[2] = px.blue;
      p[3] = px.alpha;
    });
  }
}

void PackSourcePlanes(const RenderContext* ctx, int first_row, int end_row) {
  const int width = ctx->source_width;
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(ctx->source_height);
  for (int y = first_row; y < end_row; ++y) {
    float* p = ctx->source_planes + static_cast<size_t>(y) * static_cast<size_t>(width);
    ForSourceRow(ctx, y, width, [p, plane](int x, const VHSPixel& px) {
      p[x] = px.red;
      p[plane + x] = px.green;
      p[2 * plane + x] = px.blue;
    });
  }
}
