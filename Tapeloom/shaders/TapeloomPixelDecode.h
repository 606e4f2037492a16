/* The decode of one pixel from the composite signal: the row terms, the history taps and
 * their weights, the finish of the decoded colour. Part of TapeloomPixelShared.h, which
 * includes it in its place; include that header. */

/* The decode's wobble at quantised position xq from the frame's values w0, w1 and w2 at
 * positions 0, 1 and 2 (0 beyond): selects, where a lookup would be a gather and an
 * evaluation per tap an exponential and a cosine. */
#define VHS_DECODE_WOBBLE_SELECT(xq, w0, w1, w2) \
  ((xq) == 0.0f ? (w0) : ((xq) == 1.0f ? (w1) : ((xq) == 2.0f ? (w2) : 0.0f)))

/* The decode terms of the row at vv (see VHSDecodeRow). */
VHS_FUNC VHSDecodeRow vhs_decode_row(VHS_UNIFORM_ARGS, float vv) {
  float all = VHS_FIELD(all_effects);
  float now = VHS_TIME;
  VHSDecodeRow row;
  float mod_mask = vhs_modulation_mask(VHS_UNIFORM_PASS, vv);
  float active_dist_mask = VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_distortion));
  float active_phase_mask = VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_phase));
  row.p_noise = VHS_FIELD(noise_amount) * VHS_MIX(1.0f, mod_mask, VHS_FIELD(mod_affect_noise));
  float p_dist = VHS_FMAX(0.0f, VHS_FIELD(distortion_amount)) * active_dist_mask;

  float scanline_exact = vv * VHS_FIELD(scanlines);
  row.scanline_index = VHS_FLOOR(scanline_exact);
  row.y_fract = scanline_exact - row.scanline_index;

  float top_warp = VHS_EXP(-vv * 135.0f / VHS_FMAX(VHS_FIELD(flagging_width), 0.001f)) *
                   VHS_FIELD(flagging_intensity) * p_dist * all;
  float vsync_error = -0.05f * (VHS_SIN(now * 0.5f) + 4.2f) * top_warp;
  float pll_hunting = VHS_COS(vv * 250.0f - now * 10.0f) * 0.003f;
  float edge_friction = vhs_fbm(vv * 300.0f, now * 20.0f, now, 3, 2.0f, 0.5f) * 0.004f;
  vsync_error += (pll_hunting + edge_friction) * top_warp;
  float jitter = 0.0f;
  jitter += vsync_error;
  row.pll_instability = 1.0f + top_warp * 50.0f * p_dist * all;
  jitter += (vhs_fbm(vv * 300.0f, now * 50.0f, now, 3, 2.0f, 0.5f) - 0.45f) * 0.005f *
            VHS_FMAX(0.0f, VHS_FIELD(micro_warps)) * p_dist * all;
  jitter += VHS_SIN(vv * 5.0f + now * 48.0f) * 0.001f * VHS_FMAX(0.0f, VHS_FIELD(large_warps)) *
            p_dist * all;
  float hs_progress = vhs_smoothstep(1.0f - VHS_FIELD(headswitch_width), 1.0f, vv);
  if (hs_progress > 0.0f) {
    float skew_tear = VHS_POW(hs_progress, 9.0f);
    jitter += vhs_fbm(vv * 60.0f, now * 10.0f, now, 2, 2.0f, 0.5f) * skew_tear * 0.25f *
              VHS_FIELD(headswitch_strength) * p_dist * all;
  }
  float tracking_pos = VHS_FMOD(now * 0.55f * VHS_FIELD(tracking_speed), 1.0f);
  if (tracking_pos < 0.0f) tracking_pos += 1.0f;
  float bar_width = 0.10f * (VHS_FIELD(tracking_size) - 0.15f);
  row.tracking_stress =
      1.0f - vhs_smoothstep(bar_width, bar_width + 0.02f, VHS_ABS(vv - tracking_pos));
  float track_tear = (vhs_fbm(vv * 250.0f, now * 40.0f, now, 3, 2.0f, 0.5f) - 0.5f) * 2.0f;
  jitter += track_tear * row.tracking_stress * 0.15f * VHS_FIELD(tracking_distortion) * p_dist *
            all;
  row.jitter = jitter;

  float level = VHS_FIELD(spike_amount) +
                vhs_smoothstep(1.0f - 0.1f * VHS_FMAX(VHS_FIELD(headswitch_size), 0.0f), 1.0f,
                               vv) * 508.0f * VHS_FIELD(headswitch_spikes) *
                    VHS_FIELD(headswitch_noise) +
                row.tracking_stress * 4.0f * 0.3f;
  row.dropout_threshold = 1.0f - 0.00024f * level;
  row.damage_gate = row.p_noise * all > 0.0f ? 1.0f : 0.0f;

  float head_pos =
      vhs_smoothstep(1.0f - 0.05f * VHS_FMAX(VHS_FIELD(headswitch_size), 0.0f), 1.0f, vv);
  row.hs_loss = vhs_smoothstep(0.0f, 0.65f, head_pos) * VHS_FIELD(headswitch_noise) *
                row.p_noise * 1.5f * all;
  row.rf_lift =
      VHS_FMAX(0.0f, VHS_FIELD(tape_color_noise)) * 0.1f * all * VHS_FIELD(noise_amount);
  row.switch_trans = vhs_smoothstep(0.7f, 1.0f, head_pos) *
                     (VHS_FIELD(headswitch_noise) > 0.0f ? 1.0f : 0.0f);
  row.phase_drift = VHS_SIN(now * VHS_FIELD(phase_wobble_speed) * 30.0f + vv * 4.0f) *
                    VHS_FIELD(phase_wobble) * active_phase_mask;

  float servo_struggle = satf((row.pll_instability - 1.0f) * 0.5f);
  row.lock_width = (VHS_FMAX(VHS_FIELD(magnetic_lock_width), 0.0f) + servo_struggle * 0.1f) * 0.1f;
  row.motor_rpm = VHS_SIN(now * 4.0f) * 0.5f + 0.5f;
  float lock_off = VHS_POW(vhs_fbm(vv * 5.0f, now * 0.1f, now, 3, 2.0f, 0.5f), 4.0f);
  row.lock_k = lock_off * (8.0f + servo_struggle * 15.0f);
  row.lock_strength = (0.5f + servo_struggle * 0.5f) * 2.0f * all * VHS_FIELD(magnetic_lock);
  return row;
}

