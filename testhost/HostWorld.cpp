/*
 * Holds a frame as a padded byte buffer shaped like a PF_EffectWorld and converts it to and from
 * an RGBA picture of 8 or 16 bits. Each pixel format fixes the bytes per pixel and where red,
 * green, blue and alpha sit, and the conversions go through Layout and Scale. A GPU world keeps
 * world_.data null and a device buffer the size of its bytes_, which Upload and Download copy
 * wholly to and from the device; everything else reads and writes bytes_.
 */
#include "HostWorld.h"

#include <cmath>
#include <cstring>

#include "HalfFloat.h"

namespace {

// Channel order of each format, as positions of red, green, blue and alpha.
struct Layout {
  int r, g, b, a;
};

Layout LayoutOf(uint32_t format) {
  if (format == PrPixelFormat_BGRA_4444_8u || format == PF_PixelFormat_GPU_BGRA128 ||
      format == PrPixelFormat_GPU_BGRA_4444_16f) {
    // BGRA puts blue first, so red is channel index 2; every other format is taken as ARGB with
    // alpha first.
    return {2, 1, 0, 3};
  }
  return {1, 2, 3, 0};
}

// A float channel as a 16-bit picture value, clamped to [0, 1]; NaN gives 0.
uint16_t FloatTo16(float v) {
  // NaN fails both comparisons and becomes 0; 0.5 gives lround(32767.5) = 32768.
  const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<uint16_t>(std::lround(clamped * 65535.0f));
}

uint32_t Scale(uint32_t v, uint32_t from_max, uint32_t to_max) {
  // Rounds to nearest by adding half the divisor: Scale(255, 255, 32768) = 32768.
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * to_max + from_max / 2) / from_max);
}

}  // namespace

int HostWorld::BytesPerPixelOf(uint32_t format) {
  switch (format) {
    case PF_PixelFormat_ARGB64:
    case PrPixelFormat_GPU_BGRA_4444_16f:
      return 8;
    case PF_PixelFormat_ARGB128:
    case PF_PixelFormat_GPU_BGRA128:
      return 16;
    default:
      // Every other format, the 8-bit ones included, counts as 4 bytes.
      return 4;
  }
}

HostWorld::HostWorld(int width, int height, uint32_t format, int padding_bytes)
    : format_(format), bytes_per_pixel_(BytesPerPixelOf(format)) {
  // GPU frames keep their rows a whole number of pixels apart, as the device buffers of
  // a host do.
  if (format == PF_PixelFormat_GPU_BGRA128 || format == PrPixelFormat_GPU_BGRA_4444_16f) {
    // Rounds the padding up to whole pixels: 5 bytes with 16-byte pixels becomes 16, so a width of
    // 10 gives rowbytes 176.
    padding_bytes = (padding_bytes + bytes_per_pixel_ - 1) / bytes_per_pixel_ * bytes_per_pixel_;
  }
  world_.width = width;
  world_.height = height;
  world_.rowbytes = width * bytes_per_pixel_ + padding_bytes;
  world_.world_flags = PF_WorldFlag_WRITEABLE | (format == PF_PixelFormat_ARGB64 ? PF_WorldFlag_DEEP : 0);
  world_.extent_hint = PF_LRect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
  // Filled with a pattern no render leaves behind, so that an unwritten pixel shows.
  bytes_.assign(static_cast<size_t>(world_.rowbytes) * static_cast<size_t>(height), 0xCD);
  world_.data = bytes_.data();
}

HostWorld::HostWorld(int width, int height, HostGPUDevice* device, int padding_bytes,
                     uint32_t format)
    : HostWorld(width, height, format, padding_bytes) {
  device_ = device;
  // The effect sees no host pointer; bytes_ stays as the host side of Upload and Download. A null
  // buffer makes both return false.
  world_.data = nullptr;
  if (device_ != nullptr) device_buffer_ = device_->NewBuffer(bytes_.size());
}

HostWorld::~HostWorld() {
  if (device_ != nullptr) device_->DeleteBuffer(device_buffer_);
}

bool HostWorld::Upload() {
  return device_buffer_ != nullptr && device_->Write(device_buffer_, 0, bytes_.data(), bytes_.size());
}

bool HostWorld::Download() {
  return device_buffer_ != nullptr && device_->Read(device_buffer_, 0, bytes_.data(), bytes_.size());
}

bool HostWorld::CopyFloatPixels(const HostWorld& from, HostWorld* to) {
  // Only between two float worlds of the same size; each channel's four bytes are moved unchanged,
  // so ARGB128 and GPU_BGRA128 convert into each other. Pixel honours each side's own rowbytes.
  if (from.bytes_per_pixel_ != 16 || to->bytes_per_pixel_ != 16 || from.width() != to->width() ||
      from.height() != to->height()) {
    return false;
  }
  const Layout a = LayoutOf(from.format_);
  const Layout b = LayoutOf(to->format_);
  const int src_at[4] = {a.r, a.g, a.b, a.a};
  const int dst_at[4] = {b.r, b.g, b.b, b.a};
  for (int y = 0; y < from.height(); ++y) {
    for (int x = 0; x < from.width(); ++x) {
      const uint8_t* src = from.Pixel(x, y);
      uint8_t* dst = to->Pixel(x, y);
      for (int c = 0; c < 4; ++c) std::memcpy(dst + 4 * dst_at[c], src + 4 * src_at[c], 4);
    }
  }
  return true;
}

