// The four host pixel formats: how a pixel is read and how a finished value is stored.
// One store rule serves the finish passes, the pass-through copy and the GPU bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RenderContext.h"

enum TapeloomPixelFormat : uint32_t {
  kPixelFormatARGB8 = 0x62677261,   // After Effects 8-bit
  kPixelFormatARGB16 = 0x36316561,  // After Effects 16-bit, 0..32768
  kPixelFormatARGBFloat = 0x32336561,
  kPixelFormatBGRA8 = 0x61726762,   // editing host 8-bit
};

// Any code other than the four is read and written as After Effects 8-bit.
inline uint32_t CanonicalPixelFormat(uint32_t code) {
  switch (code) {
    case kPixelFormatARGB16:
    case kPixelFormatARGBFloat:
    case kPixelFormatBGRA8:
      return code;
    default:
      return kPixelFormatARGB8;
  }
}

inline int BytesPerPixel(uint32_t code) {
  switch (CanonicalPixelFormat(code)) {
    case kPixelFormatARGB16:
      return 8;
    case kPixelFormatARGBFloat:
      return 16;
    default:
      return 4;
  }
}

// The integer store rule: below 0 and NaN store 0, otherwise min(v, 1) * scale,
// truncated toward zero (0.999 stores 254, +inf stores the scale).
inline uint32_t StoreUnit(float v, float scale) {
  if (!(v > 0.0f)) return 0;
  const float clamped = v < 1.0f ? v : 1.0f;
  return static_cast<uint32_t>(clamped * scale);
}

// byte / 255 as the single-precision division gives it, for every byte: the table is
// folded at compile time with the same rounding, so a lookup equals the division.
struct UnitOfByteTable {
  float value[256];
  constexpr UnitOfByteTable() : value() {
    for (int b = 0; b < 256; ++b) value[b] = static_cast<float>(b) / 255.0f;
  }
};
inline constexpr UnitOfByteTable kUnitOfByte{};

inline VHSPixel ReadPixel(uint32_t canonical_format, const uint8_t* px) {
  switch (canonical_format) {
    case kPixelFormatARGB16: {
      uint16_t w[4];
      std::memcpy(w, px, sizeof w);
      const float k = 1.0f / 32768.0f;  // exact: 2^-15
      return {w[1] * k, w[2] * k, w[3] * k, w[0] * k};
    }
    case kPixelFormatARGBFloat: {
      float f[4];
      std::memcpy(f, px, sizeof f);
      return {f[1], f[2], f[3], f[0]};
    }
    case kPixelFormatBGRA8:
      return {kUnitOfByte.value[px[2]], kUnitOfByte.value[px[1]], kUnitOfByte.value[px[0]],
              kUnitOfByte.value[px[3]]};
    default:
      return {kUnitOfByte.value[px[1]], kUnitOfByte.value[px[2]], kUnitOfByte.value[px[3]],
              kUnitOfByte.value[px[0]]};
  }
}

inline void StorePixel(uint32_t canonical_format, uint8_t* px, VHSPixel p) {
  switch (canonical_format) {
    case kPixelFormatARGB16: {
      const uint16_t w[4] = {static_cast<uint16_t>(StoreUnit(p.alpha, 32768.0f)),
                             static_cast<uint16_t>(StoreUnit(p.red, 32768.0f)),
                             static_cast<uint16_t>(StoreUnit(p.green, 32768.0f)),
                             static_cast<uint16_t>(StoreUnit(p.blue, 32768.0f))};
      std::memcpy(px, w, sizeof w);
      return;
    }
    case kPixelFormatARGBFloat: {
      const float f[4] = {p.alpha, p.red, p.green, p.blue};
      std::memcpy(px, f, sizeof f);
      return;
    }
    case kPixelFormatBGRA8:
      px[0] = static_cast<uint8_t>(StoreUnit(p.blue, 255.0f));
      px[1] = static_cast<uint8_t>(StoreUnit(p.green, 255.0f));
      px[2] = static_cast<uint8_t>(StoreUnit(p.red, 255.0f));
      px[3] = static_cast<uint8_t>(StoreUnit(p.alpha, 255.0f));
      return;
    default:
      px[0] = static_cast<uint8_t>(StoreUnit(p.alpha, 255.0f));
      px[1] = static_cast<uint8_t>(StoreUnit(p.red, 255.0f));
      px[2] = static_cast<uint8_t>(StoreUnit(p.green, 255.0f));
      px[3] = static_cast<uint8_t>(StoreUnit(p.blue, 255.0f));
      return;
  }
}

// Address of pixel (x, y) of a world whose format has bpp bytes a pixel.
inline uint8_t* WorldPixel(const PF_LayerDef* world, int x, int y, int bpp) {
  return static_cast<uint8_t*>(world->data) +
         static_cast<std::ptrdiff_t>(y) * world->rowbytes +
         static_cast<std::ptrdiff_t>(x) * bpp;
}

// The input pixel at whole-pixel (x, y); transparent black where the input has none.
// Inline: the encode reads the source hundreds of times a pixel.
inline VHSPixel SamplePixelFormat(const RenderContext* ctx, int x, int y) {
  const PF_LayerDef* in = ctx->input;
  if (in == nullptr || in->data == nullptr || x < 0 || y < 0 || x >= in->width ||
      y >= in->height) {
    return {0.0f, 0.0f, 0.0f, 0.0f};
  }
  const uint32_t fmt = CanonicalPixelFormat(ctx->pixel_format);
  return ReadPixel(fmt, WorldPixel(in, x, y, BytesPerPixel(fmt)));
}

// The input read at every whole-pixel position of the output grid, as packed RGBA floats:
// pixel (x, y) at dst[(y * pitch + x) * 4], transparent black where the input has none.
// The host-memory GPU upload and the tests that feed GPU programs share it.
void PackSourceRGBA(const RenderContext* ctx, float* dst, int pitch);
// Rows [first_row, end_row) of the same read into the context's source planes, red, green
// and blue planes of source_width * source_height floats each (the processor's batch
// passes read these).
void PackSourcePlanes(const RenderContext* ctx, int first_row, int end_row);
