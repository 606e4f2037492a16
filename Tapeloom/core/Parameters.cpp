/*
 * Registers the effect's controls with the host. Each row of kTapeloomParams from index 1 on
 * becomes a zeroed PF_ParamDef, filled by DefineParameter and appended through the host's
 * add_param, in table order. num_params is set to the whole table count, row 0 included, and only
 * after every add has succeeded.
 */
#include <cstdio>
#include <cstring>

#include "TapeloomControls.h"
#include "TapeloomParams.h"

namespace {

// Layer rows, and any kind not listed, map to PF_Param_LAYER.
PF_ParamType HostType(TapeloomParamKind kind) {
  switch (kind) {
    case TapeloomParamKind::Slider:
      return PF_Param_SLIDER;
    case TapeloomParamKind::FloatSlider:
      return PF_Param_FLOAT_SLIDER;
    case TapeloomParamKind::Popup:
      return PF_Param_POPUP;
    case TapeloomParamKind::Checkbox:
      return PF_Param_CHECKBOX;
    case TapeloomParamKind::Color:
      return PF_Param_COLOR;
    case TapeloomParamKind::GroupStart:
      return PF_Param_GROUP_START;
    case TapeloomParamKind::GroupEnd:
      return PF_Param_GROUP_END;
    case TapeloomParamKind::Layer:
      break;
  }
  return PF_Param_LAYER;
}

// The double is truncated to 32 bits. The top byte goes to the first field and the low byte to the
// last, so 0x11223344 gives {0x11, 0x22, 0x33, 0x44}.
PF_Pixel UnpackColor(double packed) {
  const uint32_t c = static_cast<uint32_t>(packed);
  return PF_Pixel{static_cast<A_u_char>(c >> 24), static_cast<A_u_char>(c >> 16),
                  static_cast<A_u_char>(c >> 8), static_cast<A_u_char>(c)};
}

// The definition of one row, built on an all-zero record so that every field the row
// does not speak of reaches the host as zero.
void DefineParameter(const TapeloomParamRow& row, PF_ParamDef* def) {
  std::memset(def, 0, sizeof *def);
  def->param_type = HostType(row.kind);
  // A name longer than the field is cut short and still terminated.
  std::snprintf(def->name, sizeof def->name, "%s", row.name);
  def->flags = row.flags;
  def->ui_flags = row.ui_flags;
  def->uu.id = row.disk_id;

  switch (row.kind) {
    case TapeloomParamKind::Slider: {
      PF_SliderDef& sd = def->u.sd;
      // The slider's drag range is the same as its valid range.
      sd.valid_min = sd.slider_min = static_cast<PF_ParamValue>(row.min);
      sd.valid_max = sd.slider_max = static_cast<PF_ParamValue>(row.max);
      sd.value = sd.dephault = static_cast<PF_ParamValue>(row.dflt);
      break;
    }
    case TapeloomParamKind::FloatSlider: {
      PF_FloatSliderDef& fs = def->u.fs_d;
      fs.valid_min = fs.slider_min = static_cast<PF_FpShort>(row.min);
      fs.valid_max = fs.slider_max = static_cast<PF_FpShort>(row.max);
      // The default is stored as given, with no cast to the slider's range type.
      fs.value = fs.dephault = row.dflt;
      fs.precision = row.precision;
      break;
    }
    case TapeloomParamKind::Popup: {
      PF_PopupDef& pd = def->u.pd;
      // For a popup, the row's max holds the number of choices.
      pd.num_choices = static_cast<A_short>(row.max);
      pd.value = static_cast<A_long>(row.dflt);
      pd.dephault = static_cast<A_short>(row.dflt);
      pd.u.namesptr = row.items;
      break;
    }
    case TapeloomParamKind::Checkbox: {
      PF_CheckBoxDef& bd = def->u.bd;
      bd.value = static_cast<PF_ParamValue>(row.dflt);
      bd.dephault = static_cast<PF_Boolean>(row.dflt);
      bd.u.nameptr = "";
      break;
    }
    case TapeloomParamKind::Color:
      def->u.cd.value = def->u.cd.dephault = UnpackColor(row.dflt);
      break;
    case TapeloomParamKind::GroupStart:
    case TapeloomParamKind::GroupEnd:
    case TapeloomParamKind::Layer:
      break;
  }
}

}  // namespace

PF_Err RegisterParameters(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data == nullptr || out_data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (in_data->inter.add_param == nullptr) {
    return PF_Err_INVALID_CALLBACK;
  }
  // Starting at 1 leaves row 0 unregistered here, though it is counted in num_params.
  for (int32_t index = 1; index < kTapeloomParamCount; ++index) {
    PF_ParamDef def;
    DefineParameter(kTapeloomParams[index], &def);
    // Index -1 appends: the call order is the index order.
    const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    // The first failure stops the loop. Parameters already added stay added, and num_params is
    // left unset.
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  out_data->num_params = kTapeloomParamCount;
  return PF_Err_NONE;
}
