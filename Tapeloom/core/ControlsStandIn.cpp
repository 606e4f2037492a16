// TEMPORARY stand-in of the control logic until the parameter set, the presets and the
// Tape Style rule are merged: registration straight from the parameter table, presets
// that write nothing and a Tape Style rule that changes nothing.
#include <cstdio>
#include <cstring>

#include "TapeloomControls.h"
#include "TapeloomParams.h"

PF_Err RegisterParameters(PF_InData* in_data, PF_OutData* out_data) {
  // The loop starts at 1, so table row 0 is never handed to add_param, yet num_params below still
  // counts it in kTapeloomParamCount.
  for (int i = 1; i < kTapeloomParamCount; ++i) {
    const TapeloomParamRow& row = kTapeloomParams[i];
    PF_ParamDef def;
    // Zeroing the whole definition leaves every field the switch does not set at 0, including the
    // union of group and layer rows, which set nothing.
    std::memset(&def, 0, sizeof def);
    // snprintf cuts a longer name to fit the fixed name buffer and always ends it with a
    // terminator.
    std::snprintf(def.name, sizeof def.name, "%s", row.name);
    def.flags = row.flags;
    def.ui_flags = row.ui_flags;
    def.uu.id = row.disk_id;
    switch (row.kind) {
      case TapeloomParamKind::Slider:
        def.param_type = PF_Param_SLIDER;
        // The valid range and the slider's shown range get the same bounds, so a typed value
        // cannot go past the slider's ends.
        def.u.sd.valid_min = def.u.sd.slider_min = static_cast<A_long>(row.min);
        def.u.sd.valid_max = def.u.sd.slider_max = static_cast<A_long>(row.max);
        def.u.sd.value = def.u.sd.dephault = static_cast<A_long>(row.dflt);
        break;
      case TapeloomParamKind::FloatSlider:
        def.param_type = PF_Param_FLOAT_SLIDER;
        def.u.fs_d.valid_min = def.u.fs_d.slider_min = static_cast<float>(row.min);
        def.u.fs_d.valid_max = def.u.fs_d.slider_max = static_cast<float>(row.max);
        def.u.fs_d.value = def.u.fs_d.dephault = row.dflt;
        // Values are shown with two decimal places.
        def.u.fs_d.precision = 2;
        break;
      case TapeloomParamKind::Popup:
        def.param_type = PF_Param_POPUP;
        // For a popup, row.max holds the number of choices and row.dflt the default choice, which
        // is stored both as the long value and as the short default.
        def.u.pd.num_choices = static_cast<A_short>(row.max);
        def.u.pd.value = static_cast<A_long>(row.dflt);
        def.u.pd.dephault = static_cast<A_short>(row.dflt);
        def.u.pd.u.namesptr = TapeloomPopupItems(i);
        break;
      case TapeloomParamKind::Checkbox:
        def.param_type = PF_Param_CHECKBOX;
        def.u.bd.value = static_cast<A_long>(row.dflt);
        def.u.bd.dephault = static_cast<PF_Boolean>(row.dflt);
        // The checkbox gets an empty label beside it.
        def.u.bd.u.nameptr = "";
        break;
      case TapeloomParamKind::Color: {
        // The default is packed alpha, red, green, blue from the high byte down; for example
        // 0xFF804020 gives alpha 255, red 128, green 64, blue 32, each cast keeping the low 8
        // bits.
        const uint32_t c = static_cast<uint32_t>(row.dflt);
        def.param_type = PF_Param_COLOR;
        def.u.cd.value = PF_Pixel{static_cast<A_u_char>(c >> 24), static_cast<A_u_char>(c >> 16),
                                  static_cast<A_u_char>(c >> 8), static_cast<A_u_char>(c)};
        def.u.cd.dephault = def.u.cd.value;
        break;
      }
      case TapeloomParamKind::GroupStart:
        def.param_type = PF_Param_GROUP_START;
        break;
      case TapeloomParamKind::GroupEnd:
        def.param_type = PF_Param_GROUP_END;
        break;
      // A layer row sets no type here and keeps the zero that the memset wrote into param_type.
      case TapeloomParamKind::Layer:
        break;
    }
    // Index -1 appends after the parameters added so far. The first failure returns its error at
    // once, and num_params is then never set.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) return err;
  }
  out_data->num_params = kTapeloomParamCount;
  return PF_Err_NONE;
}

// Each preset function takes its arguments and writes nothing to the parameters.
void ApplyStandardPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyCleanPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplySharpPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyPurplePresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyGreenPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyCorruptedPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyCamcorderPresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}
void ApplyBlackWhitePresetToParams(PF_InData*, PF_OutData*, PF_ParamDef**) {}

// Always succeeds and changes no control.
PF_Err UpdateTapeStyleUI(PF_InData*, PF_ParamDef**) { return PF_Err_NONE; }
