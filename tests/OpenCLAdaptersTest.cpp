// The host-frame adapters of kTapeloomPrOpenCLSource on PoCL: channel order, row
// strides, half conversion and rounding, and what lies outside the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TapeloomOpenCLSource.h"
#include "support/OpenCLSession.h"

namespace {

// The value of a half's bit pattern, computed on the host.
float HalfToFloat(uint16_t h) {
  const int sign = (h >> 15) ? -1 : 1;
  const int exponent = (h >> 10) & 0x1F;
  const int mantissa = h & 0x3FF;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

// The output frame holds the input's pixels, and its row padding keeps the fill the
// output buffer started with (0xAB): the store writes nothing outside the pixels.
void ExpectSamePixelsAndUntouchedPadding(const std::vector<uint8_t>& input,
                                         const std::vector<uint8_t>& output, int width,
                                         int height, int row_bytes, int bpp) {
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * row_bytes;
    for (int b = 0; b < row_bytes; ++b) {
      if (b < width * bpp) {
        ASSERT_EQ(input[row + b], output[row + b]) << "row " << y << " byte " << b;
      } else {
        ASSERT_EQ(0xAB, output[row + b]) << "row " << y << " padding byte " << b;
      }
    }
  }
}

class Adapters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new OpenCLSession();
    if (!session_->ok()) return;
    std::string log;
    // Built as the renderers build it.
    program_ = session_->Build(kTapeloomPrOpenCLSource, "-cl-fast-relaxed-math", &log);
    build_log_ = log;
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session_->ok()) << "no OpenCL device";
    ASSERT_NE(nullptr, program_) << build_log_;
  }

  // Runs load then store over a host frame; the global size is rounded up to 16, so the
  // kernels must leave everything beyond the frame alone.
  struct Trip {
    std::vector<float> rgba;
    std::vector<uint8_t> output;
  };
  Trip RoundTrip(const std::vector<uint8_t>& input, int width, int height, int row_bytes,
                 int is_half, const std::vector<float>* replace_rgba = nullptr) {
    cl_kernel load = session_->Kernel(program_, "tapeloom_pr_load");
    cl_kernel store = session_->Kernel(program_, "tapeloom_pr_store");
    const size_t rgba_bytes = static_cast<size_t>(width) * height * 16;
    const std::vector<float> poison(rgba_bytes / 4 + 64, -7.0f);
    cl_mem in = session_->Buffer(input.size(), input.data());
    cl_mem rgba = session_->Buffer(rgba_bytes + 256, poison.data());
    const std::vector<uint8_t> fill(input.size(), 0xAB);
    cl_mem out = session_->Buffer(input.size(), fill.data());
    const size_t gx = (width + 15) / 16 * 16 + 16;
    const size_t gy = (height + 15) / 16 * 16;
    EXPECT_TRUE(SetOpenCLKernelArgs(load, in, rgba, width, height, row_bytes, is_half));
    EXPECT_TRUE(session_->Run(load, gx, gy));
    Trip trip;
    const std::vector<uint8_t> raw = session_->Read(rgba, rgba_bytes + 256);
    trip.rgba.resize(raw.size() / 4);
    std::memcpy(trip.rgba.data(), raw.data(), raw.size());
    if (replace_rgba != nullptr) {
      clEnqueueWriteBuffer(session_->queue(), rgba, CL_TRUE, 0, replace_rgba->size() * 4,
                           replace_rgba->data(), 0, nullptr, nullptr);
    }
    EXPECT_TRUE(SetOpenCLKernelArgs(store, rgba, out, width, height, row_bytes, is_half));
    EXPECT_TRUE(session_->Run(store, gx, gy));
    trip.output = session_->Read(out, input.size());
    return trip;
  }

  static OpenCLSession* session_;
  static cl_program program_;
  static std::string build_log_;
};

OpenCLSession* Adapters::session_ = nullptr;
cl_program Adapters::program_ = nullptr;
std::string Adapters::build_log_;

