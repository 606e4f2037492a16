// The renderer interface shared by every GPU path that renders on memory the host owns,
// and its plain records.
#pragma once

#include <cstdint>
#include <memory>

#include "TapeloomUniforms.h"

// The host's GPU objects and memory allocator handed to a renderer; owns nothing. It is
// copied by value into every renderer and every memory block.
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

// The frame rule every renderer applies before touching a frame: both buffers present,
// sizes and pitches that address whole pixels, and no buffer or packed float copy of
// the frame reaching 4 GiB.
bool IsValidFrame(const VHSPrFrame& frame);

// A block of GPU memory a renderer keeps between frames, allocated and freed through the
// callbacks of its own device copy. The handle is null exactly when the size is 0.
class VHSPrMemory {
 public:
  explicit VHSPrMemory(const VHSPrDevice& device) : device_(device) {}
  ~VHSPrMemory();
  VHSPrMemory(const VHSPrMemory&) = delete;
  VHSPrMemory& operator=(const VHSPrMemory&) = delete;

  // Makes the block exactly `bytes` long. A held block of another size is freed first,
  // never grown or kept larger; false, with no block held, when the new one can't be had.
  bool Resize(uint64_t bytes);

  void* handle() const { return handle_; }
  uint64_t size() const { return size_; }

 private:
  const VHSPrDevice device_;
  void* handle_ = nullptr;
  uint64_t size_ = 0;
};

class VHSPrRenderer {
 public:
  virtual ~VHSPrRenderer() = default;
  // True when the frame's GPU work was issued without error; false when the frame is
  // refused or a GPU call fails (the output is then unspecified). Standard exceptions
  // may pass out; every caller catches them.
  virtual bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) = 0;
};

// One factory per renderer. Null when the device lacks a field the renderer needs or a
// set-up step fails; nothing is left allocated then and no exception passes out.
std::unique_ptr<VHSPrRenderer> VHSPrCreateOpenCL(const VHSPrDevice& device);
std::unique_ptr<VHSPrRenderer> VHSPrCreateMetal(const VHSPrDevice& device);
std::unique_ptr<VHSPrRenderer> VHSPrCreateDX12(const VHSPrDevice& device);
