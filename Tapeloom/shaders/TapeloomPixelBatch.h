/* The processor's batch form: the shared pixel functions over VHS_LANES neighbouring pixels
 * of a row at once. Every lane runs the scalar arithmetic in the scalar order, so each
 * pixel comes out bit for bit as its pixel function gives it; what the lanes share (the row
 * terms, the tap offsets and weights, which depend only on the frame) is evaluated once
 * (the wobble at a line's start, the decode's tap weights and the blurs' offsets among
 * them, with the same float expressions). The lane loops hold no call and no branch that
 * the compiler can't turn into a select, so it runs them as vector code; an image read
 * whose lanes fall on neighbouring cells of one row loads runs of floats, others gather.
 * Compiled by the processor's batch passes alone (TAPELOOM_PROCESSOR_BATCH). Part of
 * TapeloomPixelShared.h, which includes it in its place; include that header. */
/* Two AVX2 vectors a lane loop: the two halves' chains of dependent steps interleave. */
#define VHS_LANES 16
#ifdef __clang__
/* Clang unrolls a loop of a few constant steps fully before it vectorises, and leaves it
 * scalar when the unrolled steps won't pack (the runs of the bilinear reads). */
#define VHS_LANE_LOOP(l) \
  _Pragma("omp simd") _Pragma("clang loop unroll(disable)") for (int l = 0; l < VHS_LANES; l++)
#else
#define VHS_LANE_LOOP(l) _Pragma("omp simd") for (int l = 0; l < VHS_LANES; l++)
#endif
#define VHS_BATCH_FUNC static inline __attribute__((always_inline))

/* The taps of one spiral blur: their count, the averaging factor and the offsets. */
struct VHSSpiralTaps {
  int n;
  float k;
  float du[VHS_GOLDEN_TAPS];
  float dv[VHS_GOLDEN_TAPS];
};

VHS_BATCH_FUNC void vhs_batch_spiral_taps(const RenderContext* ctx, float tap_count,
                                          float radius, VHSSpiralTaps* t) {
  /* Every tap count here is at most 64 (the caps); the table can't hold more. */
  const int n = (int)tap_count < VHS_GOLDEN_TAPS ? (int)tap_count : VHS_GOLDEN_TAPS;
  t->n = n;
  t->k = 1.0f / VHS_FLOOR(tap_count);
  for (int i = 0; i < n; i++) {
    const float dist = vhs_spiral_dist(i, tap_count, radius);
    t->du[i] = vhs_spiral_du(ctx, i, dist);
    t->dv[i] = vhs_spiral_dv(ctx, i, dist);
  }
}

/* u and v of the lanes of pixels x0, x0 + 1, ... of row y. Every lane keeps its own v
 * (all the same) so that the compiler treats what follows from it as lane values. */
VHS_BATCH_FUNC void vhs_batch_lane_uv(const RenderContext* ctx, int x0, int y, float* uu,
                                      float* vl) {
  VHS_LANE_LOOP(l) {
    uu[l] = ((float)(x0 + l) + 0.5f) * ctx->inv_width;
    vl[l] = ((float)y + 0.5f) * ctx->inv_height;
  }
}

/* Where the lanes' bilinear reads fall: a cell a lane (VHS_SRC_CELL or VHS_STAGE_CELL). */
struct VHSBatchCells {
  int x0[VHS_LANES];
  int y0[VHS_LANES];
  float fx[VHS_LANES];
  float fy[VHS_LANES];
};

/* The lanes' cells of reads at (su[l], sv[l]) by the cell macro `cell`. */
#define VHS_BATCH_CELLS(cells, cell, su, sv) \
  VHS_LANE_LOOP(l) {                         \
    cell((su)[l], (sv)[l]);                  \
    (cells).x0[l] = x0;                      \
    (cells).y0[l] = y0;                      \
    (cells).fx[l] = fx;                      \
    (cells).fy[l] = fy;                      \
  }

