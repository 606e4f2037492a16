// A host's GPU frame on the session's device: input and output buffers of blue, green,
// red, alpha rows (floats or halves) with padded pitches, as a host hands them to a
// renderer. The padding of the input holds 0xEE and the output starts as 0xAB, so reads
// and writes outside the pixels show.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "HalfFloat.h"
#include "RenderContext.h"
#include "VHSPrRenderer.h"
#include "support/OpenCLSession.h"

constexpr uint8_t kHostOutputFill = 0xAB;

class OpenCLHostFrame {
 public:
  // `picture` is row-major RGBA; the pitches are the row's pixels plus the padding pixels.
  OpenCLHostFrame(OpenCLSession& session, const std::vector<VHSPixel>& picture, int width,
                  int height, bool half, int input_padding = 3, int output_padding = 5)
      : session_(session), width_(width), height_(height), half_(half) {
    const int bpp = half ? 8 : 16;
    input_row_bytes_ = (width + input_padding) * bpp;
    output_row_bytes_ = (width + output_padding) * bpp;
    std::vector<uint8_t> input(static_cast<size_t>(input_row_bytes_) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const VHSPixel& p = picture[static_cast<size_t>(y) * width + x];
        const float bgra[4] = {p.blue, p.green, p.red, p.alpha};
        uint8_t* at = &input[static_cast<size_t>(y) * input_row_bytes_ + static_cast<size_t>(x) * bpp];
        for (int c = 0; c < 4; ++c) {
          if (half) {
            const uint16_t h = FloatToHalf(bgra[c]);
            std::memcpy(at + c * 2, &h, 2);
          } else {
            std::memcpy(at + c * 4, &bgra[c], 4);
          }
        }
      }
    }
    input_ = session.Buffer(input.size(), input.data());
    const std::vector<uint8_t> output(static_cast<size_t>(output_row_bytes_) * height, kHostOutputFill);
    output_ = session.Buffer(output.size(), output.data());
  }

  VHSPrFrame frame() const {
    return VHSPrFrame{input_,           output_,           width_, height_,
                      input_row_bytes_, output_row_bytes_, half_ ? 1 : 0};
  }

  // The picture as the renderer sees it: halves widened again.
  static std::vector<VHSPixel> AsLoaded(const std::vector<VHSPixel>& picture, bool half) {
    if (!half) return picture;
    std::vector<VHSPixel> out = picture;
    for (VHSPixel& p : out) {
      for (float* c : {&p.red, &p.green, &p.blue, &p.alpha}) *c = HalfToFloat(FloatToHalf(*c));
    }
    return out;
  }

  // The output as packed RGBA floats; *padding_kept tells whether every byte after the
  // pixels of each row still holds its first fill.
  std::vector<float> Output(bool* padding_kept = nullptr) {
    const std::vector<uint8_t> bytes =
        session_.Read(output_, static_cast<size_t>(output_row_bytes_) * height_);
    const int bpp = half_ ? 8 : 16;
    std::vector<float> rgba(static_cast<size_t>(width_) * height_ * 4);
    bool kept = true;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* row = &bytes[static_cast<size_t>(y) * output_row_bytes_];
      for (int x = 0; x < width_; ++x) {
        float bgra[4];
        for (int c = 0; c < 4; ++c) {
          if (half_) {
            uint16_t h;
            std::memcpy(&h, row + x * bpp + c * 2, 2);
            bgra[c] = HalfToFloat(h);
          } else {
            std::memcpy(&bgra[c], row + x * bpp + c * 4, 4);
          }
        }
        float* out = &rgba[(static_cast<size_t>(y) * width_ + x) * 4];
        out[0] = bgra[2];
        out[1] = bgra[1];
        out[2] = bgra[0];
        out[3] = bgra[3];
      }
      for (int b = width_ * bpp; b < output_row_bytes_; ++b) kept = kept && row[b] == kHostOutputFill;
    }
    if (padding_kept != nullptr) *padding_kept = kept;
    return rgba;
  }

 private:
  OpenCLSession& session_;
  int width_;
  int height_;
  bool half_;
  int input_row_bytes_ = 0;
  int output_row_bytes_ = 0;
  cl_mem input_ = nullptr;
  cl_mem output_ = nullptr;
};

// Packed RGBA floats of a picture, as the host-memory roads take them.
inline std::vector<float> PackedRGBA(const std::vector<VHSPixel>& picture) {
  std::vector<float> out;
  out.reserve(picture.size() * 4);
  for (const VHSPixel& p : picture) out.insert(out.end(), {p.red, p.green, p.blue, p.alpha});
  return out;
}