/* The row's terms with those of the tracking band (tracking 0) or the head-switch band
 * (switching 0) set to the 0 they hold outside it, for a caller that has tested so: the
 * copy's 0 is a constant the compiler sees, and every tap drops the band's work. */
VHS_FUNC VHSDecodeRow vhs_decode_row_settled(VHSDecodeRow row, int tracking, int switching) {
  if (!tracking) row.tracking_stress = 0.0f;
  if (!switching) row.switch_trans = 0.0f;
  return row;
}

/* Tape time of the pixel at uu: along its row's bent line, reflected at the frame edges. */
VHS_FUNC float vhs_decode_tape_time(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu) {
  float current_t = row.scanline_index + uu + row.jitter;
  float bent_x = uu + row.jitter;
  if (bent_x < 0.0f || bent_x > 1.0f) {
    float folded_x = bent_x - VHS_FLOOR(bent_x * 0.5f) * 2.0f;
    if (folded_x > 1.0f) folded_x = 2.0f - folded_x;
    float edge_inset = 0.5f / VHS_WIDTH;
    current_t = row.scanline_index + VHS_CLAMP(folded_x, edge_inset, 1.0f - edge_inset);
  }
  return current_t;
}

/* The column of a pixel's dropout sparks, and the FM static of its head-switch band. */
VHS_FUNC float vhs_decode_spark_column(float uu) { return VHS_FLOOR(uu * 100.0f) * 89.12f; }
VHS_FUNC float vhs_decode_fm_static(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu) {
  if (!(row.switch_trans > 0.0f)) return 0.0f;
  float physical_x = VHS_FLOOR(uu * 300.0f);
  return (vhs_random2(row.scanline_index + physical_x * 0.618f, VHS_TIME) - 0.5f) * 6.0f;
}

