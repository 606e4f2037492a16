// A small frame with its source, output and the two scratch images, for tests that run
// or inspect the processor passes one at a time.
#pragma once

#include <algorithm>
#include <vector>

#include "BatchPasses.h"
#include "Passes.h"
#include "support/TestWorlds.h"

struct StageFrame {
  TestWorld in;
  TestWorld out;
  std::vector<float> stage0;
  std::vector<float> stage1;
  std::vector<float> source;  // the source planes, as the frame driver makes and packs them
  RenderContext ctx;

  StageFrame(int width, int height, const TapeloomInfo& info, uint32_t format = kPixelFormatARGBFloat,
             float time = 1.25f)
      : StageFrame(width, height, width, height, info, format, time) {}

  // A source of its own size under an output of width x height.
  StageFrame(int width, int height, int in_width, int in_height, const TapeloomInfo& info,
             uint32_t format, float time)
      : in(in_width, in_height, format), out(width, height, format) {
    in.FillPattern();
    ctx = MakeContext(info, &in.world, &out.world, format, time);
    stage0.assign(static_cast<size_t>(width) * height, 0.0f);
    stage1.assign(static_cast<size_t>(width) * height * 3, 0.0f);
    ctx.stage0 = stage0.data();
    ctx.stage1 = stage1.data();
    PackSource();
  }
  StageFrame(const StageFrame&) = delete;
  StageFrame& operator=(const StageFrame&) = delete;

  // The source planes as the frame driver makes and packs them before the encode (none
  // when the encode reads the input pixel by pixel); again after the source or the look
  // changes.
  void PackSource() {
    ctx.source_planes = nullptr;
    if (!BatchSourcePlanesSize(&ctx, &ctx.source_width, &ctx.source_height)) return;
    source.assign(static_cast<size_t>(ctx.source_width) * ctx.source_height * 3, 0.0f);
    ctx.source_planes = source.data();
    PackSourcePlanes(&ctx, 0, ctx.source_height);
  }
  void Encode() {
    PackSource();
    EncodeRows(&ctx, 0, ctx.height_px);
  }
  void Decode() { DecodeRows(&ctx, 0, ctx.height_px); }

  float& S0(int x, int y) { return stage0[static_cast<size_t>(y) * ctx.width_px + x]; }
  float& S1(int x, int y, int c) {
    const size_t plane = static_cast<size_t>(ctx.width_px) * ctx.height_px;
    return stage1[plane * c + static_cast<size_t>(y) * ctx.width_px + x];
  }
  float U(int x) const { return (x + 0.5f) * ctx.inv_width; }
  float V(int y) const { return (y + 0.5f) * ctx.inv_height; }
};

// Where a normalised position lands on a stage image of n pixels, edges clamped (the
// Windows flavour's reads are corner-aligned).
inline double StagePosition(double u, int n) {
#ifdef TAPELOOM_TARGET_WINDOWS
  return std::clamp(u, 0.0, 1.0) * (n - 1);
#else
  return std::clamp(u * n - 0.5, 0.0, n - 1.0);
#endif
}