// Every half pattern but the signalling NaNs (which any conversion quiets) goes in as
// blue, green, red, alpha and comes back bit for bit; the packed image holds the exact
// values in red, green, blue, alpha order; row padding is neither read nor written.
TEST_F(Adapters, HalfFrameRoundTripIsExact) {
  std::vector<uint16_t> patterns;
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const bool signalling_nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0 && !(h & 0x200);
    if (!signalling_nan) patterns.push_back(static_cast<uint16_t>(h));
  }
  while (patterns.size() % 4 != 0) patterns.push_back(0x3C00);
  const int width = 97;
  const int pixels = static_cast<int>(patterns.size() / 4);
  const int height = (pixels + width - 1) / width;
  const int row_bytes = width * 8 + 24;
  std::vector<uint8_t> input(static_cast<size_t>(row_bytes) * height, 0x5A);
  for (int i = 0; i < pixels; ++i) {
    std::memcpy(&input[static_cast<size_t>(i / width) * row_bytes + (i % width) * 8], &patterns[i * 4], 8);
  }
  const Trip trip = RoundTrip(input, width, height, row_bytes, 1);
  ExpectSamePixelsAndUntouchedPadding(input, trip.output, width, height, row_bytes, 8);

  for (int i = 0; i < width * height; ++i) {
    uint16_t bgra[4];
    std::memcpy(bgra, &input[static_cast<size_t>(i / width) * row_bytes + (i % width) * 8], 8);
    const uint16_t rgba_bits[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
    for (int c = 0; c < 4; ++c) {
      const float expected = HalfToFloat(rgba_bits[c]);
      const float got = trip.rgba[static_cast<size_t>(i) * 4 + c];
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << i;
      } else {
        ASSERT_EQ(expected, got) << "pixel " << i << " channel " << c << " half " << rgba_bits[c];
        ASSERT_EQ(std::signbit(expected), std::signbit(got)) << i;
      }
    }
  }
  // Nothing written beyond the packed frame.
  EXPECT_EQ(-7.0f, trip.rgba[static_cast<size_t>(width) * height * 4]);
}

TEST_F(Adapters, FloatFrameReordersAndKeepsTheStride) {
  const int width = 5, height = 3, row_bytes = width * 16 + 32;
  std::vector<uint8_t> input(static_cast<size_t>(row_bytes) * height, 0x5A);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float bgra[4] = {0.25f * x, -1.5f * y, 1e30f, 0.5f + x + 10.0f * y};
      std::memcpy(&input[static_cast<size_t>(y) * row_bytes + x * 16], bgra, 16);
    }
  }
  const Trip trip = RoundTrip(input, width, height, row_bytes, 0);
  ExpectSamePixelsAndUntouchedPadding(input, trip.output, width, height, row_bytes, 16);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float* p = &trip.rgba[static_cast<size_t>(y * width + x) * 4];
      EXPECT_EQ(1e30f, p[0]);
      EXPECT_EQ(-1.5f * y, p[1]);
      EXPECT_EQ(0.25f * x, p[2]);
      EXPECT_EQ(0.5f + x + 10.0f * y, p[3]);
    }
  }
}

// Floats between two halves are stored rounded to the nearest, ties to the even one.
TEST_F(Adapters, HalfStoreRoundsToNearestEven) {
  struct Case {
    float value;
    uint16_t half;
  };
  const Case cases[] = {
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},         // tie: down to the even 1.0
      {1.0f + 3 * std::ldexp(1.0f, -11), 0x3C02},     // tie: up to the even mantissa 2
      {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},  // above the tie
      {-(1.0f + 3 * std::ldexp(1.0f, -11)), 0xBC02},
      {65519.0f, 0x7BFF},                             // below the tie with infinity
      {65520.0f, 0x7C00},                             // the tie rounds to infinity
      {std::ldexp(1.0f, -25), 0x0000},                // half the smallest subnormal: to 0
      {3 * std::ldexp(1.0f, -25), 0x0002},            // tie between subnormals 1 and 2
      {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0x0400},  // tie into the normals
      {0.1f, 0x2E66},
  };
  const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
  const int width = n, height = 1, row_bytes = width * 8;
  std::vector<float> rgba(static_cast<size_t>(width) * 4);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = cases[i].value;
  }
  const std::vector<uint8_t> input(static_cast<size_t>(row_bytes) * height, 0);
  const Trip trip = RoundTrip(input, width, height, row_bytes, 1, &rgba);
  for (int i = 0; i < n; ++i) {
    uint16_t stored[4];
    std::memcpy(stored, &trip.output[static_cast<size_t>(i) * 8], 8);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(cases[i].half, stored[c]) << std::hexfloat << cases[i].value;
    }
  }
}

}  // namespace