/* Spacing of the history taps in tape time, and how far back tap i lies. */
VHS_FUNC float vhs_decode_time_step(VHS_UNIFORM_ARGS) {
  return 0.002f * VHS_FMAX(0.0f, VHS_FIELD(signal_blur));
}
VHS_FUNC float vhs_decode_history_offset(float time_step, int i) { return (float)i * time_step; }

/* A tap at tape time t lies on scan line vhs_decode_tap_line(t), at a position along it
 * quantised to 1/800 of the line (vhs_decode_tap_step(t)); its two noise hashes depend
 * on nothing else but the frame's time. */
VHS_FUNC float vhs_decode_tap_line(float t) { return VHS_FLOOR(t); }
VHS_FUNC float vhs_decode_tap_step(float t) { return VHS_FLOOR((t - VHS_FLOOR(t)) * 800.0f); }
VHS_FUNC float vhs_decode_noise_floor(float quantised, float scan_line, float now) {
  return vhs_random3(quantised, scan_line * 0.1f, now) - 0.5f;
}
VHS_FUNC float vhs_decode_dropout_noise(float quantised, float scan_line, float now) {
  return vhs_random3(quantised * 0.15f, scan_line * 0.1f, now * 15.0f);
}

/* The luma and colour impulse responses at a tap history_offset back in tape time. */
VHS_FUNC float vhs_decode_weight_y(VHS_UNIFORM_ARGS, float history_offset) {
  float attack_w = VHS_EXP(-history_offset * 500.0f * VHS_FIELD(attack));
  float decay_w = VHS_EXP(-history_offset * 80.0f * VHS_FIELD(decay));
  float l_ring = VHS_COS(history_offset * 400.0f) * decay_w;
  return VHS_FMAX(attack_w + l_ring * 0.4f * VHS_FIELD(echo), 0.01f);
}
VHS_FUNC float vhs_decode_weight_uv(VHS_UNIFORM_ARGS, float history_offset) {
  float chroma_offset = history_offset - 0.12f * VHS_FIELD(chroma_delay);
  return VHS_EXP(-(chroma_offset * chroma_offset) * 800.0f);
}

/* The phase wobble at quantised position x_quantized along a scan line. Its envelope
 * exp(-40 x) underflows to exactly 0 from x = 3 on, so only the first three positions
 * carry one (a processor pass takes those three from a table of the frame). */
VHS_FUNC float vhs_decode_wobble(VHS_UNIFORM_ARGS, float x_quantized) {
  if (!(x_quantized < 3.0f)) return 0.0f;
  return VHS_EXP(-x_quantized * 40.0f) * VHS_COS(x_quantized * 150.0f + VHS_TIME * 12.0f);
}
#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
/* The three values depend only on the frame: the compiler takes them out of the tap loop. */
#define VHS_DECODE_WOBBLE(xq)                                                          \
  VHS_DECODE_WOBBLE_SELECT((xq), vhs_decode_wobble(VHS_UNIFORM_PASS, 0.0f),            \
                           vhs_decode_wobble(VHS_UNIFORM_PASS, 1.0f),                  \
                           vhs_decode_wobble(VHS_UNIFORM_PASS, 2.0f))
#endif
#ifndef VHS_DECODE_WOBBLE
#define VHS_DECODE_WOBBLE(xq) vhs_decode_wobble(VHS_UNIFORM_PASS, (xq))
#endif

/* One history tap at tape time sample_t, displaced and damaged by the faults of playback
 * and demodulated: y luma, u and v colour, a the colour killer's gain. */
/* Where a tap at tape time sample_t reads stage 0: along its scan line (u) and down the
 * frame (v); with the stripe filter, four reads at vhs_decode_read_u(x_offset, step, k),
 * k = 0 to 3: three steps and one step before, one and three steps after. */
