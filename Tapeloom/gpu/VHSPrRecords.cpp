// The frame rule and the renderers' memory blocks.
#include "VHSPrRenderer.h"

namespace {

constexpr int64_t kMaxFrameSide = 1048560;               // 0xFFFF0
constexpr int64_t kMaxBufferBytes = 4294967295;          // a host buffer stays below 4 GiB
constexpr int64_t kMaxFramePixels = int64_t{1} << 28;    // a packed float4 copy too

bool ValidPitch(int64_t row_bytes, int64_t width, int64_t height, int64_t bpp) {
  return row_bytes >= 1 && row_bytes >= width * bpp && row_bytes % bpp == 0 &&
         row_bytes * height <= kMaxBufferBytes;
}

}  // namespace

bool IsValidFrame(const VHSPrFrame& frame) {
  if (frame.input == nullptr || frame.output == nullptr) return false;
  const int64_t width = frame.width;
  const int64_t height = frame.height;
  if (width < 1 || width > kMaxFrameSide || height < 1 || height > kMaxFrameSide) return false;
  const int64_t bpp = frame.isHalf != 0 ? 8 : 16;
  return ValidPitch(frame.inputRowBytes, width, height, bpp) &&
         ValidPitch(frame.outputRowBytes, width, height, bpp) && width * height < kMaxFramePixels;
}

VHSPrMemory::~VHSPrMemory() {
  if (handle_ != nullptr && device_.freeDevice != nullptr) device_.freeDevice(device_.owner, handle_);
}

bool VHSPrMemory::Resize(uint64_t bytes) {
  if (handle_ != nullptr && size_ == bytes) return true;
  if (handle_ != nullptr) device_.freeDevice(device_.owner, handle_);
  handle_ = nullptr;
  size_ = 0;
  if (device_.allocDevice == nullptr || device_.freeDevice == nullptr) return false;
  // An allocator may hand out a handle for zero bytes; holding it would break the rule
  // that a block has a size exactly when it has a handle.
  if (bytes == 0) return false;
  handle_ = device_.allocDevice(device_.owner, bytes);
  if (handle_ == nullptr) return false;
  size_ = bytes;
  return true;
}
