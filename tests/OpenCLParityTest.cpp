// The single source of the pixel arithmetic, proved: the same frames rendered on the
// processor road and on the staged OpenCL road (PoCL) agree. Differences come from
// relaxed OpenCL math, the processor's glow threshold and hashes of floored positions
// that may flip a few pixels, so the bound is on the mean and the 99th percentile of
// the absolute difference of 16-bit results on a 0..1 scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrameDriver.h"
#include "TapeloomControls.h"
#include "TestCard.h"
#include "support/StandardLook.h"
#include "support/TestWorlds.h"

namespace {

constexpr double kMeanBound = 0.01;
constexpr double kP99Bound = 0.06;
constexpr float kTime = 1.37f;

using PresetFunction = void (*)(PF_InData*, PF_OutData*, PF_ParamDef**);

TapeloomInfo PresetInfo(PresetFunction preset) {
  ParamArray params;
  if (preset != nullptr) preset(nullptr, nullptr, params.data());
  TapeloomInfo info;
  std::memset(&info, 0, sizeof info);
  ReadInfoFromParams(&info, params.data());
  return info;
}

struct ControlSet {
  std::string name;
  TapeloomInfo info;
};

std::vector<ControlSet> ControlSets() {
  const struct {
    const char* name;
    PresetFunction apply;
  } presets[] = {
      {"Standard", ApplyStandardPresetToParams},   {"Clean", ApplyCleanPresetToParams},
      {"Sharp", ApplySharpPresetToParams},         {"Purple Tint", ApplyPurplePresetToParams},
      {"Green Tint", ApplyGreenPresetToParams},    {"Damaged Tape", ApplyCorruptedPresetToParams},
      {"Camcorder", ApplyCamcorderPresetToParams}, {"Black & White", ApplyBlackWhitePresetToParams},
  };
  std::vector<ControlSet> sets;
  for (const auto& p : presets) sets.push_back({std::string("preset ") + p.name, PresetInfo(p.apply)});

  const TapeloomInfo standard = PresetInfo(nullptr);
  auto variant = [&](const char* name, const std::function<void(TapeloomInfo&)>& change) {
    TapeloomInfo info = standard;
    change(info);
    sets.push_back({name, info});
  };
  variant("Classic", [](TapeloomInfo& i) { i.tape_style = kTapeStyleClassic; });
  variant("Cinematic", [](TapeloomInfo& i) { i.tape_style = kTapeStyleCinematic; });
  variant("Cinematic graded", [](TapeloomInfo& i) {
    i.tape_style = kTapeStyleCinematic;
    i.grade_style = kGradeStyleSoftFilm;
  });
  variant("raw input", [](TapeloomInfo& i) { i.input_raw_signal = true; });
  variant("raw input, Cinematic", [](TapeloomInfo& i) {
    i.input_raw_signal = true;
    i.tape_style = kTapeStyleCinematic;
  });
  variant("raw view", [](TapeloomInfo& i) { i.output_raw_signal = true; });
  variant("raw view, Cinematic", [](TapeloomInfo& i) {
    i.output_raw_signal = true;
    i.tape_style = kTapeStyleCinematic;
  });
  variant("grade Off", [](TapeloomInfo& i) { i.grade_style = kGradeStyleOff; });
  variant("grade Vintage Tape", [](TapeloomInfo& i) { i.grade_style = kGradeStyleVintageTape; });
  variant("grade Soft Film", [](TapeloomInfo& i) { i.grade_style = kGradeStyleSoftFilm; });
  variant("grade Vintage Tape full", [](TapeloomInfo& i) {
    i.grade_style = kGradeStyleVintageTape;
    i.grade_amount = 1.0f;
    i.grade_saturation = 1.3f;
    i.grade_contrast = 0.8f;
  });
  variant("all_effects 0.0011", [](TapeloomInfo& i) { i.all_effects = 0.0011f; });
  variant("stripes reduced", [](TapeloomInfo& i) { i.reduce_stripes = true; });
  variant("stripes not reduced", [](TapeloomInfo& i) { i.reduce_stripes = false; });
  return sets;
}

// The test card, in a 16-bit world, with some transparency for the alpha paths.
void FillCard(TestWorld* world) {
  const int width = world->world.width;
  const int height = world->world.height;
  const RgbaImage card = MakeTestCard(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint16_t* p = &card.pixels[(static_cast<size_t>(y) * width + x) * 4];
      float alpha = p[3] / 255.0f;
      if (x < width / 8 && y < height / 4) alpha = 0.0f;
      if (x >= width - width / 8 && y < height / 4) alpha = 0.5f;
      world->Set(x, y, VHSPixel{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, alpha});
    }
  }
}

// Renders through the frame driver on the road TAPELOOM_GPU_FRAMEWORK names.
std::vector<uint16_t> Render(const TapeloomInfo& info, TestWorld* in, const char* framework,
                             const char* expected_backend) {
  setenv("TAPELOOM_GPU_FRAMEWORK", framework, 1);
  TestWorld out(in->world.width, in->world.height, kPixelFormatARGB16);
  RenderContext ctx = MakeContext(info, &in->world, &out.world, kPixelFormatARGB16, kTime);
  TapeloomPerformanceRecord perf;
  std::memset(&perf, 0, sizeof perf);
  RenderWithContext(&ctx, &perf);
  EXPECT_STREQ(expected_backend, perf.backend);
  std::vector<uint16_t> words;
  for (int y = 0; y < out.world.height; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(out.At(0, y));
    words.insert(words.end(), row, row + out.world.width * 4);
  }
  return words;
}

struct Figures {
  double mean;
  double p99;
  double max;
};

Figures Compare(const std::vector<double>& diffs) {
  Figures f{0.0, 0.0, 0.0};
  if (diffs.empty()) return f;
  double sum = 0.0;
  for (double d : diffs) sum += d;
  f.mean = sum / static_cast<double>(diffs.size());
  std::vector<double> sorted = diffs;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
  f.p99 = sorted[rank > 0 ? rank - 1 : 0];
  f.max = sorted.back();
  return f;
}

class Parity : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TAPELOOM_GPU_FRAMEWORK"); }
};

TEST_F(Parity, OpenCLStagedAgreesWithTheProcessor) {
  TestWorld wide(96, 54, kPixelFormatARGB16);
  TestWorld odd(97, 31, kPixelFormatARGB16);
  FillCard(&wide);
  FillCard(&odd);
  std::printf("%-26s %10s %10s %10s\n", "parity (0..1 scale)", "mean", "p99", "max");
  for (const ControlSet& set : ControlSets()) {
    std::vector<double> diffs;
    for (TestWorld* in : {&wide, &odd}) {
      const std::vector<uint16_t> cpu = Render(set.info, in, "0", "CPU-GPUFallback");
      const std::vector<uint16_t> gpu = Render(set.info, in, "1", "OpenCL-Staged");
      ASSERT_EQ(cpu.size(), gpu.size());
      for (size_t i = 0; i < cpu.size(); ++i) {
        diffs.push_back(std::abs(static_cast<double>(cpu[i]) - static_cast<double>(gpu[i])) / 32768.0);
      }
    }
    const Figures f = Compare(diffs);
    std::printf("%-26s %10.6f %10.6f %10.6f\n", set.name.c_str(), f.mean, f.p99, f.max);
    EXPECT_LE(f.mean, kMeanBound) << set.name;
    EXPECT_LE(f.p99, kP99Bound) << set.name;
  }
}

}  // namespace