/* 1 when the lanes' cells are the neighbours x0[0], x0[0] + 1, ... of one row and the
 * pixels right of and below them lie inside the w x h image (nearly every read of a blur
 * away from the frame's edges): then the reads' index clamps and transparent borders
 * change nothing, and each corner of the cells is a run of neighbouring floats, loaded as
 * one vector instead of gathered. */
VHS_BATCH_FUNC int vhs_batch_cells_run(const VHSBatchCells* c, int w, int h) {
  const int x_first = c->x0[0];
  const int y_first = c->y0[0];
  /* Any lane off the run leaves a bit here: an OR over the lanes, as vector code. */
  int off = 0;
  _Pragma("omp simd reduction(| : off)") for (int l = 0; l < VHS_LANES; l++) {
    off |= (c->x0[l] - l - x_first) | (c->y0[l] - y_first);
  }
  return (off == 0) & (x_first >= 0) & (x_first + VHS_LANES < w) & (y_first >= 0) &
         (y_first + 1 < h);
}

/* The lanes' bilinear values of one plane of a w-wide image over cells that form a run. */
VHS_BATCH_FUNC void vhs_batch_bilerp_run(const float* plane, int w, const VHSBatchCells* c,
                                         float* out) {
  const float* top = plane + c->y0[0] * w + c->x0[0];
  const float* bottom = top + w;
  VHS_LANE_LOOP(l) {
    out[l] = vhs_bilerp(top[l], top[l + 1], bottom[l], bottom[l + 1], c->fx[l], c->fy[l]);
  }
}

/* sample_src of the lanes at (su, sv), channels first to first + count - 1 (red, green,
 * blue), into out[0] onwards: as runs where the cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_src(const RenderContext* ctx, const float* su,
                                         const float* sv, int first, int count,
                                         float (*out)[VHS_LANES]) {
  const float* vhs_src_plane = ctx->source_planes;
  const int w = ctx->source_width;
  const int h = ctx->source_height;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_SRC_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    for (int k = 0; k < count; k++) {
      vhs_batch_bilerp_run(vhs_src_plane + (first + k) * (w * h), w, &cells, out[k]);
    }
    return;
  }
  if (count == 3) {
    VHS_LANE_LOOP(l) {
      const VHSFloat4 p = sample_src(VHS_SRC_PASS, su[l], sv[l]);
      out[0][l] = p.x;
      out[1][l] = p.y;
      out[2][l] = p.z;
    }
  } else {
    VHS_LANE_LOOP(l) {
      const VHSFloat4 p = sample_src(VHS_SRC_PASS, su[l], sv[l]);
      out[0][l] = first == 0 ? p.x : (first == 1 ? p.y : p.z);
    }
  }
}

/* ---- encode ---- */

struct VHSEncodeBatch {
  float sharp_strength;
  float mushy_strength;
  VHSSpiralTaps sharp;
  VHSSpiralTaps mushy;
  int glow;
  int glow_on[3];
  VHSSpiralTaps glow_taps[3];
};

VHS_BATCH_FUNC void vhs_batch_encode_plan(const RenderContext* ctx, VHSEncodeBatch* b) {
  b->sharp_strength = VHS_FIELD(base_blur) * VHS_FIELD(all_effects);
  b->mushy_strength = vhs_encode_chroma_strength(ctx);
  vhs_batch_spiral_taps(ctx, vhs_src_blur_taps(ctx, b->sharp_strength),
                        vhs_src_blur_radius(ctx, b->sharp_strength), &b->sharp);
  vhs_batch_spiral_taps(ctx, vhs_src_blur_taps(ctx, b->mushy_strength),
                        vhs_src_blur_radius(ctx, b->mushy_strength), &b->mushy);
  b->glow = VHS_FIELD(bloom_mix) > VHS_GLOW_THRESHOLD;
  const VHSFloat3 s = vhs_encode_glow_strengths(ctx);
  const float strengths[3] = {s.x, s.y, s.z};
  const float budget = vhs_encode_glow_budget(ctx);
  for (int c = 0; c < 3; c++) {
    b->glow_on[c] = strengths[c] > 0.001f;
    vhs_batch_spiral_taps(ctx, vhs_spiral_channel_taps(ctx, strengths[c], budget),
                          vhs_src_blur_radius(ctx, strengths[c]), &b->glow_taps[c]);
  }
}

