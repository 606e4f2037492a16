// Processor encode and decode over whole frames with the "Standard" look: on all cores
// through the row bands, and as one band on one thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Passes.h"
#include "RowBands.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

// A frame with its source, output and scratch images, encoded once so that the decode
// reads a real signal.
struct BenchFrame {
  TestWorld in;
  TestWorld out;
  std::vector<float> stage0;
  std::vector<float> stage1;
  RenderContext ctx;

  BenchFrame(int width, int height)
      : in(width, height, kPixelFormatARGB8), out(width, height, kPixelFormatARGB8) {
    in.FillPattern();
    ctx = MakeContext(StandardInfo(), &in.world, &out.world, kPixelFormatARGB8, 1.25f);
    stage0.assign(static_cast<size_t>(width) * height, 0.0f);
    stage1.assign(static_cast<size_t>(width) * height * 3, 0.0f);
    ctx.stage0 = stage0.data();
    ctx.stage1 = stage1.data();
    RenderRowsParallel(&ctx, EncodeRows);
  }
};

void Run(benchmark::State& state, TapeloomRowFunction fn, bool all_cores) {
  BenchFrame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    if (all_cores) {
      RenderRowsParallel(&frame.ctx, fn);
    } else {
      fn(&frame.ctx, 0, frame.ctx.height_px);
    }
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.range(0) * state.range(1)), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["Mpixel/s"].value /= 1e6;
}

void BM_EncodeRows(benchmark::State& state) { Run(state, EncodeRows, true); }
void BM_DecodeRows(benchmark::State& state) { Run(state, DecodeRows, true); }
void BM_EncodeRowsOneBand(benchmark::State& state) { Run(state, EncodeRows, false); }
void BM_DecodeRowsOneBand(benchmark::State& state) { Run(state, DecodeRows, false); }

#define TAPELOOM_FRAME_SIZES Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_EncodeRows)->TAPELOOM_FRAME_SIZES->UseRealTime();
BENCHMARK(BM_DecodeRows)->TAPELOOM_FRAME_SIZES->UseRealTime();
BENCHMARK(BM_EncodeRowsOneBand)->TAPELOOM_FRAME_SIZES->Iterations(1);
BENCHMARK(BM_DecodeRowsOneBand)->TAPELOOM_FRAME_SIZES->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
