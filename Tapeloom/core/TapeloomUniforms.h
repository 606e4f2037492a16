// The record of 86 four-byte values that every GPU pass reads. Its layout is part of
// every GPU program (OpenCL, Metal, HLSL): keep the order and the offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RenderContext.h"
#include "TapeloomRecordsShared.h"

// The C++ record, from the field list shared with the GPU programs.
struct TapeloomUniforms {
  // Each entry of the shared field list expands to one member, in list order, so the member order
  // here is the list's order; the checks below pin each one to its byte offset.
  TAPELOOM_UNIFORM_FIELDS(TAPELOOM_UNIFORM_MEMBER)
};

// The offsets below count every field as four bytes, so a platform with a different int or float
// size stops the build here instead of shifting every later field.
static_assert(sizeof(int) == 4 && sizeof(float) == 4, "four-byte fields");

// 344 is 86 fields times four bytes: padding, or a field added, dropped or resized in the shared
// list, changes the size and fails this check.
static_assert(sizeof(TapeloomUniforms) == 344, "86 four-byte fields, no padding");
// Each field's offset is its position in the list times four: width is position 0, height position
// 1, and so on to reduce_stripes at position 85.
static_assert(offsetof(TapeloomUniforms, width) == 0, "width");
static_assert(offsetof(TapeloomUniforms, height) == 4, "height");
static_assert(offsetof(TapeloomUniforms, inv_width) == 8, "inv_width");
static_assert(offsetof(TapeloomUniforms, inv_height) == 12, "inv_height");
// The frame values width to render_scale_avg come from the render context itself; every field from
// all_effects on, except the two tap caps, comes from its control snapshot.
static_assert(offsetof(TapeloomUniforms, time) == 16, "time");
static_assert(offsetof(TapeloomUniforms, render_scale_avg) == 20, "render_scale_avg");
// all_effects is the amount that RunsSignalPasses tests against kPassThroughAmount.
static_assert(offsetof(TapeloomUniforms, all_effects) == 24, "all_effects");
static_assert(offsetof(TapeloomUniforms, signal_core) == 28, "signal_core");
static_assert(offsetof(TapeloomUniforms, noise_amount) == 32, "noise_amount");
static_assert(offsetof(TapeloomUniforms, distortion_amount) == 36, "distortion_amount");
// base_blur through saturation are stored as read from the snapshot; BuildUniforms does no
// clamping or scaling.
static_assert(offsetof(TapeloomUniforms, base_blur) == 40, "base_blur");
static_assert(offsetof(TapeloomUniforms, chroma_smear) == 44, "chroma_smear");
static_assert(offsetof(TapeloomUniforms, bloom_radius) == 48, "bloom_radius");
static_assert(offsetof(TapeloomUniforms, bias_red) == 52, "bias_red");
static_assert(offsetof(TapeloomUniforms, bias_green) == 56, "bias_green");
static_assert(offsetof(TapeloomUniforms, bias_blue) == 60, "bias_blue");
static_assert(offsetof(TapeloomUniforms, bloom_mix) == 64, "bloom_mix");
static_assert(offsetof(TapeloomUniforms, add_color_red) == 68, "add_color_red");
static_assert(offsetof(TapeloomUniforms, add_color_green) == 72, "add_color_green");
static_assert(offsetof(TapeloomUniforms, add_color_blue) == 76, "add_color_blue");
static_assert(offsetof(TapeloomUniforms, add_color_strength) == 80, "add_color_strength");
static_assert(offsetof(TapeloomUniforms, saturation) == 84, "saturation");
static_assert(offsetof(TapeloomUniforms, border_horizontal) == 88, "border_horizontal");
static_assert(offsetof(TapeloomUniforms, border_vertical) == 92, "border_vertical");
// The two raw-signal switches sit between the border and noise controls rather than beside
// reduce_stripes; BuildUniforms stores them as exactly 0 or 1, and ReadsSourceOnly compares them
// with 0.
static_assert(offsetof(TapeloomUniforms, input_raw_signal) == 96, "input_raw_signal");
static_assert(offsetof(TapeloomUniforms, output_raw_signal) == 100, "output_raw_signal");
static_assert(offsetof(TapeloomUniforms, static_noise) == 104, "static_noise");
static_assert(offsetof(TapeloomUniforms, static_frequency) == 108, "static_frequency");
static_assert(offsetof(TapeloomUniforms, tape_color_noise) == 112, "tape_color_noise");
static_assert(offsetof(TapeloomUniforms, headswitch_size) == 116, "headswitch_size");
static_assert(offsetof(TapeloomUniforms, headswitch_noise) == 120, "headswitch_noise");
static_assert(offsetof(TapeloomUniforms, headswitch_spikes) == 124, "headswitch_spikes");
static_assert(offsetof(TapeloomUniforms, spike_amount) == 128, "spike_amount");
static_assert(offsetof(TapeloomUniforms, spike_intensity) == 132, "spike_intensity");
static_assert(offsetof(TapeloomUniforms, splotch_noise) == 136, "splotch_noise");
static_assert(offsetof(TapeloomUniforms, splotch_frequency) == 140, "splotch_frequency");
static_assert(offsetof(TapeloomUniforms, tracking_noise) == 144, "tracking_noise");
static_assert(offsetof(TapeloomUniforms, tracking_speed) == 148, "tracking_speed");
static_assert(offsetof(TapeloomUniforms, tracking_size) == 152, "tracking_size");
static_assert(offsetof(TapeloomUniforms, color_killer) == 156, "color_killer");
static_assert(offsetof(TapeloomUniforms, micro_warps) == 160, "micro_warps");
static_assert(offsetof(TapeloomUniforms, large_warps) == 164, "large_warps");
static_assert(offsetof(TapeloomUniforms, flagging_intensity) == 168, "flagging_intensity");
static_assert(offsetof(TapeloomUniforms, flagging_width) == 172, "flagging_width");
static_assert(offsetof(TapeloomUniforms, headswitch_strength) == 176, "headswitch_strength");
static_assert(offsetof(TapeloomUniforms, headswitch_width) == 180, "headswitch_width");
static_assert(offsetof(TapeloomUniforms, tracking_distortion) == 184, "tracking_distortion");
static_assert(offsetof(TapeloomUniforms, vertical_shake) == 188, "vertical_shake");
static_assert(offsetof(TapeloomUniforms, scanlines) == 192, "scanlines");
// samples is followed by the two tap caps, which no control sets: BuildUniforms computes
// encode_tap_cap from the render scale and decode_tap_cap from samples, signal_blur, echo, the
// render scale and the quality flag.
static_assert(offsetof(TapeloomUniforms, samples) == 196, "samples");
static_assert(offsetof(TapeloomUniforms, encode_tap_cap) == 200, "encode_tap_cap");
static_assert(offsetof(TapeloomUniforms, decode_tap_cap) == 204, "decode_tap_cap");
static_assert(offsetof(TapeloomUniforms, signal_blur) == 208, "signal_blur");
static_assert(offsetof(TapeloomUniforms, attack) == 212, "attack");
static_assert(offsetof(TapeloomUniforms, decay) == 216, "decay");
static_assert(offsetof(TapeloomUniforms, echo) == 220, "echo");
static_assert(offsetof(TapeloomUniforms, chroma_delay) == 224, "chroma_delay");
static_assert(offsetof(TapeloomUniforms, phase_wobble) == 228, "phase_wobble");
static_assert(offsetof(TapeloomUniforms, phase_wobble_speed) == 232, "phase_wobble_speed");
static_assert(offsetof(TapeloomUniforms, magnetic_lock) == 236, "magnetic_lock");
static_assert(offsetof(TapeloomUniforms, magnetic_lock_width) == 240, "magnetic_lock_width");
static_assert(offsetof(TapeloomUniforms, magnetic_lock_freq) == 244, "magnetic_lock_freq");
static_assert(offsetof(TapeloomUniforms, subcarrier_freq) == 248, "subcarrier_freq");
static_assert(offsetof(TapeloomUniforms, mod_strength) == 252, "mod_strength");
static_assert(offsetof(TapeloomUniforms, mod_speed) == 256, "mod_speed");
static_assert(offsetof(TapeloomUniforms, mod_scale) == 260, "mod_scale");
static_assert(offsetof(TapeloomUniforms, mod_mask_contrast) == 264, "mod_mask_contrast");
static_assert(offsetof(TapeloomUniforms, mod_mask_offset) == 268, "mod_mask_offset");
static_assert(offsetof(TapeloomUniforms, mod_mask_base) == 272, "mod_mask_base");
static_assert(offsetof(TapeloomUniforms, mod_affect_noise) == 276, "mod_affect_noise");
static_assert(offsetof(TapeloomUniforms, mod_affect_distortion) == 280, "mod_affect_distortion");
static_assert(offsetof(TapeloomUniforms, mod_affect_phase) == 284, "mod_affect_phase");
static_assert(offsetof(TapeloomUniforms, blur_radius) == 288, "blur_radius");
static_assert(offsetof(TapeloomUniforms, sharp_radius) == 292, "sharp_radius");
static_assert(offsetof(TapeloomUniforms, sharpness) == 296, "sharpness");
static_assert(offsetof(TapeloomUniforms, brightness) == 300, "brightness");
static_assert(offsetof(TapeloomUniforms, contrast) == 304, "contrast");
// tape_style is compared with kTapeStyleCinematic in ReadsSourceOnly below; moving it changes what
// every GPU program reads as the style.
static_assert(offsetof(TapeloomUniforms, tape_style) == 308, "tape_style");
static_assert(offsetof(TapeloomUniforms, grade_style) == 312, "grade_style");
static_assert(offsetof(TapeloomUniforms, grade_amount) == 316, "grade_amount");
static_assert(offsetof(TapeloomUniforms, grade_red_gain) == 320, "grade_red_gain");
static_assert(offsetof(TapeloomUniforms, grade_green_gain) == 324, "grade_green_gain");
static_assert(offsetof(TapeloomUniforms, grade_blue_gain) == 328, "grade_blue_gain");
static_assert(offsetof(TapeloomUniforms, grade_saturation) == 332, "grade_saturation");
static_assert(offsetof(TapeloomUniforms, grade_contrast) == 336, "grade_contrast");
// The last field ends at 340 + 4 = 344, the full record size, so there is no trailing padding.
static_assert(offsetof(TapeloomUniforms, reduce_stripes) == 340, "reduce_stripes");

