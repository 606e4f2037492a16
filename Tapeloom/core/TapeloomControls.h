// The control logic of the effect: parameter registration, the eight presets and the
// Tape Style rule that greys out the Classic-only controls.
#pragma once

#include <cstdint>

#include "HostSDK.h"

// Adds the 91 parameters behind the input layer; returns the first failing add_param
// code, or 0 with num_params set to 92.
PF_Err RegisterParameters(PF_InData* in_data, PF_OutData* out_data);

// The presets write their look into params and mark each written parameter changed.
void ApplyStandardPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyCleanPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplySharpPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyPurplePresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyGreenPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyCorruptedPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyCamcorderPresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);
void ApplyBlackWhitePresetToParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params);

// Greys out the Classic-only controls while the Cinematic model runs without a raw
// view; returns the first failing update code, or 0. Throws 516 when the parameter
// utility suite is missing.
PF_Err UpdateTapeStyleUI(PF_InData* in_data, PF_ParamDef** params);

struct TapeloomClassicOnlyControl {
  int32_t index;
  const char* name;
};
extern const TapeloomClassicOnlyControl kClassicOnlyControls[41];