VHS_FUNC float vhs_decode_tap_u(float sample_t) { return sample_t - vhs_decode_tap_line(sample_t); }
VHS_FUNC float vhs_decode_tap_v(VHS_UNIFORM_ARGS, VHSDecodeRow row, float sample_t) {
  return (vhs_decode_tap_line(sample_t) + row.y_fract) / VHS_FIELD(scanlines);
}
VHS_FUNC float vhs_decode_stripe_step(VHS_UNIFORM_ARGS) {
  return VHS_FIELD(reduce_stripes) ? 0.125f / vhs_subcarrier(VHS_UNIFORM_PASS) : 0.0f;
}
VHS_FUNC float vhs_decode_read_u(float x_offset, float stripe_step, int k) {
  float d = (k == 0 || k == 3) ? 3.0f * stripe_step : stripe_step;
  return k < 2 ? x_offset - d : x_offset + d;
}

/* vhs_decode_tap from its reads of stage 0: read0 to read3 the four stripe-filter reads,
 * or read0 the one read without the filter. */
VHS_FUNC VHSYUVCL vhs_decode_tap_from(VHS_STAGE0_ARGS, VHSDecodeRow row, float sample_t,
                                      float sample_v, float noise_floor,
                                      float dropout_noise, float spark_column, float fm_static,
                                      float read0, float read1, float read2, float read3) {
  float all = VHS_FIELD(all_effects);
  float now = VHS_TIME;
  int stripes = VHS_FIELD(reduce_stripes) ? 1 : 0;
  float subcarrier = vhs_subcarrier(VHS_UNIFORM_PASS);
  float scanlines_n = VHS_FIELD(scanlines);
  float killer = VHS_FIELD(color_killer);
  float spike = VHS_FIELD(spike_intensity);
  float current_line = vhs_decode_tap_line(sample_t);
  float x_quantized = vhs_decode_tap_step(sample_t);

  VHSYUVCL raw;
  if (dropout_noise > row.dropout_threshold && row.damage_gate > 0.0f) {
    /* A dropout: a spike of luma, no colour. */
    raw.a = 0.0f;
    raw.u = 0.0f;
    raw.v = 0.0f;
    float spark_hash = vhs_random2(current_line * 45.67f, spark_column);
    raw.y = spark_hash > 0.1f ? 15.0f * spike : -5.0f * spike;
    return raw;
  }
  float raw_composite;
  float stripe_c = 0.0f;
  float stripe_s = 0.0f;
  if (stripes) {
    float a = read0;
    float b = read1;
    float c = read2;
    float e = read3;
    raw_composite = (a + b + c + e) * 0.25f;
    stripe_c = (-a + b + c - e) * 0.7071067812f;
    stripe_s = (-a - b + c + e) * 0.7071067812f;
  } else {
    raw_composite = read0;
  }

  /* RF loss in the head-switch band and under the tracking band. Outside the band the
   * interference is zero whatever its noise, so the noise is not evaluated there. */
  float tracking_interference = 0.0f;
  if (row.tracking_stress != 0.0f) {
    tracking_interference = row.tracking_stress * 0.3f *
                            vhs_fbm(sample_t * 0.1f, now, now, 1, 2.0f, 0.5f) *
                            VHS_FIELD(tracking_noise) * row.p_noise * all * 2.0f;
  }
  float rf_amplitude = 1.0f - satf(row.hs_loss + tracking_interference) + row.rf_lift;
  float agc_gain = 2.0f * (1.0f - rf_amplitude);
  raw_composite =
      raw_composite * rf_amplitude + noise_floor * agc_gain + 0.5f * (1.0f - rf_amplitude);

  if (row.switch_trans > 0.0f) {
    float chaotic_bands =
        vhs_smoothstep(0.3f, 0.7f, vhs_random2(current_line * 0.15f, now * 2.0f));
    raw_composite = VHS_MIX(raw_composite, fm_static * chaotic_bands, row.switch_trans);
  }

  float wobble = VHS_DECODE_WOBBLE(x_quantized);
  float s_phase = sample_t * subcarrier * 6.2831853f + now * 15.0f;
  s_phase += wobble * row.pll_instability * 2.5f;
  s_phase += row.phase_drift;
  float chroma_snr = rf_amplitude - VHS_ABS(wobble * row.pll_instability) * 0.05f;
  float color_k = vhs_smoothstep(1.0f - killer * 0.4f - 0.2f, 1.0f - killer * 0.4f, chroma_snr);
  float sin_p = VHS_SIN(s_phase);
  float cos_p = VHS_COS(s_phase);

  raw.a = color_k;
  raw.y = raw_composite;
  if (stripes) {
    float gain = 1.2f * color_k * rf_amplitude * (1.0f - row.switch_trans);
    raw.u = (stripe_c * sin_p + stripe_s * cos_p) * gain;
    raw.v = (stripe_c * cos_p - stripe_s * sin_p) * gain;
  } else {
    float safe_chroma_voltage = VHS_CLAMP(raw_composite, -0.5f, 1.5f);
    raw.u = safe_chroma_voltage * sin_p * 4.8f * color_k;
    raw.v = safe_chroma_voltage * cos_p * 4.8f * color_k;
    if (sample_v > VHS_INV_HEIGHT) {
      float prev_t = sample_t - 1.0f;
      float prev_line = VHS_FLOOR(prev_t);
      float prev_x = prev_t - prev_line;
      float prev_v = (prev_line + row.y_fract) / scanlines_n;
      if (prev_x >= 0.0f && prev_x <= 1.0f && prev_v >= 0.0f && prev_v <= 1.0f) {
        float prev_composite = sample_stage0(VHS_STAGE0_PASS, prev_x, prev_v);
        raw.u = VHS_MIX(raw.u, prev_composite * sin_p * 4.8f * color_k, 0.2f);
        raw.v = VHS_MIX(raw.v, prev_composite * cos_p * 4.8f * color_k, 0.2f);
      }
    }
  }
  return raw;
}

