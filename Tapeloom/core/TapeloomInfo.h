// The snapshot of every control value a frame needs, in the units of the pixel code.
// Field names are those of the GPU uniform record, so one name means one value on
// every road. It is also the smart-render pre-render data.
#pragma once

#include <cstdint>

#include "HostSDK.h"

struct TapeloomInfo {
  int32_t samples;
  float all_effects;
  float signal_core;
  float noise_amount;
  float distortion_amount;
  float base_blur;
  float chroma_smear;
  float bloom_radius;
  float bias_red;
  float bias_green;
  float bias_blue;
  float bloom_mix;
  float add_color_red;
  float add_color_green;
  float add_color_blue;
  float add_color_strength;
  float saturation;
  float border_horizontal;
  float border_vertical;
  float static_noise;
  float static_frequency;
  float tape_color_noise;
  float headswitch_size;
  float headswitch_noise;
  float headswitch_spikes;
  float spike_amount;
  float spike_intensity;
  float splotch_noise;
  float splotch_frequency;
  float tracking_noise;
  float tracking_speed;
  float tracking_size;
  float color_killer;
  float micro_warps;
  float large_warps;
  float flagging_intensity;
  float flagging_width;
  float headswitch_strength;
  float headswitch_width;
  float tracking_distortion;
  float vertical_shake;
  float scanlines;
  float signal_blur;
  float attack;
  float decay;
  float echo;
  float chroma_delay;
  float phase_wobble;
  float phase_wobble_speed;
  float magnetic_lock;
  float magnetic_lock_width;
  float magnetic_lock_freq;
  float subcarrier_freq;
  float mod_strength;
  float mod_speed;
  float mod_scale;
  float mod_mask_contrast;
  float mod_mask_offset;
  float mod_mask_base;
  float mod_affect_noise;
  float mod_affect_distortion;
  float mod_affect_phase;
  float blur_radius;
  float sharp_radius;
  float sharpness;
  float brightness;
  float contrast;
  bool input_raw_signal;
  bool output_raw_signal;
  int32_t tape_style;
  int32_t grade_style;
  float grade_amount;
  float grade_red_gain;
  float grade_green_gain;
  float grade_blue_gain;
  float grade_saturation;
  float grade_contrast;
  bool reduce_stripes;
};

// Tape Style and Color Grading popup codes.
enum TapeStyle : int32_t { kTapeStyleClassic = 1, kTapeStyleCinematic = 2 };
enum GradeStyle : int32_t { kGradeStyleOff = 1, kGradeStyleVintageTape = 2, kGradeStyleSoftFilm = 3 };

// Fills every field from the host's parameter array (index 0 is the input layer).
void ReadInfoFromParams(TapeloomInfo* info, PF_ParamDef** params);
