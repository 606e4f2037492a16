/*
 * Builds an 8-bit test image in RGBA order, storing each 0 to 255 value in a 16-bit channel:
 * colour bars in the top three fifths, a grey ramp in the next fifth, and fine detail in the
 * bottom fifth.
 */
#include "TestCard.h"

#include <algorithm>
#include <cmath>

RgbaImage MakeTestCard(int width, int height) {
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.bit_depth = 8;
  img.pixels.assign(static_cast<size_t>(width) * height * 4, 255);
  // 75% bars: white, yellow, cyan, green, magenta, red, blue.
  static const int kBars[7][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                  {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
  // For a height of 480, the bars take rows 0 to 287 and the ramp takes rows 288 to 383.
  const int bars_end = height * 3 / 5;
  const int ramp_end = height * 4 / 5;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint16_t* p = img.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      int r, g, b;
      if (y < bars_end) {
        // With a width of 700, each bar is 100 columns wide. max keeps a zero width from dividing
        // by zero.
        const int bar = std::min(6, x * 7 / std::max(width, 1));
        r = kBars[bar][0];
        g = kBars[bar][1];
        b = kBars[bar][2];
      } else if (y < ramp_end) {
        r = g = b = std::min(255, x * 256 / std::max(width, 1));
      } else {
        // Fine detail: a zone of vertical lines that grows finer to the right, and a
        // checkerboard on the far right.
        const float u = (x + 0.5f) / std::max(width, 1);
        if (u < 0.75f) {
          const float freq = 4.0f + 120.0f * u;
          // The phase grows with u squared, so the stripes narrow toward the right.
          const int on = std::sin(u * freq * 6.2831853f * 8.0f) > 0.0f;
          r = g = b = on ? 235 : 16;
        } else {
          // Squares 4 pixels on a side alternate between two colours.
          const int on = ((x / 4) + (y / 4)) % 2;
          r = on ? 235 : 16;
          g = on ? 200 : 60;
          b = on ? 40 : 220;
        }
      }
      p[0] = static_cast<uint16_t>(r);
      p[1] = static_cast<uint16_t>(g);
      p[2] = static_cast<uint16_t>(b);
      p[3] = 255;
    }
  }
  return img;
}
