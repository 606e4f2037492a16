// Which control fills which snapshot field, and how. Both hosts read their controls
// through this one table (the compositing host from its parameter array, the editing
// host by position from its video segment), so the two roads cannot disagree on a
// field's control, form or divisor. The Tint colour and the grade gains, which take
// more than one value each, follow the two helpers below the table.
#pragma once

#include <cmath>
#include <cstdint>

#include "TapeloomInfo.h"

// X(field, control, form, divisor). Forms:
//   Count     the integer as it is ("Sample Count"; no limit applied here)
//   Scaled    the value divided by the divisor, a single-precision result
//   Raw       the value as a single-precision number
//   Checkbox  on or off
//   Popup     the choice, counted from 1
#define TAPELOOM_CONTROL_TABLE(X)                                   \
  X(samples, SampleCount, Count, 1)                                 \
  X(all_effects, EffectAmount, Scaled, 100)                         \
  X(signal_core, SignalQuality, Scaled, 100)                        \
  X(noise_amount, Noise, Scaled, 100)                               \
  X(distortion_amount, DistortionAmount, Scaled, 100)               \
  X(base_blur, InputBlur, Scaled, 100)                              \
  X(chroma_smear, ColorBleed, Scaled, 150)                          \
  X(bloom_radius, GlowSize, Scaled, 150)                            \
  X(bias_red, RedGlowSize, Scaled, 100)                             \
  X(bias_green, GreenGlowSize, Scaled, 100)                         \
  X(bias_blue, BlueGlowSize, Scaled, 100)                           \
  X(bloom_mix, GlowAmount, Scaled, 100)                             \
  X(add_color_strength, TintAmount, Scaled, 100)                    \
  X(saturation, Saturation, Scaled, 100)                            \
  X(border_horizontal, SideBorders, Scaled, 100)                    \
  X(border_vertical, TopBottomBorders, Scaled, 100)                 \
  X(static_noise, StaticNoise, Scaled, 100)                         \
  X(static_frequency, NoiseDetail, Scaled, 200)                     \
  X(tape_color_noise, ColorNoise, Scaled, 100)                      \
  X(headswitch_size, BottomNoiseHeight, Scaled, 100)                \
  X(headswitch_noise, BottomNoiseAmount, Scaled, 100)               \
  X(headswitch_spikes, BottomDamage, Scaled, 100)                   \
  X(spike_amount, DamageAmount, Scaled, 100)                        \
  X(spike_intensity, DamageStrength, Scaled, 100)                   \
  X(splotch_noise, ColorBlotches, Scaled, 100)                      \
  X(splotch_frequency, BlotchDetail, Scaled, 200)                   \
  X(tracking_noise, MovingBandNoise, Scaled, 100)                   \
  X(tracking_speed, BandSpeed, Scaled, 100)                         \
  X(tracking_size, BandHeight, Scaled, 100)                         \
  X(color_killer, ColorRecovery, Scaled, 100)                       \
  X(micro_warps, HorizontalJitter, Scaled, 100)                     \
  X(large_warps, Waves, Scaled, 100)                                \
  X(flagging_intensity, TopEdgeBend, Scaled, 100)                   \
  X(flagging_width, TopBendHeight, Raw, 1)                          \
  X(headswitch_strength, BottomEdgeBend, Scaled, 100)               \
  X(headswitch_width, BottomBendHeight, Scaled, 100)                \
  X(tracking_distortion, MovingBandDistortion, Scaled, 100)         \
  X(vertical_shake, VerticalShake, Scaled, 100)                     \
  X(scanlines, ScanLines, Raw, 1)                                   \
  X(signal_blur, HorizontalBlur, Scaled, 100)                       \
  X(attack, EdgeClarity, Scaled, 100)                               \
  X(decay, TrailFade, Scaled, 100)                                  \
  X(echo, Ghosting, Scaled, 100)                                    \
  X(chroma_delay, ColorOffset, Scaled, 100)                         \
  X(phase_wobble, ColorShift, Scaled, 100)                          \
  X(phase_wobble_speed, ColorShiftSpeed, Scaled, 200)               \
  X(magnetic_lock, LeftEdgeWaves, Scaled, 100)                      \
  X(magnetic_lock_width, LeftWaveWidth, Scaled, 100)                \
  X(magnetic_lock_freq, LeftWaveDetail, Scaled, 100)                \
  X(subcarrier_freq, ColorFrequency, Raw, 1)                        \
  X(mod_strength, VariationAmount, Scaled, 100)                     \
  X(mod_speed, VariationSpeed, Scaled, 100)                         \
  X(mod_scale, VariationDetail, Scaled, 200)                        \
  X(mod_mask_contrast, VariationContrast, Scaled, 100)              \
  X(mod_mask_offset, VariationOffset, Scaled, 100)                  \
  X(mod_mask_base, MinimumVariation, Scaled, 100)                   \
  X(mod_affect_noise, AffectNoise, Scaled, 100)                     \
  X(mod_affect_distortion, AffectDistortion, Scaled, 100)           \
  X(mod_affect_phase, AffectColorShift, Scaled, 100)                \
  X(blur_radius, Blur, Scaled, 100)                                 \
  X(sharp_radius, SharpenRadius, Scaled, 100)                       \
  X(sharpness, Sharpness, Scaled, 100)                              \
  X(brightness, Brightness, Scaled, 100)                            \
  X(contrast, Contrast, Scaled, 100)                                \
  X(input_raw_signal, UseRawSignalInput, Checkbox, 1)               \
  X(output_raw_signal, ShowRawSignal, Checkbox, 1)                  \
  X(tape_style, TapeStyle, Popup, 1)                                \
  X(grade_style, GradeStyle, Popup, 1)                              \
  X(grade_amount, GradeAmount, Scaled, 100)                         \
  X(grade_saturation, GradeSaturation, Scaled, 100)                 \
  X(grade_contrast, GradeContrast, Scaled, 100)                     \
  X(reduce_stripes, ReduceVerticalStripes, Checkbox, 1)

// The grade's temperature and tint controls are read as Scaled with these divisors;
// a positive tint shifts towards magenta, hence the negative divisor.
inline constexpr double kGradeTemperatureDivisor = 100.0;
inline constexpr double kGradeTintDivisor = -100.0;

// One byte of the Tint colour as a channel value.
inline float TintChannel(uint32_t byte) {
  const float v = static_cast<float>(byte) / 255.0f;
  return v > 1.0f ? 1.0f : v;
}

// The three grade gains from the exposure in EV and the two scaled shifts.
inline void SetGradeGains(TapeloomInfo* info, float ev, float temperature, float tint) {
  const float t = temperature * 0.25f;
  info->grade_red_gain = std::exp2(t + ev);
  info->grade_green_gain = std::exp2(tint * 0.25f + ev);
  info->grade_blue_gain = std::exp2(ev - t);
}
