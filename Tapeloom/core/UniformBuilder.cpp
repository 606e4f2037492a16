/*
 * Fills the GPU uniform record from a render context. The frame's size, reciprocals, time and
 * render scale come from the context, and each control from its info snapshot. The three switches
 * are reduced to 0 or 1, and the two tap caps are computed from the render scale and, for decode,
 * the sampling controls and the quality flag. The result depends only on the context, so equal
 * contexts give equal records.
 */
#include <cstring>

#include "TapCaps.h"
#include "TapeloomUniforms.h"

// Both pointers are dereferenced without a check, so neither may be null.
void BuildUniforms(const RenderContext* ctx, TapeloomUniforms* u) {
  // Zero first so that two builds from equal contexts are byte-identical.
  std::memset(u, 0, sizeof *u);
  u->width = ctx->width;
  u->height = ctx->height;
  u->inv_width = ctx->inv_width;
  u->inv_height = ctx->inv_height;
  u->time = ctx->time;
  u->render_scale_avg = ctx->render_scale_avg;
  const TapeloomInfo& i = ctx->info;
  u->all_effects = i.all_effects;
  u->signal_core = i.signal_core;
  u->noise_amount = i.noise_amount;
  u->distortion_amount = i.distortion_amount;
  u->base_blur = i.base_blur;
  u->chroma_smear = i.chroma_smear;
  u->bloom_radius = i.bloom_radius;
  u->bias_red = i.bias_red;
  u->bias_green = i.bias_green;
  u->bias_blue = i.bias_blue;
  u->bloom_mix = i.bloom_mix;
  u->add_color_red = i.add_color_red;
  u->add_color_green = i.add_color_green;
  u->add_color_blue = i.add_color_blue;
  u->add_color_strength = i.add_color_strength;
  u->saturation = i.saturation;
  u->border_horizontal = i.border_horizontal;
  u->border_vertical = i.border_vertical;
  u->static_noise = i.static_noise;
  u->static_frequency = i.static_frequency;
  u->tape_color_noise = i.tape_color_noise;
  u->headswitch_size = i.headswitch_size;
  u->headswitch_noise = i.headswitch_noise;
  u->headswitch_spikes = i.headswitch_spikes;
  u->spike_amount = i.spike_amount;
  u->spike_intensity = i.spike_intensity;
  u->splotch_noise = i.splotch_noise;
  u->splotch_frequency = i.splotch_frequency;
  u->tracking_noise = i.tracking_noise;
  u->tracking_speed = i.tracking_speed;
  u->tracking_size = i.tracking_size;
  u->color_killer = i.color_killer;
  u->micro_warps = i.micro_warps;
  u->large_warps = i.large_warps;
  u->flagging_intensity = i.flagging_intensity;
  u->flagging_width = i.flagging_width;
  u->headswitch_strength = i.headswitch_strength;
  u->headswitch_width = i.headswitch_width;
  u->tracking_distortion = i.tracking_distortion;
  u->vertical_shake = i.vertical_shake;
  u->scanlines = i.scanlines;
  // samples, signal_blur and echo are copied here and also feed decode_tap_cap below, so the cap
  // follows them.
  u->samples = i.samples;
  u->signal_blur = i.signal_blur;
  u->attack = i.attack;
  u->decay = i.decay;
  u->echo = i.echo;
  u->chroma_delay = i.chroma_delay;
  u->phase_wobble = i.phase_wobble;
  u->phase_wobble_speed = i.phase_wobble_speed;
  u->magnetic_lock = i.magnetic_lock;
  u->magnetic_lock_width = i.magnetic_lock_width;
  u->magnetic_lock_freq = i.magnetic_lock_freq;
  u->subcarrier_freq = i.subcarrier_freq;
  u->mod_strength = i.mod_strength;
  u->mod_speed = i.mod_speed;
  u->mod_scale = i.mod_scale;
  u->mod_mask_contrast = i.mod_mask_contrast;
  u->mod_mask_offset = i.mod_mask_offset;
  u->mod_mask_base = i.mod_mask_base;
  u->mod_affect_noise = i.mod_affect_noise;
  u->mod_affect_distortion = i.mod_affect_distortion;
  u->mod_affect_phase = i.mod_affect_phase;
  u->blur_radius = i.blur_radius;
  u->sharp_radius = i.sharp_radius;
  u->sharpness = i.sharpness;
  u->brightness = i.brightness;
  u->contrast = i.contrast;
  u->tape_style = i.tape_style;
  u->grade_style = i.grade_style;
  u->grade_amount = i.grade_amount;
  u->grade_red_gain = i.grade_red_gain;
  u->grade_green_gain = i.grade_green_gain;
  u->grade_blue_gain = i.grade_blue_gain;
  u->grade_saturation = i.grade_saturation;
  u->grade_contrast = i.grade_contrast;
  // Any true value becomes exactly 1, so ReadsSourceOnly and the GPU programs need only
  // distinguish 0 and 1.
  u->input_raw_signal = i.input_raw_signal ? 1 : 0;
  u->output_raw_signal = i.output_raw_signal ? 1 : 0;
  u->reduce_stripes = i.reduce_stripes ? 1 : 0;
  // The caps are written last, though they sit mid-record at offsets 200 and 204; the encode cap
  // depends only on the render scale.
  u->encode_tap_cap = EncodeTapCap(ctx->render_scale_avg);
  // The decode cap also depends on the high-quality flag, which no field of the record carries
  // otherwise.
  u->decode_tap_cap =
      DecodeTapCap(i.samples, i.signal_blur, i.echo, ctx->render_scale_avg, ctx->high_quality);
}
