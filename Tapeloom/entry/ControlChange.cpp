// A user change of one of the supervised controls.
#include "EffectCommands.h"
#include "TapeloomControls.h"
#include "TapeloomParams.h"

namespace {

// Every handled change both redraws the controls and forces a new render of the frame.
constexpr PF_OutFlags kRedrawAndRerender = PF_OutFlag_REFRESH_UI | PF_OutFlag_FORCE_RERENDER;

typedef void (*PresetFunction)(PF_InData*, PF_OutData*, PF_ParamDef**);

// The presets in the order of the "Preset" menu, value 1 first.
constexpr PresetFunction kPresets[] = {
    ApplyStandardPresetToParams, ApplyCleanPresetToParams,     ApplySharpPresetToParams,
    ApplyPurplePresetToParams,   ApplyGreenPresetToParams,     ApplyCorruptedPresetToParams,
    ApplyCamcorderPresetToParams, ApplyBlackWhitePresetToParams,
};
// The 1 to 8 range test before the call relies on this count.
static_assert(sizeof kPresets / sizeof kPresets[0] == 8, "one preset per menu item");

}  // namespace

PF_Err UserChangedParamCommand(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               const PF_UserChangedParamExtra* extra) {
  if (extra == nullptr) return PF_Err_NONE;
  // Other controls return success before the pointers are checked, so only the five listed here
  // can yield a bad-parameter code.
  switch (extra->param_index) {
    case kParamPreset:
    case kParamTapeStyle:
    case kParamUseRawSignalInput:
    case kParamShowRawSignal:
    case kParamReduceVerticalStripes:
      break;
    default:
      return PF_Err_NONE;
  }
  if (in_data == nullptr || out_data == nullptr || params == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  switch (extra->param_index) {
    case kParamPreset: {
      const A_long choice = params[kParamPreset]->u.pd.value;
      // Menu value 3 calls kPresets[2], the Sharp preset; a value outside 1 to 8 applies none but
      // still updates the style controls.
      if (choice >= 1 && choice <= 8) kPresets[choice - 1](in_data, out_data, params);
      const PF_Err err = UpdateTapeStyleUI(in_data, params);
      // A failed UI update after a preset returns before the flags are set.
      if (err != PF_Err_NONE) return err;
      out_data->out_flags |= kRedrawAndRerender;
      return PF_Err_NONE;
    }
    case kParamReduceVerticalStripes:
      out_data->out_flags |= kRedrawAndRerender;
      return PF_Err_NONE;
    default: {  // Tape Style and the two raw-signal switches
      const PF_Err err = UpdateTapeStyleUI(in_data, params);
      // Here the flags are set even if the UI update failed; its code is still returned.
      out_data->out_flags |= kRedrawAndRerender;
      return err;
    }
  }
}
