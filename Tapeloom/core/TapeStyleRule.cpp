#include <cstdio>

#include "TapeloomControls.h"
#include "TapeloomInfo.h"
#include "TapeloomParams.h"

// The controls that only the Classic model reads; the Cinematic model ignores them.
// Each name is the registered display name, taken from the parameter table.
// clang-format off
#define TL_CLASSIC(ident) {kParam##ident, kTapeloomParams[kParam##ident].name}
const TapeloomClassicOnlyControl kClassicOnlyControls[41] = {
    TL_CLASSIC(RedGlowSize),         TL_CLASSIC(GreenGlowSize),       TL_CLASSIC(BlueGlowSize),
    TL_CLASSIC(SideBorders),         TL_CLASSIC(TopBottomBorders),    TL_CLASSIC(NoiseDetail),
    TL_CLASSIC(BottomDamage),        TL_CLASSIC(ColorBlotches),       TL_CLASSIC(BlotchDetail),
    TL_CLASSIC(MovingBandNoise),     TL_CLASSIC(BandSpeed),           TL_CLASSIC(BandHeight),
    TL_CLASSIC(ColorRecovery),       TL_CLASSIC(HorizontalJitter),    TL_CLASSIC(Waves),
    TL_CLASSIC(TopEdgeBend),         TL_CLASSIC(TopBendHeight),       TL_CLASSIC(BottomEdgeBend),
    TL_CLASSIC(BottomBendHeight),    TL_CLASSIC(ReduceVerticalStripes), TL_CLASSIC(ScanLines),
    TL_CLASSIC(SampleCount),         TL_CLASSIC(HorizontalBlur),      TL_CLASSIC(EdgeClarity),
    TL_CLASSIC(TrailFade),           TL_CLASSIC(ColorShift),          TL_CLASSIC(ColorShiftSpeed),
    TL_CLASSIC(LeftEdgeWaves),       TL_CLASSIC(LeftWaveWidth),       TL_CLASSIC(LeftWaveDetail),
    TL_CLASSIC(ColorFrequency),      TL_CLASSIC(VariationAmount),     TL_CLASSIC(VariationSpeed),
    TL_CLASSIC(VariationDetail),     TL_CLASSIC(VariationContrast),   TL_CLASSIC(VariationOffset),
    TL_CLASSIC(MinimumVariation),    TL_CLASSIC(AffectNoise),         TL_CLASSIC(AffectDistortion),
    TL_CLASSIC(AffectColorShift),    TL_CLASSIC(SharpenRadius),
};
#undef TL_CLASSIC
// clang-format on

PF_Err UpdateTapeStyleUI(PF_InData* in_data, PF_ParamDef** params) {
  if (in_data == nullptr || params == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Either raw-signal view shows the Classic signal path, so its controls stay live.
  const bool cinematic = params[kParamTapeStyle]->u.pd.value == kTapeStyleCinematic &&
                         params[kParamUseRawSignalInput]->u.bd.value == 0 &&
                         params[kParamShowRawSignal]->u.bd.value == 0;
  const bool editing_host = in_data->appl_id == PF_APPL_ID_PREMIERE;

  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_ParamUtilsSuite3* param_utils = suites.ParamUtilsSuite3();

  for (const TapeloomClassicOnlyControl& control : kClassicOnlyControls) {
    const PF_ParamDef& current = *params[control.index];
    // In the compositing host the controls' own disabled bits hold the rule's state, so
    // a row already right is left alone; the editing host is sent every row every time.
    if (!editing_host && ((current.ui_flags & PF_PUI_DISABLED) != 0) == cinematic) {
      continue;
    }
    PF_ParamDef copy = current;
    if (cinematic) {
      copy.ui_flags |= PF_PUI_DISABLED;
    } else {
      copy.ui_flags &= ~PF_PUI_DISABLED;
    }
    if (!editing_host) {
      copy.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
    }
    if (copy.name[0] == '\0') {
      std::snprintf(copy.name, sizeof copy.name, "%s", control.name);
    }
    const PF_Err err = param_utils->PF_UpdateParamUI(in_data->effect_ref, control.index, &copy);
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  return PF_Err_NONE;
}
