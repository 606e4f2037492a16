// Writes the processor road's float frames of every look of the parity control sets (two
// small sizes and 1920x1080 for the "Standard" and "Damaged Tape" looks) to one file, so
// that two builds can be compared value for value: `tapeloom_frame_dump OUT` here and in
// the other build, then `tapeloom_frame_dump --compare A B [bound]`.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FrameDriver.h"
#include "support/LookSets.h"
#include "support/ProcessorFrame.h"
#include "support/TestWorlds.h"

namespace {

std::vector<float> ProcessorFrame(const TapeloomInfo& info, int width, int height, float time) {
  TapeloomUniforms u;
  std::string backend;
  return RenderProcessorFloatFrame(info, CardPicture(width, height), width, height, time, &u,
                                   &backend);
}

int Dump(const char* path) {
  setenv("TAPELOOM_GPU_FRAMEWORK", "0", 1);
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 1;
  const std::vector<ControlSet> sets = ControlSets();
  for (const ControlSet& set : sets) {
    for (const auto& size : {std::make_pair(64, 36), std::make_pair(97, 31)}) {
      const std::vector<float> frame = ProcessorFrame(set.info, size.first, size.second, 1.25f);
      std::fwrite(frame.data(), sizeof(float), frame.size(), f);
    }
  }
  for (size_t i : {size_t{0}, size_t{5}}) {  // "Standard" and "Damaged Tape"
    const std::vector<float> frame = ProcessorFrame(sets[i].info, 1920, 1080, 1.25f);
    std::fwrite(frame.data(), sizeof(float), frame.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

std::vector<float> ReadAll(const char* path) {
  std::vector<float> v;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return v;
  float buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

int Compare(const char* a_path, const char* b_path, double bound) {
  const std::vector<float> a = ReadAll(a_path);
  const std::vector<float> b = ReadAll(b_path);
  if (a.empty() || a.size() != b.size()) {
    std::fprintf(stderr, "sizes differ: %zu %zu\n", a.size(), b.size());
    return 1;
  }
  size_t over = 0;
  size_t unequal = 0;
  double worst = 0.0;
  size_t worst_at = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
    const bool nan_both = std::isnan(a[i]) && std::isnan(b[i]);
    if (nan_both) continue;
    if (!(d == 0.0)) ++unequal;
    if (!(d <= bound)) ++over;
    if (!(d <= worst)) {
      worst = d;
      worst_at = i;
    }
  }
  std::printf("values %zu unequal %zu over %.1e: %zu (%.4f%%) largest %.3e at %zu\n", a.size(),
              unequal, bound, over, 100.0 * static_cast<double>(over) / a.size(), worst,
              worst_at);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--compare") == 0) {
    return Compare(argv[2], argv[3], argc >= 5 ? std::atof(argv[4]) : 2e-6);
  }
  // An option it doesn't know (--help, say) is not an output file name.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: tapeloom_frame_dump OUT | --compare A B [bound]\n");
    return 2;
  }
  return Dump(argv[1]);
}
