// Worlds as the hosts hand them to the effect: After Effects 8-bit, 16-bit and float
// ARGB, the editing host's 8-bit BGRA, and the hosts' GPU BGRA float and half-float
// frames, in host memory or in a buffer of a GPU device. Rows are padded, as hosts pad them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "HostGPUDevice.h"
#include "HostSDK.h"
#include "PngIO.h"

class HostWorld {
 public:
  // format: a PF_PixelFormat / PrPixelFormat code of the six above. GPU frames round
  // the padding up to whole pixels.
  HostWorld(int width, int height, uint32_t format, int padding_bytes = 12);
  // A GPU BGRA float (or, with the editing host's 16f format, half-float) world in a
  // buffer of the device (which must outlive it). Its pixel
  // bytes here are the host's copy: Upload and Download move them to and from the
  // device; the world's data pointer is null, as the effect reaches the pixels only
  // through the device buffer. Check ok(): the device may refuse the buffer.
  HostWorld(int width, int height, HostGPUDevice* device, int padding_bytes = 12,
            uint32_t format = PF_PixelFormat_GPU_BGRA128);
  ~HostWorld();
  HostWorld(const HostWorld&) = delete;
  HostWorld& operator=(const HostWorld&) = delete;

  // The picture in a world of the format: 8-bit pictures as they are, 16-bit ones scaled
  // to 0..32768 (or 0..255) with rounding, float as value / 255 or / 65535 (rounded to
  // the nearest half in half-float worlds).
  static void FromImage(const RgbaImage& image, HostWorld* world);
  // The world as a picture: 8-bit worlds as 8-bit, the others as 16-bit with rounding,
  // float clamped to [0, 1].
  RgbaImage ToImage() const;

  PF_LayerDef* world() { return &world_; }
  const PF_LayerDef* world() const { return &world_; }
  uint32_t format() const { return format_; }
  int width() const { return world_.width; }
  int height() const { return world_.height; }
  int bytes_per_pixel() const { return bytes_per_pixel_; }
  uint8_t* Pixel(int x, int y);
  const uint8_t* Pixel(int x, int y) const;

  // A world of the same format holding the pixels of rect (inside this world).
  std::unique_ptr<HostWorld> Crop(const PF_LRect& rect) const;

  // The pixel bytes of every row without the padding, for comparing frames.
  std::vector<uint8_t> PixelBytes() const;

  static int BytesPerPixelOf(uint32_t format);

  // Copies every pixel of one float world (float ARGB or GPU BGRA float) into another of
  // the same size, in the other's channel order, bit for bit. False for other formats or
  // sizes.
  static bool CopyFloatPixels(const HostWorld& from, HostWorld* to);

  HostGPUDevice* device() const { return device_; }
  void* device_buffer() const { return device_buffer_; }
  bool ok() const { return device_ == nullptr || device_buffer_ != nullptr; }
  bool Upload();
  bool Download();

 private:
  std::vector<uint8_t> bytes_;
  PF_LayerDef world_{};
  uint32_t format_;
  int bytes_per_pixel_;
  HostGPUDevice* device_ = nullptr;
  void* device_buffer_ = nullptr;
};
