// Runs the processor passes of a frame with a chosen band split, so tests can compare
// the results of different splits (the real driver takes the machine's thread count).
#pragma once

#include <memory>
#include <vector>

#include "BatchPasses.h"
#include "FrameDriver.h"
#include "Passes.h"
#include "PixelFormats.h"
#include "RowBands.h"

struct SplitRender {
  std::vector<float> stage0;
  std::vector<float> stage1;
};

inline SplitRender RenderProcessorPassesWithBands(RenderContext ctx, unsigned hardware_threads) {
  SplitRender out;
  const size_t pixels = static_cast<size_t>(ctx.width_px) * ctx.height_px;
  const bool cinematic = ctx.info.tape_style == 2 && !ctx.info.input_raw_signal &&
                         !ctx.info.output_raw_signal;
  auto start = [](std::function<void()> body) { return std::thread(std::move(body)); };
  if (!cinematic) {
    out.stage0.assign(pixels, 0.0f);
    out.stage1.assign(pixels * 3, 0.0f);
    std::vector<float> source;
    if (BatchSourcePlanesSize(&ctx, &ctx.source_width, &ctx.source_height)) {
      source.assign(static_cast<size_t>(ctx.source_width) * ctx.source_height * 3, 0.0f);
      ctx.source_planes = source.data();
      PackSourcePlanes(&ctx, 0, ctx.source_height);
    }
    ctx.stage0 = out.stage0.data();
    ctx.stage1 = out.stage1.data();
    RenderRowsParallelWith(&ctx, EncodeRows, hardware_threads, start);
    RenderRowsParallelWith(&ctx, DecodeRows, hardware_threads, start);
  }
  RenderRowsParallelWith(&ctx, FinishRowsFor(ctx.pixel_format), hardware_threads, start);
  return out;
}
