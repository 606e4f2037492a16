// Packed RGBA float images and uniform records, for tests of the host-memory backends.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "FrameDriver.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomUniforms.h"

constexpr TapeloomGPUStats kGarbageStats = {42, 1.0, 2.0, 3.0, 4.0};

inline void ExpectNotRendered(const TapeloomGPUStats& s) {
  EXPECT_EQ(-1, s.usedFramework);
  EXPECT_EQ(0.0, s.encodeMs);
  EXPECT_EQ(0.0, s.decodeMs);
  EXPECT_EQ(0.0, s.finishMs);
  EXPECT_EQ(0.0, s.gpuMs);
}

inline TapeloomUniforms UniformsFor(const TapeloomInfo& info, int width, int height) {
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = info;
  ctx.width = static_cast<float>(width);
  ctx.height = static_cast<float>(height);
  ctx.inv_width = 1.0f / ctx.width;
  ctx.inv_height = 1.0f / ctx.height;
  ctx.time = 1.25f;
  ctx.render_scale_avg = 1.0f;
  ctx.high_quality = true;
  TapeloomUniforms u;
  BuildUniforms(&ctx, &u);
  return u;
}

// A packed RGBA frame with values inside and outside [0, 1].
inline std::vector<float> PackedFrame(int width, int height) {
  std::vector<float> f(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(i % 23) * 0.11f - 0.7f;
  return f;
}
