// The looks and the picture the GPU roads are held against the processor road with:
// every preset and the variants that switch the passes, the test card with some
// transparency, the uniform record of a look, and figures of a set of differences.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FrameDriver.h"
#include "TapeloomControls.h"
#include "TapeloomUniforms.h"
#include "TestCard.h"
#include "support/StandardLook.h"

using PresetFunction = void (*)(PF_InData*, PF_OutData*, PF_ParamDef**);

inline TapeloomInfo PresetInfo(PresetFunction preset) {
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

inline std::vector<ControlSet> ControlSets() {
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

// The test card, with a transparent and a half-transparent corner for the alpha paths.
inline std::vector<VHSPixel> CardPicture(int width, int height) {
  const RgbaImage card = MakeTestCard(width, height);
  std::vector<VHSPixel> picture;
  picture.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint16_t* p = &card.pixels[(static_cast<size_t>(y) * width + x) * 4];
      float alpha = p[3] / 255.0f;
      if (x < width / 8 && y < height / 4) alpha = 0.0f;
      if (x >= width - width / 8 && y < height / 4) alpha = 0.5f;
      picture.push_back(VHSPixel{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, alpha});
    }
  }
  return picture;
}

// The record a host-memory or host-frame GPU road gets for the look at this size.
inline TapeloomUniforms UniformsFor(const TapeloomInfo& info, int width, int height,
                                    float time = 1.25f) {
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.info = info;
  ctx.width = static_cast<float>(width);
  ctx.height = static_cast<float>(height);
  ctx.inv_width = 1.0f / ctx.width;
  ctx.inv_height = 1.0f / ctx.height;
  ctx.time = time;
  ctx.render_scale_avg = 1.0f;
  ctx.high_quality = true;
  TapeloomUniforms u;
  BuildUniforms(&ctx, &u);
  return u;
}

struct Figures {
  double mean;
  double p99;
  double max;
};

inline Figures Compare(const std::vector<double>& diffs) {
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

// The bounds of the parity on the 0..1 scale: relaxed OpenCL maths, the processor's glow
// threshold and hashes of floored positions may flip a few pixels.
constexpr double kParityMeanBound = 0.01;
constexpr double kParityP99Bound = 0.06;