/* One history tap at tape time sample_t: its reads of stage 0, then vhs_decode_tap_from. */
VHS_FUNC VHSYUVCL vhs_decode_tap(VHS_STAGE0_ARGS, VHSDecodeRow row, float sample_t,
                                 float noise_floor, float dropout_noise, float spark_column,
                                 float fm_static) {
  float x_offset = vhs_decode_tap_u(sample_t);
  float sample_v = vhs_decode_tap_v(VHS_UNIFORM_PASS, row, sample_t);
  float step = vhs_decode_stripe_step(VHS_UNIFORM_PASS);
  float r0;
  float r1 = 0.0f;
  float r2 = 0.0f;
  float r3 = 0.0f;
  if (VHS_FIELD(reduce_stripes)) {
    r0 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 0), sample_v);
    r1 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 1), sample_v);
    r2 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 2), sample_v);
    r3 = sample_stage0(VHS_STAGE0_PASS, vhs_decode_read_u(x_offset, step, 3), sample_v);
  } else {
    r0 = sample_stage0(VHS_STAGE0_PASS, x_offset, sample_v);
  }
  return vhs_decode_tap_from(VHS_STAGE0_PASS, row, sample_t, sample_v, noise_floor,
                             dropout_noise, spark_column, fm_static, r0, r1, r2, r3);
}

/* The played-back pixel from its weighted history (accum: y, u, v and the colour
 * killer's gain, each summed times its tap's weight; weight_y and weight_uv the weight
 * sums): the left-edge waves, hiss, blotches and tint; RGB in [0, 1] with alpha 1. */
