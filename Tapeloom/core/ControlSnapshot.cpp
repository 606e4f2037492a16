#include <cmath>

#include "TapeloomInfo.h"
#include "TapeloomParams.h"

namespace {

// A true single-precision division, not a product with a reciprocal: the snapshot's
// values must match the editing host's reader bit for bit.
float Scaled(PF_ParamDef** params, int32_t index, float divisor) {
  return static_cast<float>(params[index]->u.sd.value) / divisor;
}

float Raw(PF_ParamDef** params, int32_t index) {
  return static_cast<float>(params[index]->u.sd.value);
}

float TintByte(A_u_char byte) {
  const float v = static_cast<float>(byte) / 255.0f;
  return v > 1.0f ? 1.0f : v;
}

bool CheckboxOn(PF_ParamDef** params, int32_t index) {
  return static_cast<uint8_t>(params[index]->u.bd.value & 0xFF) != 0;
}

}  // namespace

void ReadInfoFromParams(TapeloomInfo* info, PF_ParamDef** params) {
  TapeloomInfo& i = *info;
  i.samples = params[kParamSampleCount]->u.sd.value;
  i.all_effects = Scaled(params, kParamEffectAmount, 100.0f);
  i.signal_core = Scaled(params, kParamSignalQuality, 100.0f);
  i.noise_amount = Scaled(params, kParamNoise, 100.0f);
  i.distortion_amount = Scaled(params, kParamDistortionAmount, 100.0f);
  i.base_blur = Scaled(params, kParamInputBlur, 100.0f);
  i.chroma_smear = Scaled(params, kParamColorBleed, 150.0f);
  i.bloom_radius = Scaled(params, kParamGlowSize, 150.0f);
  i.bias_red = Scaled(params, kParamRedGlowSize, 100.0f);
  i.bias_green = Scaled(params, kParamGreenGlowSize, 100.0f);
  i.bias_blue = Scaled(params, kParamBlueGlowSize, 100.0f);
  i.bloom_mix = Scaled(params, kParamGlowAmount, 100.0f);
  const PF_Pixel& tint = params[kParamTint]->u.cd.value;
  i.add_color_red = TintByte(tint.red);
  i.add_color_green = TintByte(tint.green);
  i.add_color_blue = TintByte(tint.blue);
  i.add_color_strength = Scaled(params, kParamTintAmount, 100.0f);
  i.saturation = Scaled(params, kParamSaturation, 100.0f);
  i.border_horizontal = Scaled(params, kParamSideBorders, 100.0f);
  i.border_vertical = Scaled(params, kParamTopBottomBorders, 100.0f);
  i.static_noise = Scaled(params, kParamStaticNoise, 100.0f);
  i.static_frequency = Scaled(params, kParamNoiseDetail, 200.0f);
  i.tape_color_noise = Scaled(params, kParamColorNoise, 100.0f);
  i.headswitch_size = Scaled(params, kParamBottomNoiseHeight, 100.0f);
  i.headswitch_noise = Scaled(params, kParamBottomNoiseAmount, 100.0f);
  i.headswitch_spikes = Scaled(params, kParamBottomDamage, 100.0f);
  i.spike_amount = Scaled(params, kParamDamageAmount, 100.0f);
  i.spike_intensity = Scaled(params, kParamDamageStrength, 100.0f);
  i.splotch_noise = Scaled(params, kParamColorBlotches, 100.0f);
  i.splotch_frequency = Scaled(params, kParamBlotchDetail, 200.0f);
  i.tracking_noise = Scaled(params, kParamMovingBandNoise, 100.0f);
  i.tracking_speed = Scaled(params, kParamBandSpeed, 100.0f);
  i.tracking_size = Scaled(params, kParamBandHeight, 100.0f);
  i.color_killer = Scaled(params, kParamColorRecovery, 100.0f);
  i.micro_warps = Scaled(params, kParamHorizontalJitter, 100.0f);
  i.large_warps = Scaled(params, kParamWaves, 100.0f);
  i.flagging_intensity = Scaled(params, kParamTopEdgeBend, 100.0f);
  i.flagging_width = Raw(params, kParamTopBendHeight);
  i.headswitch_strength = Scaled(params, kParamBottomEdgeBend, 100.0f);
  i.headswitch_width = Scaled(params, kParamBottomBendHeight, 100.0f);
  i.tracking_distortion = Scaled(params, kParamMovingBandDistortion, 100.0f);
  i.vertical_shake = Scaled(params, kParamVerticalShake, 100.0f);
  i.scanlines = Raw(params, kParamScanLines);
  i.signal_blur = Scaled(params, kParamHorizontalBlur, 100.0f);
  i.attack = Scaled(params, kParamEdgeClarity, 100.0f);
  i.decay = Scaled(params, kParamTrailFade, 100.0f);
  i.echo = Scaled(params, kParamGhosting, 100.0f);
  i.chroma_delay = Scaled(params, kParamColorOffset, 100.0f);
  i.phase_wobble = Scaled(params, kParamColorShift, 100.0f);
  i.phase_wobble_speed = Scaled(params, kParamColorShiftSpeed, 200.0f);
  i.magnetic_lock = Scaled(params, kParamLeftEdgeWaves, 100.0f);
  i.magnetic_lock_width = Scaled(params, kParamLeftWaveWidth, 100.0f);
  i.magnetic_lock_freq = Scaled(params, kParamLeftWaveDetail, 100.0f);
  i.subcarrier_freq = Raw(params, kParamColorFrequency);
  i.mod_strength = Scaled(params, kParamVariationAmount, 100.0f);
  i.mod_speed = Scaled(params, kParamVariationSpeed, 100.0f);
  i.mod_scale = Scaled(params, kParamVariationDetail, 200.0f);
  i.mod_mask_contrast = Scaled(params, kParamVariationContrast, 100.0f);
  i.mod_mask_offset = Scaled(params, kParamVariationOffset, 100.0f);
  i.mod_mask_base = Scaled(params, kParamMinimumVariation, 100.0f);
  i.mod_affect_noise = Scaled(params, kParamAffectNoise, 100.0f);
  i.mod_affect_distortion = Scaled(params, kParamAffectDistortion, 100.0f);
  i.mod_affect_phase = Scaled(params, kParamAffectColorShift, 100.0f);
  i.blur_radius = Scaled(params, kParamBlur, 100.0f);
  i.sharp_radius = Scaled(params, kParamSharpenRadius, 100.0f);
  i.sharpness = Scaled(params, kParamSharpness, 100.0f);
  i.brightness = Scaled(params, kParamBrightness, 100.0f);
  i.contrast = Scaled(params, kParamContrast, 100.0f);
  i.input_raw_signal = CheckboxOn(params, kParamUseRawSignalInput);
  i.output_raw_signal = CheckboxOn(params, kParamShowRawSignal);
  i.tape_style = params[kParamTapeStyle]->u.pd.value;
  i.grade_style = params[kParamGradeStyle]->u.pd.value;
  i.grade_amount = Scaled(params, kParamGradeAmount, 100.0f);

  const float ev = static_cast<float>(params[kParamGradeExposure]->u.fs_d.value);
  const float c = (Raw(params, kParamGradeTemperature) / 100.0f) * 0.25f;
  const float tint_shift = (Raw(params, kParamGradeTint) / -100.0f) * 0.25f;
  i.grade_red_gain = std::exp2(c + ev);
  i.grade_green_gain = std::exp2(tint_shift + ev);
  i.grade_blue_gain = std::exp2(ev - c);
  i.grade_saturation = Scaled(params, kParamGradeSaturation, 100.0f);
  i.grade_contrast = Scaled(params, kParamGradeContrast, 100.0f);
  i.reduce_stripes = CheckboxOn(params, kParamReduceVerticalStripes);
}