/* How far the encode's source reads reach past the pixel they are for, in pixels across
 * and down: its farthest tap, one pixel more for the bilinear neighbour and one for the
 * rounding of a tap's position. A read at the pixel itself (raw input, a blur too weak to
 * spread, a glow channel that is off) reaches the neighbour only. */
VHS_BATCH_FUNC void vhs_batch_encode_reach(const RenderContext* ctx, float* across,
                                           float* down) {
  VHSEncodeBatch b;
  vhs_batch_encode_plan(ctx, &b);
  const VHSSpiralTaps* spread[5];
  int n = 0;
  if (!VHS_FIELD(input_raw_signal)) {
    if (b.sharp_strength > 0.001f) spread[n++] = &b.sharp;
    if (b.mushy_strength > 0.001f) spread[n++] = &b.mushy;
    for (int c = 0; c < 3; c++) {
      if (b.glow && b.glow_on[c]) spread[n++] = &b.glow_taps[c];
    }
  }
  float du = 0.0f;
  float dv = 0.0f;
  for (int k = 0; k < n; k++) {
    for (int i = 0; i < spread[k]->n; i++) {
      du = VHS_FMAX(du, VHS_ABS(spread[k]->du[i]) * VHS_WIDTH);
      dv = VHS_FMAX(dv, VHS_ABS(spread[k]->dv[i]) * VHS_HEIGHT);
    }
  }
  *across = du + 2.0f;
  *down = dv + 2.0f;
}

/* sample_stage1 of the lanes at (su, sv), its three channels into out: as runs where the
 * cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_stage1(const RenderContext* ctx, const float* su,
                                            const float* sv, float (*out)[VHS_LANES]) {
  const float* vhs_stage1 = ctx->stage1;
  const int w = ctx->width_px;
  const int h = ctx->height_px;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_STAGE_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    for (int k = 0; k < 3; k++) vhs_batch_bilerp_run(vhs_stage1 + k * (w * h), w, &cells, out[k]);
    return;
  }
  VHS_LANE_LOOP(l) {
    const VHSFloat4 p = sample_stage1(VHS_STAGE1_PASS, su[l], sv[l]);
    out[0][l] = p.x;
    out[1][l] = p.y;
    out[2][l] = p.z;
  }
}

/* Where tap i of spiral t falls for the lanes centred at (cu, cv). */
VHS_BATCH_FUNC void vhs_batch_tap_at(const VHSSpiralTaps* t, int i, const float* cu,
                                     const float* cv, float* su, float* sv) {
  const float du = t->du[i];
  const float dv = t->dv[i];
  VHS_LANE_LOOP(l) {
    su[l] = cu[l] + du;
    sv[l] = cv[l] + dv;
  }
}

/* The lanes' averaged spiral sum over taps t around (cu, cv): of the source, each read
 * gamma-raised by gm and thresholded at 0 as vhs_spiral_blur_src adds it, when from_source;
 * of stage 1 as vhs_spiral_blur_stage1 adds it otherwise. Callers pass a constant, so each
 * gets one body. */