VHS_FUNC VHSFloat4 vhs_decode_finish(VHS_UNIFORM_ARGS, VHSDecodeRow row, float uu, float vv,
                                     VHSYUVCL accum, float weight_y, float weight_uv) {
  float all = VHS_FIELD(all_effects);
  VHSYUVCL fin;
  fin.y = accum.y / VHS_FMAX(weight_y, 0.0001f);
  fin.u = accum.u / VHS_FMAX(weight_uv, 0.0001f);
  fin.v = accum.v / VHS_FMAX(weight_uv, 0.0001f);
  fin.a = 1.0f;

  /* Waves at the left edge; beyond the lock width the mask is exactly 0. */
  float lockon_mask = 1.0f - vhs_smoothstep(0.0f, row.lock_width, uu);
  if (lockon_mask != 0.0f) {
    float f = VHS_FIELD(magnetic_lock_freq);
    fin.v += VHS_SIN(uu * 120.0f * f + row.lock_k + row.motor_rpm) * lockon_mask * 0.35f *
             row.lock_strength;
    fin.u += VHS_SIN(uu * 70.0f * f + row.lock_k - row.motor_rpm) * lockon_mask * 0.55f *
             row.lock_strength;
    fin.y += VHS_SIN(uu * 90.0f * f + row.lock_k) * lockon_mask * 0.25f * row.lock_strength;
  }

  /* Hiss, and colour blotches where the colour killer left colour. */
  float avg_color_circuit = accum.a / VHS_FMAX(weight_y, 0.0001f);
  VHSYUVCL noise_lf = vhs_analog_noise(uu * 2.0f, vv * 2.0f, VHS_TIME,
                                       VHS_FIELD(static_frequency), VHS_FIELD(splotch_frequency));
  fin.y += noise_lf.y * 0.1f * row.p_noise * all * VHS_FMAX(VHS_FIELD(static_noise), 0.0f);
  fin.u += noise_lf.u * 0.1f * row.p_noise * all * VHS_FMAX(0.0f, VHS_FIELD(splotch_noise)) *
           avg_color_circuit;
  fin.v += noise_lf.v * 0.1f * row.p_noise * all * VHS_FMAX(0.0f, VHS_FIELD(splotch_noise)) *
           avg_color_circuit;

  VHSFloat4 rgb = vhs_yuv_to_rgb(fin);
  float tint = VHS_FIELD(add_color_strength);
  rgb.x += VHS_FIELD(add_color_red) * tint * all;
  rgb.y += VHS_FIELD(add_color_green) * tint * all;
  rgb.z += VHS_FIELD(add_color_blue) * tint * all;
  float out_gamma = 1.0f / 1.1f;
  return VHS_F4(satf(VHS_POW(VHS_FMAX(rgb.x, 0.000001f), out_gamma)),
                satf(VHS_POW(VHS_FMAX(rgb.y, 0.000001f), out_gamma)),
                satf(VHS_POW(VHS_FMAX(rgb.z, 0.000001f), out_gamma)), 1.0f);
}

/* The weighted history of the pixel at uu on the row with terms row: a run of history
 * taps along tape time (vhs_decode_tap), each weighted by its impulse responses. */
VHS_FUNC VHSDecodeHistory vhs_decode_history(VHS_STAGE0_ARGS, VHSDecodeRow row,
                                             float uu VHS_DECODE_CACHE_PARAM) {
  float now = VHS_TIME;
  float current_t = vhs_decode_tape_time(VHS_UNIFORM_PASS, row, uu);
  float spark_column = vhs_decode_spark_column(uu);
  float fm_static = vhs_decode_fm_static(VHS_UNIFORM_PASS, row, uu);
  float time_step = vhs_decode_time_step(VHS_UNIFORM_PASS);
  int history_samples = VHS_HISTORY_TAPS;

  VHSYUVCL accum;
  accum.y = 0.0f;
  accum.u = 0.0f;
  accum.v = 0.0f;
  accum.a = 0.0f;
  float weight_y = 0.0f;
  float weight_uv = 0.0f;
  for (int i = 0; i < history_samples; i++) {
    float history_offset = vhs_decode_history_offset(time_step, i);
    float sample_t = current_t - history_offset;
    float current_line = vhs_decode_tap_line(sample_t);
    float x_quantized = vhs_decode_tap_step(sample_t);
    float noise_floor;
    float dropout_noise;
    VHS_DECODE_HASH_FIND(current_line, x_quantized);
    if (VHS_DECODE_HASH_CACHED) {
      VHS_DECODE_HASH_LOAD(noise_floor, dropout_noise);
    } else {
      noise_floor = vhs_decode_noise_floor(x_quantized, current_line, now);
      dropout_noise = vhs_decode_dropout_noise(x_quantized, current_line, now);
      VHS_DECODE_HASH_STORE(noise_floor, dropout_noise);
    }
    VHSYUVCL raw = vhs_decode_tap(VHS_STAGE0_PASS, row, sample_t, noise_floor, dropout_noise,
                                  spark_column, fm_static);

    /* The impulse responses depend only on the tap. */
    float w_y;
    float w_uv;
    if (VHS_DECODE_TAP_CACHED(i)) {
      VHS_DECODE_TAP_LOAD(i, w_y, w_uv);
    } else {
      w_y = vhs_decode_weight_y(VHS_UNIFORM_PASS, history_offset);
      w_uv = vhs_decode_weight_uv(VHS_UNIFORM_PASS, history_offset);
      VHS_DECODE_TAP_STORE(i, w_y, w_uv);
    }

    accum.y += raw.y * w_y;
    accum.u += raw.u * w_uv;
    accum.v += raw.v * w_uv;
    weight_y += w_y;
    weight_uv += w_uv;
    accum.a += raw.a * w_y;
  }
  VHSDecodeHistory h;
  h.accum = accum;
  h.weight_y = weight_y;
  h.weight_uv = weight_uv;
  return h;
}

