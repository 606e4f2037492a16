/* The records that the pixel functions hand around, and the declaration of the uniform
 * record for every backend. One text for four compilers: the processor (C++17), OpenCL C
 * 1.2, the Metal Shading Language and HLSL. The branch is chosen by which macro is
 * defined: __METAL_VERSION__, then TAPELOOM_GRADE_OPENCL, then TAPELOOM_GRADE_HLSL,
 * otherwise the processor.
 *
 * The OpenCL program text carries this file after the grading header and before the pixel
 * header (TapeloomPixelShared.h); nothing here may include another file outside the
 * processor branch. Portable subset only: records by value, 'f' on every float literal. */
#ifndef TAPELOOM_RECORDS_SHARED_H
#define TAPELOOM_RECORDS_SHARED_H

/* The 86 four-byte fields of the uniform record, in record order: X(type, name) with type
 * float or int (32-bit on every backend). 344 bytes, no padding. The processor's
 * TapeloomUniforms (TapeloomUniforms.h) and the GPU declarations below all come from this
 * one list, so a field added or moved moves everywhere at once. */
#define TAPELOOM_UNIFORM_FIELDS(X) \
  X(float, width)                  \
  X(float, height)                 \
  X(float, inv_width)              \
  X(float, inv_height)             \
  X(float, time)                   \
  X(float, render_scale_avg)       \
  X(float, all_effects)            \
  X(float, signal_core)            \
  X(float, noise_amount)           \
  X(float, distortion_amount)      \
  X(float, base_blur)              \
  X(float, chroma_smear)           \
  X(float, bloom_radius)           \
  X(float, bias_red)               \
  X(float, bias_green)             \
  X(float, bias_blue)              \
  X(float, bloom_mix)              \
  X(float, add_color_red)          \
  X(float, add_color_green)        \
  X(float, add_color_blue)         \
  X(float, add_color_strength)     \
  X(float, saturation)             \
  X(float, border_horizontal)      \
  X(float, border_vertical)        \
  X(int, input_raw_signal)         \
  X(int, output_raw_signal)        \
  X(float, static_noise)           \
  X(float, static_frequency)       \
  X(float, tape_color_noise)       \
  X(float, headswitch_size)        \
  X(float, headswitch_noise)       \
  X(float, headswitch_spikes)      \
  X(float, spike_amount)           \
  X(float, spike_intensity)        \
  X(float, splotch_noise)          \
  X(float, splotch_frequency)      \
  X(float, tracking_noise)         \
  X(float, tracking_speed)         \
  X(float, tracking_size)          \
  X(float, color_killer)           \
  X(float, micro_warps)            \
  X(float, large_warps)            \
  X(float, flagging_intensity)     \
  X(float, flagging_width)         \
  X(float, headswitch_strength)    \
  X(float, headswitch_width)       \
  X(float, tracking_distortion)    \
  X(float, vertical_shake)         \
  X(float, scanlines)              \
  X(int, samples)                  \
  X(int, encode_tap_cap)           \
  X(int, decode_tap_cap)           \
  X(float, signal_blur)            \
  X(float, attack)                 \
  X(float, decay)                  \
  X(float, echo)                   \
  X(float, chroma_delay)           \
  X(float, phase_wobble)           \
  X(float, phase_wobble_speed)     \
  X(float, magnetic_lock)          \
  X(float, magnetic_lock_width)    \
  X(float, magnetic_lock_freq)     \
  X(float, subcarrier_freq)        \
  X(float, mod_strength)           \
  X(float, mod_speed)              \
  X(float, mod_scale)              \
  X(float, mod_mask_contrast)      \
  X(float, mod_mask_offset)        \
  X(float, mod_mask_base)          \
  X(float, mod_affect_noise)       \
  X(float, mod_affect_distortion)  \
  X(float, mod_affect_phase)       \
  X(float, blur_radius)            \
  X(float, sharp_radius)           \
  X(float, sharpness)              \
  X(float, brightness)             \
  X(float, contrast)               \
  X(int, tape_style)               \
  X(int, grade_style)              \
  X(float, grade_amount)           \
  X(float, grade_red_gain)         \
  X(float, grade_green_gain)       \
  X(float, grade_blue_gain)        \
  X(float, grade_saturation)       \
  X(float, grade_contrast)         \
  X(int, reduce_stripes)