VHS_BATCH_FUNC void vhs_batch_spiral_sum(const RenderContext* ctx, const VHSSpiralTaps* t,
                                         const float* cu, const float* cv, int from_source,
                                         float gm, VHSFloat4* out) {
  float r[VHS_LANES];
  float g[VHS_LANES];
  float b[VHS_LANES];
  VHS_LANE_LOOP(l) {
    r[l] = 0.0f;
    g[l] = 0.0f;
    b[l] = 0.0f;
  }
  for (int i = 0; i < t->n; i++) {
    float su[VHS_LANES];
    float sv[VHS_LANES];
    float p[3][VHS_LANES];
    vhs_batch_tap_at(t, i, cu, cv, su, sv);
    if (from_source) {
      vhs_batch_sample_src(ctx, su, sv, 0, 3, p);
    } else {
      vhs_batch_sample_stage1(ctx, su, sv, p);
    }
    VHS_LANE_LOOP(l) {
      const VHSFloat3 c =
          from_source ? vhs_src_blur_contrib(ctx, VHSFloat4{p[0][l], p[1][l], p[2][l], 0.0f},
                                             su[l], sv[l], gm, 0.0f)
                      : VHSFloat3{p[0][l], p[1][l], p[2][l]};
      r[l] += c.x;
      g[l] += c.y;
      b[l] += c.z;
    }
  }
  const float k = t->k;
  VHS_LANE_LOOP(l) { out[l] = VHSFloat4{r[l] * k, g[l] * k, b[l] * k, 1.0f}; }
}

/* vhs_spiral_blur_src of the lanes, gamma gm and threshold 0. */
VHS_BATCH_FUNC void vhs_batch_src_blur(const RenderContext* ctx, float strength,
                                       const VHSSpiralTaps* t, const float* uu, const float* vl,
                                       float gm, VHSFloat4* out) {
  const float* vhs_src_plane = ctx->source_planes;
  if (!(strength > 0.001f)) {
    VHS_LANE_LOOP(l) {
      const VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu[l], vl[l], gm, 0.0f);
      out[l] = VHSFloat4{c.x, c.y, c.z, 1.0f};
    }
    return;
  }
  vhs_batch_spiral_sum(ctx, t, uu, vl, 1, gm, out);
}

/* One channel of vhs_spiral_blur_rgb_channels over the lanes, threshold 0.1, gamma 1.4;
 * only that channel is read and raised. */
VHS_BATCH_FUNC void vhs_batch_glow_channel(const RenderContext* ctx, int channel,
                                           const VHSSpiralTaps* t, const float* uu,
                                           const float* vl, float* out) {
  float sum[VHS_LANES];
  VHS_LANE_LOOP(l) { sum[l] = 0.0f; }
  for (int i = 0; i < t->n; i++) {
    float su[VHS_LANES];
    float sv[VHS_LANES];
    float p[1][VHS_LANES];
    vhs_batch_tap_at(t, i, uu, vl, su, sv);
    vhs_batch_sample_src(ctx, su, sv, channel, 1, p);
    /* Every channel of the contribution is this channel's; the others go unused. */
    VHS_LANE_LOOP(l) {
      sum[l] += vhs_src_blur_contrib(ctx, VHSFloat4{p[0][l], p[0][l], p[0][l], 0.0f}, su[l], sv[l],
                                     1.4f, 0.1f).x;
    }
  }
  const float k = t->k;
  VHS_LANE_LOOP(l) { out[l] = sum[l] * k; }
}

/* vhs_encode_pixel of the lanes. */
VHS_BATCH_FUNC void vhs_batch_encode_lanes(const RenderContext* ctx, const VHSEncodeBatch* b,
                                           const float* uu, const float* vl, float* out) {
  const float* vhs_src_plane = ctx->source_planes;
  if (VHS_FIELD(input_raw_signal)) {
    VHS_LANE_LOOP(l) { out[l] = sample_src(VHS_SRC_PASS, uu[l], vl[l]).x; }
    return;
  }
  VHSFloat4 sharp[VHS_LANES];
  VHSFloat4 mushy[VHS_LANES];
  float glow[3][VHS_LANES];
  vhs_batch_src_blur(ctx, b->sharp_strength, &b->sharp, uu, vl, 1.4f, sharp);
  vhs_batch_src_blur(ctx, b->mushy_strength, &b->mushy, uu, vl, 1.4f, mushy);
  if (b->glow) {
    if (!b->glow_on[0] || !b->glow_on[1] || !b->glow_on[2]) {
      VHS_LANE_LOOP(l) {
        const VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu[l], vl[l], 1.4f, 0.1f);
        glow[0][l] = c.x;
        glow[1][l] = c.y;
        glow[2][l] = c.z;
      }
    }
    for (int c = 0; c < 3; c++) {
      if (b->glow_on[c]) vhs_batch_glow_channel(ctx, c, &b->glow_taps[c], uu, vl, glow[c]);
    }
  } else {
    for (int c = 0; c < 3; c++) {
      VHS_LANE_LOOP(l) { glow[c][l] = 0.0f; }
    }
  }
  VHS_LANE_LOOP(l) {
    out[l] = vhs_encode_signal(ctx, uu[l], vl[l], sharp[l], mushy[l],
                               VHSFloat3{glow[0][l], glow[1][l], glow[2][l]});
  }
}

