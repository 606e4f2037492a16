// The registered defaults ("Standard") as a parameter array and as a snapshot, taken
// from the parameter table so that tests never retype a number; and the Cinematic model
// made quiet from them.
#pragma once

#include <array>
#include <cstring>

#include "TapeloomInfo.h"
#include "TapeloomParams.h"

// Every entry starts zeroed, and only the type and the value field matching its kind are filled,
// so fields such as flags, limits and names stay zero.
struct ParamArray {
  std::array<PF_ParamDef, kTapeloomParamCount> defs{};
  std::array<PF_ParamDef*, kTapeloomParamCount> ptrs{};

  ParamArray() {
    // Row i of the parameter table fills entry i, so the table is read by the same index that the
    // effect's parameter array uses.
    for (int i = 0; i < kTapeloomParamCount; ++i) {
      std::memset(&defs[i], 0, sizeof defs[i]);
      ptrs[i] = &defs[i];
      const TapeloomParamRow& row = kTapeloomParams[i];
      PF_ParamDef& d = defs[i];
      switch (row.kind) {
        case TapeloomParamKind::Slider:
          d.param_type = PF_Param_SLIDER;
          d.u.sd.value = static_cast<A_long>(row.dflt);
          break;
        case TapeloomParamKind::FloatSlider:
          d.param_type = PF_Param_FLOAT_SLIDER;
          d.u.fs_d.value = row.dflt;
          break;
        case TapeloomParamKind::Popup:
          d.param_type = PF_Param_POPUP;
          d.u.pd.value = static_cast<A_long>(row.dflt);
          break;
        case TapeloomParamKind::Checkbox:
          d.param_type = PF_Param_CHECKBOX;
          d.u.bd.value = static_cast<A_long>(row.dflt);
          break;
        case TapeloomParamKind::Color: {
          // The default packs the colour into one word, first byte highest. For example,
          // 0x11223344 fills the PF_Pixel members in declaration order with 0x11, 0x22, 0x33 and
          // 0x44.
          const uint32_t c = static_cast<uint32_t>(row.dflt);
          d.param_type = PF_Param_COLOR;
          d.u.cd.value = PF_Pixel{static_cast<A_u_char>(c >> 24), static_cast<A_u_char>(c >> 16),
                                  static_cast<A_u_char>(c >> 8), static_cast<A_u_char>(c)};
          break;
        }
        case TapeloomParamKind::GroupStart:
          d.param_type = PF_Param_GROUP_START;
          break;
        case TapeloomParamKind::GroupEnd:
          d.param_type = PF_Param_GROUP_END;
          break;
        case TapeloomParamKind::Layer:
          d.param_type = PF_Param_LAYER;
          break;
      }
    }
  }
  // Copying is refused because ptrs holds addresses into this object's own defs, so a copy would
  // still point at the original's entries.
  ParamArray(const ParamArray&) = delete;
  ParamArray& operator=(const ParamArray&) = delete;

  // This is the pointer array in the PF_ParamDef** shape that ReadInfoFromParams and the effect
  // read parameters through.
  PF_ParamDef** data() { return ptrs.data(); }
  PF_ParamDef& operator[](int index) { return defs[index]; }
};

inline TapeloomInfo StandardInfo() {
  ParamArray params;
  TapeloomInfo info;
  // Zeroing first keeps any field that ReadInfoFromParams does not set at zero, so each call gives
  // the same snapshot.
  std::memset(&info, 0, sizeof info);
  ReadInfoFromParams(&info, params.data());
  return info;
}

// The Cinematic model with every part off or neutral; each test turns on what it looks at.
inline TapeloomInfo QuietCinematicInfo() {
  // Fields not reset below keep their Standard values, so a change to a registered default reaches
  // this model too.
  TapeloomInfo i = StandardInfo();
  i.tape_style = kTapeStyleCinematic;
  i.all_effects = 1.0f;
  i.distortion_amount = 0.0f;
  i.noise_amount = 0.0f;
  i.tracking_distortion = 0.0f;
  i.vertical_shake = 0.0f;
  i.base_blur = 0.0f;
  i.blur_radius = 0.0f;
  i.sharpness = 0.0f;
  i.chroma_smear = 0.0f;
  i.chroma_delay = 0.0f;
  i.echo = 0.0f;
  i.signal_core = 1.0f;
  i.bloom_mix = 0.0f;
  i.bloom_radius = 0.0f;
  i.tape_color_noise = 0.0f;
  i.static_noise = 0.0f;
  i.headswitch_size = 0.0f;
  i.headswitch_noise = 0.0f;
  i.spike_amount = 0.0f;
  i.spike_intensity = 0.0f;
  i.saturation = 0.5f;
  i.contrast = 1.3f;
  i.brightness = 1.0f;
  i.add_color_red = i.add_color_green = i.add_color_blue = 0.0f;
  i.add_color_strength = 0.0f;
  return i;
}
