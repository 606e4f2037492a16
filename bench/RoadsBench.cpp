// Frame time of the rendering roads (macOS flavour) for the "Standard" look, the "Damaged
// Tape" look and the Cinematic model:
//   processor  the processor passes, through the frame driver;
//   staged     the staged OpenCL backend through the frame driver, the bridge's upload
//              and download included;
//   renderer   the renderer on a host's OpenCL memory: a float BGRA frame already on the
//              device, no host transfers, the frame complete when Render returns.
// Each benchmark renders one warm-up frame first (the program build and the buffers).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchLooks.h"
#include "FrameDriver.h"
#include "support/OpenCLHostFrame.h"
#include "support/OpenCLSession.h"
#include "support/TestWorlds.h"

namespace {

enum Road { kProcessorRoad, kOpenCLStagedRoad };

void RenderFrames(benchmark::State& state, Road road) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const BenchLook look = static_cast<BenchLook>(state.range(2));
  state.SetLabel(BenchLookName(look));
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
  const TapeloomInfo info = BenchLookInfo(look);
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

void BM_ProcessorRoad(benchmark::State& state) { RenderFrames(state, kProcessorRoad); }
void BM_OpenCLStagedRoad(benchmark::State& state) { RenderFrames(state, kOpenCLStagedRoad); }

void BM_OpenCLRendererRoad(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const BenchLook look = static_cast<BenchLook>(state.range(2));
  state.SetLabel(BenchLookName(look));
  OpenCLSession session(QueueOrder::kOutOfOrder);
  OpenCLHostAllocator allocator(session);
  const std::unique_ptr<VHSPrRenderer> renderer =
      session.ok() ? VHSPrCreateOpenCL(allocator.Device()) : nullptr;
  if (renderer == nullptr) {
    state.SkipWithError("no OpenCL renderer");
    return;
  }
  // The picture of the processor roads' worlds, as float host pixels.
  TestWorld pattern(width, height, kPixelFormatARGBFloat, 0);
  pattern.FillPattern();
  const std::vector<VHSPixel> picture = pattern.Pixels();
  OpenCLHostFrame host(session, picture, width, height, false, 0, 0);
  const TapeloomInfo info = BenchLookInfo(look);
  TestWorld shape(width, height, kPixelFormatARGBFloat, 0);
  float time = 0.0f;
  auto record = [&] {
    RenderContext ctx = MakeContext(info, &shape.world, &shape.world, kPixelFormatARGBFloat, time);
    TapeloomUniforms u;
    BuildUniforms(&ctx, &u);
    return u;
  };
  if (!renderer->Render(record(), host.frame())) {
    state.SkipWithError("the warm-up frame failed");
    return;
  }
  for (auto _ : state) {
    time += 1.0f / 30.0f;
    if (!renderer->Render(record(), host.frame())) {
      state.SkipWithError("a frame failed");
      return;
    }
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (BenchLook look : {BenchLook::Standard, BenchLook::DamagedTape, BenchLook::Cinematic}) {
    for (const auto& size : {std::make_pair(1280, 720), std::make_pair(1920, 1080)}) {
      b->Args({size.first, size.second, static_cast<int64_t>(look)});
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK(BM_ProcessorRoad)->Apply(Sizes);
BENCHMARK(BM_OpenCLStagedRoad)->Apply(Sizes);
BENCHMARK(BM_OpenCLRendererRoad)->Apply(Sizes);

}  // namespace