VHS_BATCH_FUNC void vhs_batch_encode_rows(const RenderContext* frame, int first_row, int end_row) {
  /* The lane loops read the frame's constants from a copy on the stack: a load from it
   * can't fault, so the compiler may evaluate both sides of a branch on lane values and
   * keep the loop as vector code (a possibly faulting load inside a branch stops it). */
  const RenderContext local = *frame;
  const RenderContext* ctx = &local;
  VHSEncodeBatch b;
  vhs_batch_encode_plan(ctx, &b);
  const int w = ctx->width_px;
  for (int y = first_row; y < end_row; y++) {
    float* out = ctx->stage0 + (size_t)y * (size_t)w;
    for (int x0 = 0; x0 < w; x0 += VHS_LANES) {
      float uu[VHS_LANES];
      float vl[VHS_LANES];
      float s[VHS_LANES];
      vhs_batch_lane_uv(ctx, x0, y, uu, vl);
      vhs_batch_encode_lanes(ctx, &b, uu, vl, s);
      const int lanes = w - x0 < VHS_LANES ? w - x0 : VHS_LANES;
      for (int l = 0; l < lanes; l++) out[x0 + l] = s[l];
    }
  }
}

/* ---- decode ---- */

/* The history taps: offsets and weights, and the weights' sums in tap order. */
struct VHSDecodeBatch {
  int taps;
  float offset[VHS_DECODE_CACHE_TAPS];
  float w_y[VHS_DECODE_CACHE_TAPS];
  float w_uv[VHS_DECODE_CACHE_TAPS];
  float sum_y;
  float sum_uv;
  float wobble[3]; /* vhs_decode_wobble at positions 0, 1 and 2 */
  float stripe_step; /* vhs_decode_stripe_step */
};

VHS_BATCH_FUNC void vhs_batch_decode_plan(const RenderContext* ctx, VHSDecodeBatch* b) {
  const float time_step = vhs_decode_time_step(ctx);
  b->taps = VHS_HISTORY_TAPS;
  if (b->taps > VHS_DECODE_CACHE_TAPS) b->taps = VHS_DECODE_CACHE_TAPS; /* the cap is 120 */
  b->sum_y = 0.0f;
  b->sum_uv = 0.0f;
  for (int i = 0; i < 3; i++) b->wobble[i] = vhs_decode_wobble(ctx, (float)i);
  b->stripe_step = vhs_decode_stripe_step(ctx);
  for (int i = 0; i < b->taps; i++) {
    b->offset[i] = (float)i * time_step;
    b->w_y[i] = vhs_decode_weight_y(ctx, b->offset[i]);
    b->w_uv[i] = vhs_decode_weight_uv(ctx, b->offset[i]);
    b->sum_y += b->w_y[i];
    b->sum_uv += b->w_uv[i];
  }
}

/* sample_stage0 of the lanes at (su, sv): as a run where the cells allow, else gathered. */
VHS_BATCH_FUNC void vhs_batch_sample_stage0(const RenderContext* ctx, const float* su,
                                            const float* sv, float* out) {
  const float* vhs_stage0 = ctx->stage0;
  const float* vhs_wobble = 0; /* the reads don't use it */
  const int w = ctx->width_px;
  const int h = ctx->height_px;
  VHSBatchCells cells;
  VHS_BATCH_CELLS(cells, VHS_STAGE_CELL, su, sv);
  if (vhs_batch_cells_run(&cells, w, h)) {
    vhs_batch_bilerp_run(vhs_stage0, w, &cells, out);
    return;
  }
  VHS_LANE_LOOP(l) { out[l] = sample_stage0(VHS_STAGE0_PASS, su[l], sv[l]); }
}

