// Frame time of the processor road and the staged OpenCL road (macOS flavour) for the
// "Standard" look, through the frame driver as a host's render call reaches it: the
// OpenCL road includes the bridge's upload and download. Each benchmark renders one
// warm-up frame first (the OpenCL program build and the frame buffers).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "FrameDriver.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

enum Road { kProcessorRoad, kOpenCLStagedRoad };

void RenderFrames(benchmark::State& state, Road road) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // "0" names a framework that is never available: the processor road. Unset, the
  // default order ends on the staged OpenCL backend.
  if (road == kProcessorRoad) {
    setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1);
  } else {
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
  }
  TestWorld in(width, height, kPixelFormatARGB8);
  in.FillPattern();
  TestWorld out(width, height, kPixelFormatARGB8);
  const TapeloomInfo info = StandardInfo();
  float time = 0.0f;
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderContext warm = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8, time);
  RenderWithContext(&warm, &perf);
  const char* expected = road == kProcessorRoad ? "CPU-GPUFallback" : "OpenCL-Staged";
  if (std::strcmp(perf.backend, expected) != 0) {
    state.SkipWithError(perf.backend);
    return;
  }
  std::memset(&perf, 0, sizeof perf);
  for (auto _ : state) {
    time += 1.0f / 30.0f;
    RenderContext ctx = MakeContext(info, &in.world, &out.world, kPixelFormatARGB8, time);
    RenderWithContext(&ctx, &perf);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  // Mean stage times of the performance record, in milliseconds a frame.
  const double n = static_cast<double>(state.iterations());
  if (road == kProcessorRoad) {
    state.counters["encode_ms"] = perf.encode / n;
    state.counters["decode_ms"] = perf.decode / n;
    state.counters["finish_ms"] = perf.finish / n;
  } else {
    state.counters["upload_ms"] = perf.upload / n;
    state.counters["gpu_ms"] = perf.gpu / n;
    state.counters["download_ms"] = perf.download / n;
  }
  unsetenv("TAPELOOM_GPU_FRAMEWORK");
}

void BM_ProcessorRoadStandard(benchmark::State& state) { RenderFrames(state, kProcessorRoad); }
void BM_OpenCLStagedRoadStandard(benchmark::State& state) { RenderFrames(state, kOpenCLStagedRoad); }

BENCHMARK(BM_ProcessorRoadStandard)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_OpenCLStagedRoadStandard)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
