/*
 * Checks the pixel-format layer. It covers reading a pixel into a float VHSPixel and storing it
 * back, and StoreUnit's truncate-and-clamp rule for 8-bit and 16-bit channels. It also covers
 * channel order in memory for the float, ARGB8 and BGRA8 layouts, the fallback for unknown format
 * codes, and SamplePixelFormat's handling of coordinates outside the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PixelFormats.h"
#include "support/TestWorlds.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(StoreRule, EveryEightBitValueSurvivesReadAndStore) {
  for (uint32_t fmt : {kPixelFormatARGB8, kPixelFormatBGRA8}) {
    for (int b = 0; b < 256; ++b) {
      // 16-byte buffers: the format is a run-time value, and the compiler can't see that
      // only 4 bytes are touched.
      uint8_t px[16] = {static_cast<uint8_t>(b), static_cast<uint8_t>(255 - b),
                        static_cast<uint8_t>(b ^ 0x5A), static_cast<uint8_t>(b / 2)};
      uint8_t out[16] = {};
      // Reading and storing must give back the very same four bytes. The four channels differ, so
      // a swapped channel would break the round trip.
      StorePixel(fmt, out, ReadPixel(fmt, px));
      EXPECT_EQ(0, std::memcmp(px, out, 4)) << "value " << b << " format " << std::hex << fmt;
    }
  }
}

TEST(StoreRule, SixteenBitRangeEdges) {
  // 0..32768 round-trips; above 32768 comes back as 32768.
  for (uint16_t w : {0, 1, 2, 16384, 32767, 32768, 32769, 40000, 65535}) {
    uint16_t px[4] = {w, w, w, w};
    uint16_t out[4] = {};
    StorePixel(kPixelFormatARGB16, reinterpret_cast<uint8_t*>(out),
               ReadPixel(kPixelFormatARGB16, reinterpret_cast<uint8_t*>(px)));
    const uint16_t expected = w > 32768 ? 32768 : w;
    for (uint16_t c : out) EXPECT_EQ(expected, c) << "word " << w;
  }
}

TEST(StoreRule, TruncatesClampsAndZeroesNonNumbers) {
  struct Case {
    float v;
    uint32_t s8;
    uint32_t s16;
  };
  // Values are scaled, then truncated. 0.999 gives 254.745 → 254 and 32735.2 → 32735, and 0.5
  // gives 127.5 → 127. Anything at or above 1, infinity included, saturates, while negatives,
  // -infinity and NaN store 0.
  const Case cases[] = {
      {0.999f, 254, 32735}, {1.0f, 255, 32768}, {1.5f, 255, 32768}, {kInf, 255, 32768},
      {-kInf, 0, 0},        {kNaN, 0, 0},       {-0.25f, 0, 0},     {0.0f, 0, 0},
      {0.5f, 127, 16384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.s8, StoreUnit(c.v, 255.0f)) << c.v;
    EXPECT_EQ(c.s16, StoreUnit(c.v, 32768.0f)) << c.v;
  }
}

TEST(StoreRule, FloatKeepsValuesAndChannelOrdersHold) {
  uint8_t f[16];
  // The float format keeps negative, above-1 and NaN values as they are.
  StorePixel(kPixelFormatARGBFloat, f, VHSPixel{-0.5f, 2.0f, kNaN, 0.25f});
  const VHSPixel back = ReadPixel(kPixelFormatARGBFloat, f);
  EXPECT_EQ(-0.5f, back.red);
  EXPECT_EQ(2.0f, back.green);
  EXPECT_TRUE(std::isnan(back.blue));
  EXPECT_EQ(0.25f, back.alpha);
  float raw[4];
  std::memcpy(raw, f, 16);
  EXPECT_EQ(0.25f, raw[0]);  // alpha first in memory

  uint8_t bgra[16];
  StorePixel(kPixelFormatBGRA8, bgra, VHSPixel{1.0f, 0.0f, 0.5f, 0.2f});
  // BGRA8 stores blue, green, red, alpha: 0.5 → 127, 0 → 0, 1 → 255, 0.2 → 51. ARGB8 below puts
  // alpha first.
  EXPECT_EQ((std::array<uint8_t, 4>{127, 0, 255, 51}), (std::array<uint8_t, 4>{bgra[0], bgra[1], bgra[2], bgra[3]}));
  uint8_t argb[16];
  StorePixel(kPixelFormatARGB8, argb, VHSPixel{1.0f, 0.0f, 0.5f, 0.2f});
  EXPECT_EQ((std::array<uint8_t, 4>{51, 255, 0, 127}), (std::array<uint8_t, 4>{argb[0], argb[1], argb[2], argb[3]}));
}

TEST(StoreRule, UnknownFormatIsEightBitARGB) {
  // An unrecognised format code is treated as 8-bit ARGB, and format 0 takes 4 bytes per pixel.
  EXPECT_EQ(kPixelFormatARGB8, CanonicalPixelFormat(0x12345678));
  EXPECT_EQ(4, BytesPerPixel(0));
}

TEST(SamplePixelFormat, ReadsWholePixelsAndTransparentBlackOutside) {
  TestWorld in(3, 2, kPixelFormatARGB16);
  in.FillPattern();
  TestWorld out(5, 4, kPixelFormatARGB16);
  TapeloomInfo info{};
  RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB16);
  // (2, 1) is the bottom-right pixel of the 3x2 input.
  const VHSPixel p = SamplePixelFormat(&ctx, 2, 1);
  const VHSPixel q = in.Get(2, 1);
  EXPECT_EQ(q.red, p.red);
  EXPECT_EQ(q.alpha, p.alpha);
  // One step past each edge returns 0 in all four channels.
  for (auto xy : {std::pair<int, int>{-1, 0}, {0, -1}, {3, 0}, {0, 2}}) {
    const VHSPixel o = SamplePixelFormat(&ctx, xy.first, xy.second);
    EXPECT_EQ(0.0f, o.red + o.green + o.blue + o.alpha);
  }
  // With no input layer at all, sampling still gives transparent black.
  ctx.input = nullptr;
  EXPECT_EQ(0.0f, SamplePixelFormat(&ctx, 0, 0).alpha);
}

}  // namespace