/* The reads of stage 0 of the lanes' taps at tape times sample_t (rows sample_v), as
 * vhs_decode_tap makes them; step is the frame's vhs_decode_stripe_step. */
VHS_BATCH_FUNC void vhs_batch_decode_reads(const RenderContext* ctx, float step,
                                           const float* sample_t, const float* sample_v,
                                           float (*reads)[VHS_LANES]) {
  float x_offset[VHS_LANES];
  VHS_LANE_LOOP(l) { x_offset[l] = vhs_decode_tap_u(sample_t[l]); }
  if (!VHS_FIELD(reduce_stripes)) {
    vhs_batch_sample_stage0(ctx, x_offset, sample_v, reads[0]);
    for (int k = 1; k < 4; k++) {
      VHS_LANE_LOOP(l) { reads[k][l] = 0.0f; }
    }
    return;
  }
  _Pragma("GCC unroll 4") for (int k = 0; k < 4; k++) {
    float su[VHS_LANES];
    VHS_LANE_LOOP(l) { su[l] = vhs_decode_read_u(x_offset[l], step, k); }
    vhs_batch_sample_stage0(ctx, su, sample_v, reads[k]);
  }
}

/* vhs_decode_pixel of the lanes (not the raw view) into three floats a lane. */
VHS_BATCH_FUNC void vhs_batch_decode_lanes(const RenderContext* ctx, const VHSDecodeBatch* b,
                                           const VHSDecodeRow* row_terms, const float* uu,
                                           const float* vl, VHSFloat4* out) {
  const float* vhs_stage0 = ctx->stage0;
  const float* vhs_wobble = b->wobble;
  const VHSDecodeRow row = *row_terms;
  const float now = VHS_TIME;
  float current_t[VHS_LANES];
  float spark_column[VHS_LANES];
  float fm_static[VHS_LANES];
  float acc_y[VHS_LANES];
  float acc_u[VHS_LANES];
  float acc_v[VHS_LANES];
  float acc_k[VHS_LANES];
  VHS_LANE_LOOP(l) {
    current_t[l] = vhs_decode_tape_time(ctx, row, uu[l]);
    spark_column[l] = vhs_decode_spark_column(uu[l]);
    fm_static[l] = vhs_decode_fm_static(ctx, row, uu[l]);
    acc_y[l] = 0.0f;
    acc_u[l] = 0.0f;
    acc_v[l] = 0.0f;
    acc_k[l] = 0.0f;
  }
/* The taps with the row terms rt: a loop of its own for each case of the two bands whose
 * terms add work to every tap, so that rows outside them run without it; there the term
 * is 0 already and is passed as the constant it equals. */
#define VHS_BATCH_DECODE_TAPS(rt)                                                         \
  for (int i = 0; i < b->taps; i++) {                                                     \
    const float offset = b->offset[i];                                                    \
    const float w_y = b->w_y[i];                                                          \
    const float w_uv = b->w_uv[i];                                                        \
    float sample_t[VHS_LANES];                                                            \
    float sample_v[VHS_LANES];                                                            \
    float reads[4][VHS_LANES];                                                            \
    VHS_LANE_LOOP(l) {                                                                    \
      sample_t[l] = current_t[l] - offset;                                                \
      sample_v[l] = vhs_decode_tap_v(ctx, rt, sample_t[l]);                               \
    }                                                                                     \
    vhs_batch_decode_reads(ctx, b->stripe_step, sample_t, sample_v, reads);               \
    VHS_LANE_LOOP(l) {                                                                    \
      const float line = vhs_decode_tap_line(sample_t[l]);                                \
      const float step = vhs_decode_tap_step(sample_t[l]);                                \
      const VHSYUVCL raw = vhs_decode_tap_from(                                           \
          VHS_STAGE0_PASS, rt, sample_t[l], sample_v[l],                                  \
          vhs_decode_noise_floor(step, line, now), vhs_decode_dropout_noise(step, line, now), \
          spark_column[l], fm_static[l], reads[0][l], reads[1][l], reads[2][l], reads[3][l]); \
      acc_y[l] += raw.y * w_y;                                                            \
      acc_u[l] += raw.u * w_uv;                                                           \
      acc_v[l] += raw.v * w_uv;                                                           \
      acc_k[l] += raw.a * w_y;                                                            \
    }                                                                                     \
  }
  /* Rows outside the tracking band and the head-switch band (nearly all) hold 0 there. */
  const int tracking = !(row.tracking_stress == 0.0f);
  const int switching = !(row.switch_trans == 0.0f);
  if (tracking && switching) {
    VHS_BATCH_DECODE_TAPS(row)
  } else if (tracking) {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 1, 0);
    VHS_BATCH_DECODE_TAPS(settled)
  } else if (switching) {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 0, 1);
    VHS_BATCH_DECODE_TAPS(settled)
  } else {
    const VHSDecodeRow settled = vhs_decode_row_settled(row, 0, 0);
    VHS_BATCH_DECODE_TAPS(settled)
  }
