// A 64x36 pair of editing-host frames on one device, in host memory, with padded rows of
// different lengths.
#pragma once

#include <cstdint>
#include <vector>

#include "PremiereGPUHost.h"

struct Frames {
  explicit Frames(PrPixelFormat format = PrPixelFormat_GPU_BGRA_4444_32f,
                  csSDK_uint32 device = 0) {
    const int bpp = format == PrPixelFormat_GPU_BGRA_4444_16f ? 8 : 16;
    for (PPix* p : {&in, &out}) {
      p->format = format;
      p->bounds = PPixBounds(0, 0, 36, 64);
      p->device_index = device;
    }
    in.row_bytes = 64 * bpp + bpp;
    out.row_bytes = 64 * bpp + 2 * bpp;
    in_buffer.resize(static_cast<size_t>(in.row_bytes) * 36);
    out_buffer.resize(static_cast<size_t>(out.row_bytes) * 36);
    in.data = in_buffer.data();
    out.data = out_buffer.data();
  }
  std::vector<uint8_t> in_buffer;
  std::vector<uint8_t> out_buffer;
  PPix in;
  PPix out;
};
