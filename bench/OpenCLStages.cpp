// The OpenCL kernels one at a time, on the first OpenCL device (PoCL here), and their frame
// against the processor road's:
//
//   tapeloom_opencl_stages [--size W H] [--look 0|1|2] [--runs N] [--time T] [--text FILE]
//                          [--no-parity] [--dump FILE] [--against FILE]
//
// Times each kernel as the staged backend dispatches it (16 x 16 groups) and as the
// renderer on a host's memory does (no local size): best and median of N runs, and the
// processor time they take (steadier than the clock on a shared machine), then
// renders the test pattern as float pixels both ways and compares the
// result with the processor road's float frame of the same picture: mean, 99th percentile
// and largest absolute difference, and the mean signed difference of each channel.
// --time is the frame's time in seconds (1.37 unless given): it moves the tracking band.
// --text replaces the embedded main program text with a file's (an earlier build's
// assembled text), so two builds' kernels can be timed side by side in one process run.
// --dump writes the staged frame's floats to a file; --against compares the staged frame
// with such a file (an earlier program text's frame) as well.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchLooks.h"
#include "FrameDriver.h"
#include "OpenCLKernelArgs.h"
#include "TapeloomColorTables.h"
#include "TapeloomOpenCL.h"
#include "TapeloomOpenCLSource.h"
#include "TapeloomUniforms.h"
#include "support/OpenCLHostFrame.h"
#include "support/OpenCLSession.h"
#include "support/ProcessorFrame.h"
#include "support/TestWorlds.h"

namespace {

struct Options {
  int width = 1920;
  int height = 1080;
  int look = 0;
  int runs = 5;
  float time = 1.37f;
  std::string text;
  std::string dump;
  std::string against;
  bool parity = true;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 2 < argc) {
      o->width = std::atoi(argv[++i]);
      o->height = std::atoi(argv[++i]);
    } else if (a == "--look" && i + 1 < argc) {
      o->look = std::atoi(argv[++i]);
    } else if (a == "--time" && i + 1 < argc) {
      o->time = std::strtof(argv[++i], nullptr);
    } else if (a == "--runs" && i + 1 < argc) {
      o->runs = std::atoi(argv[++i]);
    } else if (a == "--text" && i + 1 < argc) {
      o->text = argv[++i];
    } else if (a == "--dump" && i + 1 < argc) {
      o->dump = argv[++i];
    } else if (a == "--against" && i + 1 < argc) {
      o->against = argv[++i];
    } else if (a == "--no-parity") {
      o->parity = false;
    } else {
      return false;
    }
  }
  return o->width > 0 && o->height > 0 && o->runs > 0 && o->look >= 0 && o->look <= 2;
}

// The pattern of the roads benchmark, as float pixels.
std::vector<VHSPixel> Pattern(int width, int height) {
  TestWorld world(width, height, kPixelFormatARGBFloat, 0);
  world.FillPattern();
  return world.Pixels();
}

// The processor road's float frame of the picture (RGBA) and the uniform record of it.
std::vector<float> ProcessorFrame(const TapeloomInfo& info, const std::vector<VHSPixel>& picture,
                                  int width, int height, float time, TapeloomUniforms* u) {
  std::string backend;
  std::vector<float> rgba =
      RenderProcessorFloatFrame(info, picture, width, height, time, u, &backend);
  unsetenv("TAPELOOM_GPU_FRAMEWORK");
  return rgba;
}

// One dispatch over the frame; local null lets the runtime choose the groups.
bool Run(cl_command_queue q, cl_kernel k, int width, int height, bool groups) {
  const size_t side = 16;
  const size_t grouped[2] = {(width + side - 1) / side * side, (height + side - 1) / side * side};
  const size_t exact[2] = {static_cast<size_t>(width), static_cast<size_t>(height)};
  const size_t local[2] = {side, side};
  return clEnqueueNDRangeKernel(q, k, 2, nullptr, groups ? grouped : exact,
                                groups ? local : nullptr, 0, nullptr, nullptr) == CL_SUCCESS &&
         clFinish(q) == CL_SUCCESS;
}

struct Times {
  double best;
  double median;
  double cpu;  // processor time of the whole process a run, every thread together
};

double ProcessCpuMs() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-3;
}

template <typename F>
Times Time(int runs, F&& f) {
  std::vector<double> ms;
  const double cpu0 = ProcessCpuMs();
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f()) return {-1.0, -1.0, -1.0};
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count());
  }
  const double cpu = (ProcessCpuMs() - cpu0) / runs;
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], cpu};
}