#undef VHS_BATCH_DECODE_TAPS
  /* The history as a temporary, not a variable of the lane loop: a structure declared in
   * the loop would become an array of structures that the vectoriser can't take. */
  VHS_LANE_LOOP(l) {
    out[l] = vhs_decode_finish(ctx, row, uu[l], vl[l],
                               VHSYUVCL{acc_y[l], acc_u[l], acc_v[l], acc_k[l]}, b->sum_y,
                               b->sum_uv);
  }
}

VHS_BATCH_FUNC void vhs_batch_decode_band(const RenderContext* ctx, int first_row, int end_row) {
  const float* vhs_stage0 = ctx->stage0;
  VHSDecodeBatch b;
  vhs_batch_decode_plan(ctx, &b);
  const float* vhs_wobble = b.wobble;
  const int w = ctx->width_px;
  const int raw_view = VHS_FIELD(output_raw_signal);
  for (int y = first_row; y < end_row; y++) {
    const float vv = ((float)y + 0.5f) * ctx->inv_height;
    VHSDecodeRow row;
    if (!raw_view) row = vhs_decode_row(ctx, vv);
    const size_t plane = (size_t)w * (size_t)ctx->height_px;
    float* out = ctx->stage1 + (size_t)y * (size_t)w;
    for (int x0 = 0; x0 < w; x0 += VHS_LANES) {
      float uu[VHS_LANES];
      float vl[VHS_LANES];
      VHSFloat4 p[VHS_LANES];
      vhs_batch_lane_uv(ctx, x0, y, uu, vl);
      if (raw_view) {
        VHS_LANE_LOOP(l) {
          const float r = sample_stage0(VHS_STAGE0_PASS, uu[l], vl[l]);
          p[l] = VHSFloat4{r, r, r, 1.0f};
        }
      } else {
        vhs_batch_decode_lanes(ctx, &b, &row, uu, vl, p);
      }
      const int lanes = w - x0 < VHS_LANES ? w - x0 : VHS_LANES;
      for (int l = 0; l < lanes; l++) {
        out[x0 + l] = p[l].x;
        out[plane + x0 + l] = p[l].y;
        out[2 * plane + x0 + l] = p[l].z;
      }
    }
  }
}

VHS_BATCH_FUNC void vhs_batch_decode_rows(const RenderContext* frame, int first_row, int end_row) {
  /* As in the encode, the constants from a copy; in it the stripe filter, which decides
   * what every tap reads, is fixed on each side of one test, so the compiler drops the
   * other side from the lane loops instead of evaluating both. */
  RenderContext local = *frame;
  if (local.info.reduce_stripes) {
    local.info.reduce_stripes = true;
    vhs_batch_decode_band(&local, first_row, end_row);
  } else {
    local.info.reduce_stripes = false;
    vhs_batch_decode_band(&local, first_row, end_row);
  }
}

