// The looks that decide which passes a GPU frame runs, one row each, for every renderer's
// test of its passes: an amount at or below 0.001 passes the source through (a NaN amount
// is not at or below it and renders the passes), and the Cinematic model without a
// raw-signal switch reads the source alone.
#pragma once

#include <cmath>
#include <cstdint>

#include "TapeloomInfo.h"
#include "TapeloomUniforms.h"

enum class FramePasses { kPassThrough, kSourceOnly, kSignal };

struct PassLook {
  const char* what;
  float all_effects;
  int32_t tape_style;
  int32_t input_raw_signal;
  int32_t output_raw_signal;
  FramePasses passes;

  void ApplyTo(TapeloomUniforms* u) const {
    u->all_effects = all_effects;
    u->tape_style = tape_style;
    u->input_raw_signal = input_raw_signal;
    u->output_raw_signal = output_raw_signal;
  }
};

inline const PassLook kPassLooks[] = {
    {"amount 0.001", 0.001f, kTapeStyleClassic, 0, 0, FramePasses::kPassThrough},
    {"amount 0.0011", 0.0011f, kTapeStyleClassic, 0, 0, FramePasses::kSignal},
    {"amount NaN", NAN, kTapeStyleClassic, 0, 0, FramePasses::kSignal},
    {"Classic", 1.0f, kTapeStyleClassic, 0, 0, FramePasses::kSignal},
    {"Cinematic", 1.0f, kTapeStyleCinematic, 0, 0, FramePasses::kSourceOnly},
    {"Cinematic, raw input", 1.0f, kTapeStyleCinematic, 1, 0, FramePasses::kSignal},
    {"Cinematic, raw view", 1.0f, kTapeStyleCinematic, 0, 1, FramePasses::kSignal},
};