// The effect amount at or below which a frame is its source unchanged. The comparison is
// the finish pass's own, so an amount that compares false both ways (NaN) is no
// pass-through: it renders the passes.
constexpr float kPassThroughAmount = 0.001f;

// Example: amounts 0, 0.001 and any negative value pass through; 0.0011 renders.
inline bool IsPassThroughAmount(float amount) { return amount <= kPassThroughAmount; }

// The Cinematic model without a raw-signal view reads the source alone.
inline bool ReadsSourceOnly(const TapeloomUniforms& u) {
  // All three must hold: a raw-signal view on either side, or any tape style other than Cinematic,
  // means the source alone is not enough.
  return u.tape_style == kTapeStyleCinematic && u.input_raw_signal == 0 && u.output_raw_signal == 0;
}

// Whether the finish reads stage 1, so that encode and decode must write it this frame.
inline bool RunsSignalPasses(const TapeloomUniforms& u) {
  // For example, all_effects 0.5 with Cinematic and both views off skips encode and decode, and
  // all_effects 0 skips them whatever the style.
  return !IsPassThroughAmount(u.all_effects) && !ReadsSourceOnly(u);
}

// Fills every field of *u from the context's snapshot and frame values.
void BuildUniforms(const RenderContext* ctx, TapeloomUniforms* u);