/* ---- Classic finish ---- */

/* vhs_spiral_blur_stage1 of the lanes around (cu[l], cv). */
VHS_BATCH_FUNC void vhs_batch_stage1_blur(const RenderContext* ctx, float strength,
                                          const VHSSpiralTaps* t, const float* cu,
                                          const float* cv, VHSFloat4* out) {
  const float* vhs_stage1 = ctx->stage1;
  if (!(strength > 0.001f)) {
    VHS_LANE_LOOP(l) { out[l] = sample_stage1(VHS_STAGE1_PASS, cu[l], cv[l]); }
    return;
  }
  vhs_batch_spiral_sum(ctx, t, cu, cv, 0, 1.0f, out);
}

/* vhs_finish_pixel over pixels [x_begin, x_end) of row y, their RGB into rgb (three
 * floats a pixel, from x_begin). */
VHS_BATCH_FUNC void vhs_batch_finish_row(const RenderContext* frame, int y, int x_begin, int x_end,
                                         float* rgb) {
  /* As in the encode, the constants from a copy. */
  const RenderContext local = *frame;
  const RenderContext* ctx = &local;
  const float* vhs_stage1 = ctx->stage1;
  const float strength = VHS_FIELD(blur_radius);
  VHSSpiralTaps t;
  vhs_batch_spiral_taps(ctx, vhs_stage1_blur_taps(strength),
                        vhs_stage1_blur_radius(ctx, strength), &t);
  const float o = VHS_FIELD(sharp_radius) * 0.002f;
  for (int x0 = x_begin; x0 < x_end; x0 += VHS_LANES) {
    float uu[VHS_LANES];
    float vl[VHS_LANES];
    VHSFloat4 p[VHS_LANES];
    vhs_batch_lane_uv(ctx, x0, y, uu, vl);
    if (VHS_FIELD(output_raw_signal)) {
      VHS_LANE_LOOP(l) { p[l] = sample_stage1(VHS_STAGE1_PASS, uu[l], vl[l]); }
    } else {
      float right[VHS_LANES];
      float left[VHS_LANES];
      float at[VHS_LANES];
      float below[VHS_LANES];
      float above[VHS_LANES];
      VHS_LANE_LOOP(l) {
        right[l] = uu[l] + o;
        left[l] = uu[l] - o;
        at[l] = vhs_finish_shaken_v(ctx, vl[l]);
        below[l] = at[l] + o;
        above[l] = at[l] - o;
      }
      VHSFloat4 c[VHS_LANES];
      VHSFloat4 b1[VHS_LANES];
      VHSFloat4 b2[VHS_LANES];
      VHSFloat4 b3[VHS_LANES];
      VHSFloat4 b4[VHS_LANES];
      vhs_batch_stage1_blur(ctx, strength, &t, uu, at, c);
      vhs_batch_stage1_blur(ctx, strength, &t, right, at, b1);
      vhs_batch_stage1_blur(ctx, strength, &t, left, at, b2);
      vhs_batch_stage1_blur(ctx, strength, &t, uu, below, b3);
      vhs_batch_stage1_blur(ctx, strength, &t, uu, above, b4);
      VHS_LANE_LOOP(l) { p[l] = vhs_finish_combine(ctx, c[l], b1[l], b2[l], b3[l], b4[l]); }
    }
    const int lanes = x_end - x0 < VHS_LANES ? x_end - x0 : VHS_LANES;
    for (int l = 0; l < lanes; l++) {
      rgb[(x0 - x_begin + l) * 3] = p[l].x;
      rgb[(x0 - x_begin + l) * 3 + 1] = p[l].y;
      rgb[(x0 - x_begin + l) * 3 + 2] = p[l].z;
    }
  }
}

#undef VHS_BATCH_CELLS
#undef VHS_LANE_LOOP
#undef VHS_BATCH_FUNC