/* One member declaration of the list above. */
#define TAPELOOM_UNIFORM_MEMBER(type, name) type name;

/* A record declaration: OpenCL C needs the typedef to name the record without 'struct';
 * the C++-based languages (processor, Metal) and HLSL take the plain form. */
#if !defined(__METAL_VERSION__) && defined(TAPELOOM_GRADE_OPENCL)
#define TAPELOOM_RECORD(name, body) typedef struct name body name;
#else
#define TAPELOOM_RECORD(name, body) struct name body;
#endif

/* A colour in luma and colour differences, plus alpha. A processor's calling convention
 * passes a record of four floats as two packed pairs, which Clang keeps packed once
 * inlined, and a loop that sums such records (the decode's taps) then won't run as vector
 * code; a record passed by memory comes apart into its members instead. The macOS OpenCL
 * text sends it there with a fifth member, never read. The processor keeps the four
 * members (one layout in every translation unit) and, built by Clang, gives the record an
 * empty destructor, which makes the calling convention pass and return it by memory (GCC
 * takes the pairs apart itself, and by memory its lane loops run slower); the processor's
 * VHSFloat4 and VHSFloat3 do the same (TapeloomPixelBindingsProcessor.h). */
#if defined(TAPELOOM_GRADE_OPENCL) && !defined(__METAL_VERSION__) && \
    !defined(TAPELOOM_WINDOWS_MATH)
#define TAPELOOM_YUV_SPARE float spare;
#elif defined(__clang__) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_GRADE_OPENCL) && \
    !defined(TAPELOOM_GRADE_HLSL)
#define TAPELOOM_YUV_SPARE ~VHSYUVCL() {}
#else
#define TAPELOOM_YUV_SPARE
#endif
TAPELOOM_RECORD(VHSYUVCL, { float y; float u; float v; float a; TAPELOOM_YUV_SPARE })
#undef TAPELOOM_YUV_SPARE

/* The decode terms that depend only on the pixel's row (its v) and the frame: the GPU
 * evaluates them for every pixel, the processor once per row. */
TAPELOOM_RECORD(VHSDecodeRow, {
  float scanline_index;
  float y_fract;
  float p_noise;
  float jitter;
  float pll_instability;
  float tracking_stress;
  float dropout_threshold;
  float damage_gate;
  float hs_loss;
  float switch_trans;
  float rf_lift;
  float phase_drift;
  float lock_width;
  float lock_k;
  float motor_rpm;
  float lock_strength;
})

/* A pixel's weighted history: its taps' y, u, v and colour killer's gain, each summed
 * times its tap's weight, and the weights' sums. */
TAPELOOM_RECORD(VHSDecodeHistory, {
  VHSYUVCL accum;
  float weight_y;
  float weight_uv;
})

#if defined(__METAL_VERSION__)
/* The Metal twin of the uniform record. */
TAPELOOM_RECORD(TapeloomUniforms, { TAPELOOM_UNIFORM_FIELDS(TAPELOOM_UNIFORM_MEMBER) })
#elif defined(TAPELOOM_GRADE_OPENCL)
TAPELOOM_RECORD(TapeloomUniformsCL, { TAPELOOM_UNIFORM_FIELDS(TAPELOOM_UNIFORM_MEMBER) })
#elif defined(TAPELOOM_GRADE_HLSL)
/* HLSL reads the record as the fields of constant buffer b0, followed by the frame size in
 * pixels (offsets 344 and 348); the fields are globals of the shader. The shader text
 * defines the block macros (TL_CBUFFER_BEGIN, TL_CBUFFER_END). */
TL_CBUFFER_BEGIN(TapeloomConstants, 0)
  TAPELOOM_UNIFORM_FIELDS(TAPELOOM_UNIFORM_MEMBER)
  int render_width;
  int render_height;
TL_CBUFFER_END
#endif
/* Processor: TapeloomUniforms.h declares the C++ record from the same list. */

#undef TAPELOOM_RECORD

#endif /* TAPELOOM_RECORDS_SHARED_H */
