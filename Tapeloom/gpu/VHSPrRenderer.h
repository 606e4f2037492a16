// The renderer interface shared by every GPU path that renders on memory the host owns,
// and its plain records.
#pragma once

#include <cstdint>

#include "TapeloomUniforms.h"

// The host's GPU objects and memory allocator handed to a renderer; owns nothing.
struct VHSPrDevice {
  void* context;
  void* device;
  void* queue;
  void* owner;  // first argument of each callback
  void* (*allocDevice)(void* owner, uint64_t bytes);
  void (*freeDevice)(void* owner, void* handle);
  void* (*allocHost)(void* owner, uint64_t bytes);
  void (*freeHost)(void* owner, void* pointer);
};

// One frame's host buffers: rows of blue, green, red, alpha; 16-bit halves when isHalf
// is non-zero, else 32-bit floats.
struct VHSPrFrame {
  void* input;
  void* output;
  int32_t width;
  int32_t height;
  int32_t inputRowBytes;
  int32_t outputRowBytes;
  int32_t isHalf;
};

class VHSPrRenderer {
 public:
  virtual ~VHSPrRenderer() = default;
  // True when the frame's GPU work was issued without error.
  virtual bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) = 0;
};
