// Packed RGBA float images and the stats record, for tests of the host-memory backends.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TapeloomGPUBackends.h"

constexpr TapeloomGPUStats kGarbageStats = {42, 1.0, 2.0, 3.0, 4.0};

inline void ExpectNotRendered(const TapeloomGPUStats& s) {
  EXPECT_EQ(-1, s.usedFramework);
  EXPECT_EQ(0.0, s.encodeMs);
  EXPECT_EQ(0.0, s.decodeMs);
  EXPECT_EQ(0.0, s.finishMs);
  EXPECT_EQ(0.0, s.gpuMs);
}

// A packed RGBA frame with values inside and outside [0, 1].
inline std::vector<float> PackedFrame(int width, int height) {
  std::vector<float> f(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i % 23) * 0.11f - 0.7f;
  return f;
}
