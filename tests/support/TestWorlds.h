// Small host worlds for tests: any of the four pixel formats, with padded rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "HostSDK.h"
#include "PixelFormats.h"
#include "RenderContext.h"
#include "TapeloomInfo.h"

struct TestWorld {
  std::vector<uint8_t> bytes;
  PF_LayerDef world{};
  uint32_t format = kPixelFormatARGB8;

  TestWorld(int width, int height, uint32_t fmt, int padding_bytes = 12) : format(fmt) {
    const int bpp = BytesPerPixel(fmt);
    world.width = width;
    world.height = height;
    world.rowbytes = width * bpp + padding_bytes;
    bytes.assign(static_cast<size_t>(world.rowbytes) * (height > 0 ? height : 0) + 1, 0xCD);
    world.data = bytes.data();
    world.world_flags = fmt == kPixelFormatARGB16 ? PF_WorldFlag_DEEP : 0;
  }

  uint8_t* At(int x, int y) { return WorldPixel(&world, x, y, BytesPerPixel(format)); }
  VHSPixel Get(int x, int y) { return ReadPixel(CanonicalPixelFormat(format), At(x, y)); }
  void Set(int x, int y, VHSPixel p) { StorePixel(CanonicalPixelFormat(format), At(x, y), p); }

  // The pixels row by row, as the roads that take a picture want it.
  std::vector<VHSPixel> Pixels() {
    std::vector<VHSPixel> picture;
    picture.reserve(static_cast<size_t>(world.width) * static_cast<size_t>(world.height));
    for (int y = 0; y < world.height; ++y) {
      for (int x = 0; x < world.width; ++x) picture.push_back(Get(x, y));
    }
    return picture;
  }

  // A deterministic picture: colour ramps with a little structure and varied alpha.
  void FillPattern() {
    for (int y = 0; y < world.height; ++y) {
      for (int x = 0; x < world.width; ++x) {
        const float u = (x + 0.5f) / world.width;
        const float v = (y + 0.5f) / world.height;
        Set(x, y, VHSPixel{u, v, ((x / 3 + y / 2) % 2) ? 0.8f : 0.2f, 1.0f - 0.5f * u * v});
      }
    }
  }
};

// A context as the render commands fill it, for an output world and an optional input.
inline RenderContext MakeContext(const TapeloomInfo& info, PF_LayerDef* input, PF_LayerDef* output,
                                 uint32_t pixel_format, float time = 0.0f) {
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = info;
  ctx.input = input;
  ctx.output = output;
  ctx.pixel_format = pixel_format;
  ctx.time = time;
  ctx.downsample_x = ctx.downsample_y = 1.0f;
  ctx.render_scale_avg = 1.0f;
  ctx.high_quality = true;
  ctx.width = static_cast<float>(output->width);
  ctx.height = static_cast<float>(output->height);
  ctx.inv_width = ctx.width > 0.0f ? 1.0f / ctx.width : 1.0f;
  ctx.inv_height = ctx.height > 0.0f ? 1.0f / ctx.height : 1.0f;
  ctx.width_px = output->width;
  ctx.height_px = output->height;
  return ctx;
}
