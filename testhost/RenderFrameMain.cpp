// Interim main job: renders the built-in test card with the "Standard" look through the
// frame driver into a PNG. The command-line renderer on the test host replaces it.
#include <cstdio>
#include <string>

#include "FrameDriver.h"
#include "PngIO.h"
#include "TestCard.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

int main(int argc, char** argv) {
  // The first argument, when given, is the output path; otherwise the PNG goes to
  // tapeloom-frame.png in the current directory.
  const std::string out_path = argc > 1 ? argv[1] : "tapeloom-frame.png";
  const RgbaImage card = MakeTestCard(1280, 720);
  TestWorld in(card.width, card.height, kPixelFormatARGB8);
  TestWorld out(card.width, card.height, kPixelFormatARGB8);
  for (int y = 0; y < card.height; ++y) {
    for (int x = 0; x < card.width; ++x) {
      // Each card pixel is four values in RGBA order; the world takes them ARGB, so value 3 goes
      // first, then 0, 1 and 2.
      const uint16_t* p = &card.pixels[(static_cast<size_t>(y) * card.width + x) * 4];
      uint8_t* q = in.At(x, y);
      q[0] = static_cast<uint8_t>(p[3]);
      q[1] = static_cast<uint8_t>(p[0]);
      q[2] = static_cast<uint8_t>(p[1]);
      q[3] = static_cast<uint8_t>(p[2]);
    }
  }
  RenderContext ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8);
  TapeloomPerformanceRecord perf{};
  // Only the render call is timed, not the conversions around it.
  const double t0 = TapeloomPerformanceNowMs();
  RenderWithContext(&ctx, &perf);
  const double ms = TapeloomPerformanceNowMs() - t0;
  // A copy of the card gives the result the card's size; every pixel is then overwritten.
  RgbaImage result = card;
  for (int y = 0; y < card.height; ++y) {
    for (int x = 0; x < card.width; ++x) {
      uint16_t* p = &result.pixels[(static_cast<size_t>(y) * card.width + x) * 4];
      const uint8_t* q = out.At(x, y);
      // The inverse of the earlier mapping: world bytes 1, 2, 3, 0 become RGBA.
      p[0] = q[1];
      p[1] = q[2];
      p[2] = q[3];
      p[3] = q[0];
    }
  }
  std::string error;
  if (!WritePng(out_path, result, &error)) {
    std::fprintf(stderr, "tapeloom: %s\n", error.c_str());
    // A failed write exits with status 1 and leaves no success line.
    return 1;
  }
  // The backend shown is the one the performance record names.
  std::printf("rendered %s (%dx%d, %s, %.1f ms)\n", out_path.c_str(), card.width, card.height,
              perf.backend, ms);
  return 0;
}
