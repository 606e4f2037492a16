// The processor road's float frame of a picture (framework 0, so no host-memory backend
// takes it), packed RGBA, and the uniform record built from the same context, as every GPU
// road builds it; free of test assertions, so benchmarks share it with the tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameDriver.h"
#include "TapeloomUniforms.h"
#include "support/TestWorlds.h"

// Leaves TAPELOOM_GPU_FRAMEWORK at "0"; *backend gets the road that rendered the frame.
inline std::vector<float> RenderProcessorFloatFrame(const TapeloomInfo& info,
                                                    const std::vector<VHSPixel>& picture,
                                                    int width, int height, float time,
                                                    TapeloomUniforms* u, std::string* backend) {
  setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1);
  TestWorld in(width, height, kPixelFormatARGBFloat);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) in.Set(x, y, picture[static_cast<size_t>(y) * width + x]);
  }
  TestWorld out(width, height, kPixelFormatARGBFloat);
  RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGBFloat, time);
  BuildUniforms(&ctx, u);
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  *backend = perf.backend;
  std::vector<float> rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const VHSPixel p = out.Get(x, y);
      rgba.insert(rgba.end(), {p.red, p.green, p.blue, p.alpha});
    }
  }
  return rgba;
}