// No bounds check: x and y must lie inside the world.
uint8_t* HostWorld::Pixel(int x, int y) {
  return bytes_.data() + static_cast<size_t>(y) * world_.rowbytes +
         static_cast<size_t>(x) * bytes_per_pixel_;
}

const uint8_t* HostWorld::Pixel(int x, int y) const {
  return bytes_.data() + static_cast<size_t>(y) * world_.rowbytes +
         static_cast<size_t>(x) * bytes_per_pixel_;
}

std::vector<uint8_t> HostWorld::PixelBytes() const {
  std::vector<uint8_t> out;
  // Drops the row padding: the result is width * bytes per pixel * height bytes.
  const size_t row = static_cast<size_t>(world_.width) * bytes_per_pixel_;
  out.reserve(row * world_.height);
  for (int y = 0; y < world_.height; ++y) {
    const uint8_t* p = Pixel(0, y);
    out.insert(out.end(), p, p + row);
  }
  return out;
}

void HostWorld::FromImage(const RgbaImage& image, HostWorld* world) {
  const Layout l = LayoutOf(world->format_);
  const uint32_t image_max = image.bit_depth == 16 ? 65535 : 255;
  const int channel_at[4] = {l.r, l.g, l.b, l.a};  // RGBA order of the picture
  // Only the overlap of picture and world is written; the rest keeps what it held, such as the
  // 0xCD fill of a new world.
  for (int y = 0; y < world->height() && y < image.height; ++y) {
    for (int x = 0; x < world->width() && x < image.width; ++x) {
      const uint16_t* src = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      uint8_t* dst = world->Pixel(x, y);
      for (int c = 0; c < 4; ++c) {
        switch (world->format_) {
          case PF_PixelFormat_ARGB64: {
            // Deep 16-bit channels run 0..32768, not 0..65535.
            const uint16_t v = static_cast<uint16_t>(Scale(src[c], image_max, 32768));
            std::memcpy(dst + 2 * channel_at[c], &v, 2);
            break;
          }
          case PF_PixelFormat_ARGB128:
          case PF_PixelFormat_GPU_BGRA128: {
            const float v = static_cast<float>(src[c]) / static_cast<float>(image_max);
            std::memcpy(dst + 4 * channel_at[c], &v, 4);
            break;
          }
          case PrPixelFormat_GPU_BGRA_4444_16f: {
            const uint16_t v =
                FloatToHalf(static_cast<float>(src[c]) / static_cast<float>(image_max));
            std::memcpy(dst + 2 * channel_at[c], &v, 2);
            break;
          }
          default:
            // An 8-bit picture passes unchanged, as Scale(v, 255, 255) is v.
            dst[channel_at[c]] = static_cast<uint8_t>(Scale(src[c], image_max, 255));
            break;
        }
      }
    }
  }
}

RgbaImage HostWorld::ToImage() const {
  RgbaImage image;
  image.width = world_.width;
  image.height = world_.height;
  // 4-byte formats give 8-bit pictures, all others 16-bit.
  image.bit_depth = bytes_per_pixel_ == 4 ? 8 : 16;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  const Layout l = LayoutOf(format_);
  const int channel_at[4] = {l.r, l.g, l.b, l.a};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* src = Pixel(x, y);
      uint16_t* dst = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      for (int c = 0; c < 4; ++c) {
        const bool half = format_ == PrPixelFormat_GPU_BGRA_4444_16f;
        switch (bytes_per_pixel_) {
          case 8: {
            uint16_t v;
            std::memcpy(&v, src + 2 * channel_at[c], 2);
            dst[c] = half ? FloatTo16(HalfToFloat(v))
                          : static_cast<uint16_t>(Scale(v < 32768 ? v : 32768, 32768, 65535));
            break;
          }
          case 16: {
            float v;
            std::memcpy(&v, src + 4 * channel_at[c], 4);
            dst[c] = FloatTo16(v);
            break;
          }
          default:
            // The byte is widened to 16 bits unchanged; bit_depth 8 tells the reader its range.
            dst[c] = src[channel_at[c]];
            break;
        }
      }
    }
  }
  return image;
}

std::unique_ptr<HostWorld> HostWorld::Crop(const PF_LRect& rect) const {
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  // rect must lie within this world. The crop has no device and is copied from bytes_, so a GPU
  // world shows what the last Download brought back.
  std::unique_ptr<HostWorld> crop(new HostWorld(width, height, format_));
  for (int y = 0; y < height; ++y) {
    std::memcpy(crop->Pixel(0, y), Pixel(rect.left, rect.top + y),
                static_cast<size_t>(width) * bytes_per_pixel_);
  }
  return crop;
}
