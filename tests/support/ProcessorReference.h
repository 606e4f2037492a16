// The reference every GPU road is held against: the processor road's float frame of a
// picture (framework 0, so no host-memory backend takes it), packed RGBA, and the uniform
// record built from the same context, as every GPU road builds it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProcessorFrame.h"

inline std::vector<float> ProcessorFloatFrame(const TapeloomInfo& info,
                                              const std::vector<VHSPixel>& picture, int width,
                                              int height, float time, TapeloomUniforms* u) {
  std::string backend;
  std::vector<float> rgba =
      RenderProcessorFloatFrame(info, picture, width, height, time, u, &backend);
  EXPECT_EQ("CPU-GPUFallback", backend);
  return rgba;
}
