// Whole processor frames through the frame driver, and the finish pass alone, for the
// "Standard" look, the "Damaged Tape" look and the Cinematic model.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchLooks.h"
#include "FrameDriver.h"
#include "RowBands.h"
#include "support/StageFrame.h"

namespace {

// Overwrites any value the shell set, so each run requests framework 0.
void PinProcessorRoad() { setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1); }

// The input and output worlds are made once; each iteration builds a fresh context, so MakeContext
// is part of the timed work.
void BM_RenderWithContext(benchmark::State& state) {
  PinProcessorRoad();
  const BenchLook look = static_cast<BenchLook>(state.range(2));
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  TestWorld in(width, height, kPixelFormatARGB8, 0);
  in.FillPattern();
  TestWorld out(width, height, kPixelFormatARGB8, 0);
  const TapeloomInfo info = BenchLookInfo(look);
  for (auto _ : state) {
    RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8, 1.25f);
    TapeloomPerformanceRecord perf{};
    RenderWithContext(&ctx, &perf);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetLabel(BenchLookName(look));
  // Pixels a frame in millions, multiplied by iterations over time: 1920x1080 adds 2.0736 Mpixel
  // an iteration.
  state.counters["Mpixel/s"] = benchmark::Counter(width * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Encode and decode run once before the loop so the stage buffers hold data; only FinishRows8 is
// timed.
void BM_FinishRows(benchmark::State& state) {
  const BenchLook look = static_cast<BenchLook>(state.range(2));
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  StageFrame frame(width, height, BenchLookInfo(look), kPixelFormatARGB8, 1.25f);
  RenderRowsParallel(&frame.ctx, EncodeRows);
  RenderRowsParallel(&frame.ctx, DecodeRows);
  for (auto _ : state) {
    RenderRowsParallel(&frame.ctx, FinishRows8);
    benchmark::ClobberMemory();
  }
  state.SetLabel(BenchLookName(look));
}

// Six argument sets, two sizes for each of the three looks, as width, height and look index. Real
// time is reported so work on the row threads counts, not just the calling thread's CPU time.
void FrameArgs(benchmark::internal::Benchmark* b) {
  for (int look = 0; look < 3; ++look) {
    b->Args({1280, 720, look});
    b->Args({1920, 1080, look});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_RenderWithContext)->Apply(FrameArgs);
BENCHMARK(BM_FinishRows)->Apply(FrameArgs);

}  // namespace