#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
/* vhs_decode_history with the branches that every tap of the pixel takes the same way
 * settled before the tap loop: run as vector code along the taps, the loop would evaluate
 * both sides of each. The stripe filter is the frame's; outside the tracking band and the
 * head-switch band (nearly every row) their terms are 0 already and go in as constants.
 * The calls are the same text on purpose: each inlined copy sits under its own condition,
 * which the compiler then takes as settled inside it; merged, the copies would lose that. */
VHS_FUNC VHSDecodeHistory vhs_cl_decode_history_settled(VHS_STAGE0_ARGS, VHSDecodeRow row,
                                                        float uu VHS_DECODE_CACHE_PARAM) {
  const VHSDecodeRow quiet = vhs_decode_row_settled(row, 0, 0);
  const int banded = row.tracking_stress != 0.0f || row.switch_trans != 0.0f;
  VHSDecodeHistory h;
  if (VHS_FIELD(reduce_stripes)) {
    if (banded) {
      h = vhs_decode_history(VHS_STAGE0_PASS, row, uu VHS_DECODE_CACHE_PASS);
    } else {
      h = vhs_decode_history(VHS_STAGE0_PASS, quiet, uu VHS_DECODE_CACHE_PASS);
    }
  } else {
    if (banded) {
      h = vhs_decode_history(VHS_STAGE0_PASS, row, uu VHS_DECODE_CACHE_PASS);
    } else {
      h = vhs_decode_history(VHS_STAGE0_PASS, quiet, uu VHS_DECODE_CACHE_PASS);
    }
  }
  return h;
}
#define VHS_DECODE_HISTORY(row, uu) \
  vhs_cl_decode_history_settled(VHS_STAGE0_PASS, (row), (uu) VHS_DECODE_CACHE_PASS)
#else
#define VHS_DECODE_HISTORY(row, uu) \
  vhs_decode_history(VHS_STAGE0_PASS, (row), (uu) VHS_DECODE_CACHE_PASS)
#endif

/* One pixel played back from the composite signal: its weighted history, then
 * vhs_decode_finish. The raw view shows stage 0 as grey, unclamped. */
VHS_FUNC VHSFloat4 vhs_decode_pixel(VHS_STAGE0_ARGS, float uu, float vv VHS_DECODE_CACHE_PARAM) {
  if (VHS_FIELD(output_raw_signal)) {
    float r = sample_stage0(VHS_STAGE0_PASS, uu, vv);
    return VHS_F4(r, r, r, 1.0f);
  }

  /* Terms of the row: once per row on the processor, per pixel on the GPU. */
  VHSDecodeRow row;
  if (VHS_DECODE_ROW_CACHED) {
    VHS_DECODE_ROW_LOAD(row);
  } else {
    row = vhs_decode_row(VHS_UNIFORM_PASS, vv);
    VHS_DECODE_ROW_STORE(row);
  }
  VHSDecodeHistory h = VHS_DECODE_HISTORY(row, uu);
  return vhs_decode_finish(VHS_UNIFORM_PASS, row, uu, vv, h.accum, h.weight_y, h.weight_uv);
}

#if defined(TAPELOOM_CL_DECODE_ROW_SHARED)
#undef vhs_decode_pixel
VHS_FUNC VHSFloat4 vhs_decode_pixel(VHS_STAGE0_ARGS, float uu, float vv) {
  return vhs_cl_decode_pixel_row(VHS_STAGE0_PASS, uu, vv, 0, 0, 0, 0);
}
#endif
