// The looks the benchmarks time, taken from the parameter table and the presets.
#pragma once

#include <cstring>

#include "TapeloomControls.h"
#include "support/StandardLook.h"

// The enumerators' values 0, 1 and 2 are the look indices that FrameArgs passes and the benchmarks
// cast back.
enum class BenchLook { Standard, DamagedTape, Cinematic };

// Standard uses the default parameter values; DamagedTape applies the corrupted preset first;
// Cinematic reads the defaults and then overrides tape_style. The record is zeroed first, so any
// field ReadInfoFromParams leaves unset is zero.
inline TapeloomInfo BenchLookInfo(BenchLook look) {
  ParamArray params;
  if (look == BenchLook::DamagedTape) {
    ApplyCorruptedPresetToParams(nullptr, nullptr, params.data());
  }
  TapeloomInfo info;
  std::memset(&info, 0, sizeof info);
  ReadInfoFromParams(&info, params.data());
  if (look == BenchLook::Cinematic) info.tape_style = kTapeStyleCinematic;
  return info;
}

// The default branch covers Cinematic and any other value.
inline const char* BenchLookName(BenchLook look) {
  switch (look) {
    case BenchLook::Standard:
      return "Standard";
    case BenchLook::DamagedTape:
      return "DamagedTape";
    default:
      return "Cinematic";
  }
}
