/*
 * Fills the info snapshot from the host's parameter array. The control-table macro expands to one
 * read per control, picking a reader by its form and passing the row's divisor. The tint colour
 * then goes through TintChannel one channel at a time. Exposure, temperature and tint go to
 * SetGradeGains last.
 */
#include "TapeloomControlTable.h"
#include "TapeloomInfo.h"
#include "TapeloomParams.h"

namespace {

// The compositing host's forms of the control table. Scaled is a true single-precision
// division, not a product with a reciprocal.
int32_t CountOf(const PF_ParamDef* p, float) { return p->u.sd.value; }
float ScaledOf(const PF_ParamDef* p, float divisor) {
  return static_cast<float>(p->u.sd.value) / divisor;
}
float RawOf(const PF_ParamDef* p, float) { return static_cast<float>(p->u.sd.value); }
bool CheckboxOf(const PF_ParamDef* p, float) {
  // Only the low byte of the checkbox value counts; any nonzero bit in it reads as true.
  return static_cast<uint8_t>(p->u.bd.value & 0xFF) != 0;
}
int32_t PopupOf(const PF_ParamDef* p, float) { return p->u.pd.value; }

}  // namespace

void ReadInfoFromParams(TapeloomInfo* info, PF_ParamDef** params) {
// Token pasting builds the reader name (Scaled becomes ScaledOf) and the index kParam plus the
// control's name; every reader but ScaledOf ignores the divisor.
#define TL_READ_CONTROL(field, control, form, divisor) \
  info->field = form##Of(params[kParam##control], static_cast<float>(divisor));
  TAPELOOM_CONTROL_TABLE(TL_READ_CONTROL)
#undef TL_READ_CONTROL

  const PF_Pixel& tint = params[kParamTint]->u.cd.value;
  info->add_color_red = TintChannel(tint.red);
  info->add_color_green = TintChannel(tint.green);
  info->add_color_blue = TintChannel(tint.blue);

  // Exposure is taken from the float slider as is, while temperature and tint use the same true
  // division as the scaled controls.
  SetGradeGains(info, static_cast<float>(params[kParamGradeExposure]->u.fs_d.value),
                ScaledOf(params[kParamGradeTemperature], kGradeTemperatureDivisor),
                ScaledOf(params[kParamGradeTint], kGradeTintDivisor));
}
