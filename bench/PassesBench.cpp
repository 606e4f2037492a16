// Processor encode and decode over whole frames with the "Standard" look: on all cores
// through the row bands, and as one band on one thread.
#include <benchmark/benchmark.h>

#include "RowBands.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

namespace {

void Run(benchmark::State& state, TapeloomRowFunction fn, bool all_cores) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  StageFrame frame(width, height, StandardInfo(), kPixelFormatARGB8, 1.25f);
  // The decode reads a real signal.
  RenderRowsParallel(&frame.ctx, EncodeRows);
  for (auto _ : state) {
    if (all_cores) {
      RenderRowsParallel(&frame.ctx, fn);
    } else {
      fn(&frame.ctx, 0, height);
    }
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(width * height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeRows(benchmark::State& state) { Run(state, EncodeRows, true); }
void BM_DecodeRows(benchmark::State& state) { Run(state, DecodeRows, true); }
void BM_EncodeRowsOneBand(benchmark::State& state) { Run(state, EncodeRows, false); }
void BM_DecodeRowsOneBand(benchmark::State& state) { Run(state, DecodeRows, false); }

#define TAPELOOM_FRAME_SIZES Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
// Band threads do the work: time the wall clock, not the calling thread.
BENCHMARK(BM_EncodeRows)->TAPELOOM_FRAME_SIZES->UseRealTime();
BENCHMARK(BM_DecodeRows)->TAPELOOM_FRAME_SIZES->UseRealTime();
BENCHMARK(BM_EncodeRowsOneBand)->TAPELOOM_FRAME_SIZES->Iterations(1);
BENCHMARK(BM_DecodeRowsOneBand)->TAPELOOM_FRAME_SIZES->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
