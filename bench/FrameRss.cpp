// Renders one processor frame of the given size and prints the peak resident size, so
// two runs of different sizes show what a frame costs beyond the host's worlds.
//   tapeloom_frame_rss WIDTH HEIGHT
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "BenchLooks.h"
#include "FrameDriver.h"
#include "support/TestWorlds.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tapeloom_frame_rss WIDTH HEIGHT\n");
    return 2;
  }
  setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1);
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  TestWorld in(width, height, kPixelFormatARGB8, 0);
  in.FillPattern();
  TestWorld out(width, height, kPixelFormatARGB8, 0);
  RenderContext ctx = MakeContext(BenchLookInfo(BenchLook::Standard), &in.world, &out.world,
                                  kPixelFormatARGB8, 1.25f);
  TapeloomPerformanceRecord perf{};
  RenderWithContext(&ctx, &perf);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long long worlds = 2LL * width * height * 4;
  std::printf("%dx%d peak_rss_kib=%ld worlds_kib=%lld backend=%s\n", width, height, usage.ru_maxrss,
              worlds / 1024, perf.backend);
  return 0;
}