void Report(const char* name, const std::vector<float>& cpu, const std::vector<float>& gpu) {
  std::vector<double> diffs;
  diffs.reserve(cpu.size());
  double bias[4] = {0.0, 0.0, 0.0, 0.0};
  for (size_t i = 0; i < cpu.size(); ++i) {
    const double d = static_cast<double>(gpu[i]) - static_cast<double>(cpu[i]);
    bias[i % 4] += d;
    diffs.push_back(std::fabs(d));
  }
  double sum = 0.0;
  for (double d : diffs) sum += d;
  std::sort(diffs.begin(), diffs.end());
  const double n = static_cast<double>(diffs.size());
  const size_t pixels = cpu.size() / 4;
  std::printf("%-22s mean %.6f  p99 %.6f  max %.6f  bias r %+.6f g %+.6f b %+.6f a %+.6f\n",
              name, sum / n, diffs[static_cast<size_t>(0.99 * (n - 1))], diffs.back(),
              bias[0] / pixels, bias[1] / pixels, bias[2] / pixels, bias[3] / pixels);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: %s [--size W H] [--look 0|1|2] [--runs N] [--time T] [--text FILE] [--no-parity] "
                 "[--dump FILE] [--against FILE]\n",
                 argv[0]);
    return 2;
  }
  std::string text = kTapeloomOpenCLSource;
  if (!o.text.empty()) {
    std::ifstream file(o.text);
    std::stringstream s;
    s << file.rdbuf();
    text = s.str();
    if (text.empty()) {
      std::fprintf(stderr, "cannot read %s\n", o.text.c_str());
      return 2;
    }
  }
  OpenCLSession dev;
  std::string log;
  const cl_program program = dev.Build(text, "-cl-fast-relaxed-math", &log);
  if (program == nullptr) {
    std::fprintf(stderr, "build failed:\n%s\n", log.c_str());
    return 1;
  }
  cl_kernel encode = dev.Kernel(program, "tapeloom_cl_encode");
  cl_kernel decode = dev.Kernel(program, "tapeloom_cl_decode");
  cl_kernel finish = dev.Kernel(program, "tapeloom_cl_finish");
  if (!encode || !decode || !finish) return 1;

  const int w = o.width;
  const int h = o.height;
  const size_t pixels = static_cast<size_t>(w) * h;
  const TapeloomInfo info = BenchLookInfo(static_cast<BenchLook>(o.look));
  const std::vector<VHSPixel> picture = Pattern(w, h);
  TapeloomUniforms u;
  const std::vector<float> cpu =
      o.parity ? ProcessorFrame(info, picture, w, h, o.time, &u) : std::vector<float>();
  if (!o.parity) {
    TestWorld shape(w, h, kPixelFormatARGBFloat, 0);
    RenderContext ctx = MakeContext(info, &shape.world, &shape.world, kPixelFormatARGBFloat, o.time);
    BuildUniforms(&ctx, &u);
  }
  const std::vector<float> rgba = PackedRGBA(picture);

  cl_mem src = dev.Buffer(pixels * 16, rgba.data());
  cl_mem stage0 = dev.Buffer(pixels * 4);
  cl_mem stage1 = dev.Buffer(pixels * 16);
  cl_mem dst = dev.Buffer(pixels * 16);
  cl_mem uniforms = dev.Buffer(sizeof u, &u);
  cl_mem grade = dev.Buffer(sizeof kTapeloomVintageTapeLUT, kTapeloomVintageTapeLUT);
  if (!src || !stage0 || !stage1 || !dst || !uniforms || !grade) return 1;
  const cl_int cw = w;
  const cl_int ch = h;
  if (!SetOpenCLKernelArgs(encode, src, stage0, uniforms, cw, ch, cw) ||
      !SetOpenCLKernelArgs(decode, stage0, stage1, uniforms, cw, ch) ||
      !SetOpenCLKernelArgs(finish, stage1, dst, uniforms, cw, ch, cw, grade, src, cw)) {
    return 1;
  }
  cl_command_queue q = dev.queue();
  std::printf("%dx%d %s, %d runs (best / median / processor ms)\n", w, h,
              BenchLookName(static_cast<BenchLook>(o.look)), o.runs);
  struct Stage {
    const char* name;
    cl_kernel kernel;
    bool groups;
  } const stages[] = {{"encode 16x16", encode, true},       {"encode any", encode, false},
                      {"decode 16x16", decode, true}, {"decode any", decode, false},
                      {"finish 16x16", finish, true},       {"finish any", finish, false}};
  for (const Stage& s : stages) {
    Run(q, s.kernel, w, h, s.groups);  // the first run builds the kernel for its groups
    const Times t = Time(o.runs, [&] { return Run(q, s.kernel, w, h, s.groups); });
    std::printf("  %-20s %9.1f %9.1f %9.1f\n", s.name, t.best, t.median, t.cpu);
  }
  if (!o.parity) return 0;

  std::vector<float> out(pixels * 4);
  for (int groups = 1; groups >= 0; --groups) {
    if (!Run(q, encode, w, h, true) || !Run(q, decode, w, h, groups != 0) ||
        !Run(q, finish, w, h, true) ||
        clEnqueueReadBuffer(q, dst, CL_TRUE, 0, pixels * 16, out.data(), 0, nullptr, nullptr) !=
            CL_SUCCESS) {
      return 1;
    }
    Report(groups ? "staged vs processor" : "renderer vs processor", cpu, out);
    if (!groups) continue;
    if (!o.dump.empty()) {
      std::ofstream(o.dump, std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()),
                 static_cast<std::streamsize>(out.size() * sizeof(float)));
    }
    if (!o.against.empty()) {
      std::vector<float> earlier(out.size());
      std::ifstream file(o.against, std::ios::binary);
      if (!file.read(reinterpret_cast<char*>(earlier.data()),
                     static_cast<std::streamsize>(earlier.size() * sizeof(float)))) {
        std::fprintf(stderr, "cannot read %s\n", o.against.c_str());
        return 1;
      }
      Report("staged vs earlier", earlier, out);
    }
  }
  return 0;
}
