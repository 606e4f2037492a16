// The registered defaults ("Standard") as a parameter array and as a snapshot, taken
// from the parameter table so that tests never retype a number.
#pragma once

#include <array>
#include <cstring>

#include "TapeloomInfo.h"
#include "TapeloomParams.h"

struct ParamArray {
  std::array<PF_ParamDef, kTapeloomParamCount> defs{};
  std::array<PF_ParamDef*, kTapeloomParamCount> ptrs{};

  ParamArray() {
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
  ParamArray(const ParamArray&) = delete;
  ParamArray& operator=(const ParamArray&) = delete;

  PF_ParamDef** data() { return ptrs.data(); }
  PF_ParamDef& operator[](int index) { return defs[index]; }
};

inline TapeloomInfo StandardInfo() {
  ParamArray params;
  TapeloomInfo info;
  std::memset(&info, 0, sizeof info);
  ReadInfoFromParams(&info, params.data());
  return info;
}
