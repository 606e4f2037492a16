/* The source and stage reads (whole pixels and bilinear cells) and the spiral blurs over
 * them. Part of TapeloomPixelShared.h, which includes it in its place; include that header.
 */

/* Per-component mix of two RGBA values. */
#define VHS_MIX4(a, b, t)                                                         \
  VHS_F4(VHS_MIX((a).x, (b).x, (t)), VHS_MIX((a).y, (b).y, (t)), VHS_MIX((a).z, (b).z, (t)), \
         VHS_MIX((a).w, (b).w, (t)))
/* x limited to [lo, hi]; a NaN gives lo, so an index made from it stays defined. */
#ifndef VHS_CLAMP_ORDERED
#define VHS_CLAMP_ORDERED(x, lo, hi) ((x) > (lo) ? ((x) < (hi) ? (x) : (hi)) : (lo))
#endif
/* Far outside any image every read is transparent black or an edge value; positions are
 * held inside this range before they become integers. */
#define VHS_POSITION_LIMIT 16777216.0f
/* A pixel index held inside an image of n pixels. */
#ifndef VHS_CLAMP_INDEX
#define VHS_CLAMP_INDEX(i, n) ((i) < 0 ? 0 : ((i) > (n)-1 ? (n)-1 : (i)))
#endif
/* The cell of a stage read at (uu, vv): the top-left pixel x0, y0 and the fractions fx, fy.
 * The position is held inside the image first (centre- or corner-aligned), where
 * truncation is the floor; the fractions take the floor itself (a processor compiler
 * would make truncation and back a call that keeps its lanes from running as vectors). */
#define VHS_STAGE_CELL(uu, vv)                                                        \
  float wm1 = (float)(VHS_WIDTH_PX - 1);                                              \
  float hm1 = (float)(VHS_HEIGHT_PX - 1);                                             \
  float px = VHS_STAGE_CORNER_ALIGNED ? satf(uu) * wm1 : (uu) * (float)VHS_WIDTH_PX - 0.5f; \
  float py = VHS_STAGE_CORNER_ALIGNED ? satf(vv) * hm1 : (vv) * (float)VHS_HEIGHT_PX - 0.5f; \
  px = VHS_CLAMP_ORDERED(px, 0.0f, wm1);                                              \
  py = VHS_CLAMP_ORDERED(py, 0.0f, hm1);                                              \
  int x0 = (int)px;                                                                   \
  int y0 = (int)py;                                                                   \
  float fx = px - VHS_FLOOR(px);                                                      \
  float fy = py - VHS_FLOOR(py)
/* The cell of a bilinear source read at (uu, vv) on the output's pixel grid,
 * centre-aligned: the top-left pixel x0, y0 (positions far outside held at a limit first)
 * and the fractions fx, fy. */
#define VHS_SRC_CELL(uu, vv)                                                  \
  float px = (uu) * VHS_WIDTH - 0.5f;                                         \
  float py = (vv) * VHS_HEIGHT - 0.5f;                                        \
  px = VHS_CLAMP_ORDERED(px, -VHS_POSITION_LIMIT, VHS_POSITION_LIMIT);        \
  py = VHS_CLAMP_ORDERED(py, -VHS_POSITION_LIMIT, VHS_POSITION_LIMIT);        \
  float fx0 = VHS_FLOOR(px);                                                  \
  float fy0 = VHS_FLOOR(py);                                                  \
  float fx = px - fx0;                                                        \
  float fy = py - fy0;                                                        \
  int x0 = (int)fx0;                                                          \
  int y0 = (int)fy0
/* One spiral-blur contribution of channel value c under border mask m (a NaN gives 0). */
#define VHS_BLUR_CONTRIB(c, m, gm, threshold) \
  VHS_FMAX(VHS_POW(VHS_FMAX((c) * (m), 0.0f), (gm)) - (threshold), 0.0f)

/* The bilinear value of a cell from its four corners (a, b the top row, c, d the bottom
 * one) at fractions fx, fy. */
VHS_FUNC float vhs_bilerp(float a, float b, float c, float d, float fx, float fy) {
  float top = VHS_MIX(a, b, fx);
  float bottom = VHS_MIX(c, d, fx);
  return VHS_MIX(top, bottom, fy);
}

/* One source pixel; transparent black where the source has none. */
VHS_FUNC VHSFloat4 src_at(VHS_SRC_ARGS, int x, int y) {
  if (!(VHS_SRC_INSIDE(x, y))) return VHS_F4(0.0f, 0.0f, 0.0f, 0.0f);
  VHSFloat4 p = VHS_SRC_READ(x, y);
  if (TAPELOOM_GPU_HOST_BGRA) {
    float red = p.z;
    p.z = p.x;
    p.x = red;
  }
  return p;
}

/* Bilinear source read on the output's pixel grid, centre-aligned. */
VHS_FUNC VHSFloat4 sample_src(VHS_SRC_ARGS, float uu, float vv) {
  VHS_SRC_CELL(uu, vv);
  VHSFloat4 p00 = src_at(VHS_SRC_PASS, x0, y0);
  VHSFloat4 p10 = src_at(VHS_SRC_PASS, x0 + 1, y0);
  VHSFloat4 p01 = src_at(VHS_SRC_PASS, x0, y0 + 1);
  VHSFloat4 p11 = src_at(VHS_SRC_PASS, x0 + 1, y0 + 1);
  return VHS_F4(vhs_bilerp(p00.x, p10.x, p01.x, p11.x, fx, fy),
                vhs_bilerp(p00.y, p10.y, p01.y, p11.y, fx, fy),
                vhs_bilerp(p00.z, p10.z, p01.z, p11.z, fx, fy),
                vhs_bilerp(p00.w, p10.w, p01.w, p11.w, fx, fy));
}

/* One stage-0 value, both indexes clamped into the image. */
VHS_FUNC float stage0_at(VHS_STAGE0_ARGS, int x, int y) {
  return VHS_STAGE0_READ(VHS_CLAMP_INDEX(x, VHS_WIDTH_PX), VHS_CLAMP_INDEX(y, VHS_HEIGHT_PX));
}

/* Bilinear stage-0 read; outside the frame the edge values repeat. */
VHS_FUNC float sample_stage0(VHS_STAGE0_ARGS, float uu, float vv) {
  VHS_STAGE_CELL(uu, vv);
  float a = stage0_at(VHS_STAGE0_PASS, x0, y0);
  float b = stage0_at(VHS_STAGE0_PASS, x0 + 1, y0);
  float c = stage0_at(VHS_STAGE0_PASS, x0, y0 + 1);
  float d = stage0_at(VHS_STAGE0_PASS, x0 + 1, y0 + 1);
  return vhs_bilerp(a, b, c, d, fx, fy);
}

/* One stage-1 pixel, both indexes clamped into the image. */
VHS_FUNC VHSFloat4 stage1_at(VHS_STAGE1_ARGS, int x, int y) {
  return VHS_STAGE1_READ(VHS_CLAMP_INDEX(x, VHS_WIDTH_PX), VHS_CLAMP_INDEX(y, VHS_HEIGHT_PX));
}

/* Bilinear stage-1 read with the edge pixels repeated; alpha 1. */
VHS_FUNC VHSFloat4 sample_stage1(VHS_STAGE1_ARGS, float uu, float vv) {
  VHS_STAGE_CELL(uu, vv);
  VHSFloat4 a = stage1_at(VHS_STAGE1_PASS, x0, y0);
  VHSFloat4 b = stage1_at(VHS_STAGE1_PASS, x0 + 1, y0);
  VHSFloat4 c = stage1_at(VHS_STAGE1_PASS, x0, y0 + 1);
  VHSFloat4 d = stage1_at(VHS_STAGE1_PASS, x0 + 1, y0 + 1);
  return VHS_F4(vhs_bilerp(a.x, b.x, c.x, d.x, fx, fy), vhs_bilerp(a.y, b.y, c.y, d.y, fx, fy),
                vhs_bilerp(a.z, b.z, c.z, d.z, fx, fy), 1.0f);
}

/* 1 inside the side and top-bottom borders (edges included), else 0. */
VHS_FUNC float vhs_border_mask(VHS_UNIFORM_ARGS, float uu, float vv) {
  float bh = VHS_FIELD(border_horizontal);
  float bv = VHS_FIELD(border_vertical);
  return (bh <= uu && uu <= 1.0f - bh && bv <= vv && vv <= 1.0f - bv) ? 1.0f : 0.0f;
}

/* Distance of spiral tap i from the centre in pixels: tap 0 is the centre and the radii
 * grow with the square root of the tap index. */
VHS_FUNC float vhs_spiral_dist(int i, float tap_count, float radius) {
  return VHS_SQRT((float)i / tap_count) * radius;
}

/* The offset of spiral tap i at distance dist from the centre, along u and along v. */
VHS_FUNC float vhs_spiral_du(VHS_UNIFORM_ARGS, int i, float dist) {
  VHS_GOLDEN_DECL
  return VHS_GOLDEN_COS(i) * dist * VHS_INV_WIDTH;
}
VHS_FUNC float vhs_spiral_dv(VHS_UNIFORM_ARGS, int i, float dist) {
  VHS_GOLDEN_DECL
  return VHS_GOLDEN_SIN(i) * dist * VHS_INV_HEIGHT;
}

/* Tap count and radius in pixels of a spiral blur of the source at the given strength:
 * the count follows the strength up to the encode tap cap. */
VHS_FUNC float vhs_src_blur_taps(VHS_UNIFORM_ARGS, float strength) {
  return VHS_MIX(8.0f, (float)VHS_ENCODE_TAP_CAP, satf(strength));
}
VHS_FUNC float vhs_src_blur_radius(VHS_UNIFORM_ARGS, float strength) {
  return strength * 0.015f * VHS_HEIGHT * VHS_RENDER_SCALE;
}

/* What the source at (su, sv) adds to each channel of a spiral blur: gamma-raised and
 * thresholded, zero outside the borders. */
VHS_FUNC VHSFloat3 vhs_src_blur_contrib(VHS_UNIFORM_ARGS, VHSFloat4 p, float su, float sv,
                                        float gm, float threshold) {
  float m = vhs_border_mask(VHS_UNIFORM_PASS, su, sv);
  return VHS_F3(VHS_BLUR_CONTRIB(p.x, m, gm, threshold), VHS_BLUR_CONTRIB(p.y, m, gm, threshold),
                VHS_BLUR_CONTRIB(p.z, m, gm, threshold));
}
VHS_FUNC VHSFloat3 vhs_src_blur_tap(VHS_SRC_ARGS, float su, float sv, float gm, float threshold) {
  return vhs_src_blur_contrib(VHS_UNIFORM_PASS, sample_src(VHS_SRC_PASS, su, sv), su, sv, gm,
                              threshold);
}

/* Golden-angle spiral average of the source around (uu, vv), each sample gamma-raised
 * and thresholded; alpha 1. */
VHS_FUNC VHSFloat4 vhs_spiral_blur_src(VHS_SRC_ARGS, float uu, float vv, float strength_mult,
                                       float threshold, float gm) {
  if (!(strength_mult > 0.001f)) {
    VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu, vv, gm, threshold);
    return VHS_F4(c.x, c.y, c.z, 1.0f);
  }
  float tap_count = vhs_src_blur_taps(VHS_UNIFORM_PASS, strength_mult);
  int n = (int)tap_count;
  float radius = vhs_src_blur_radius(VHS_UNIFORM_PASS, strength_mult);
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    float dist = vhs_spiral_dist(i, tap_count, radius);
    VHSFloat3 c = vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                                   vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold);
    sr += c.x;
    sg += c.y;
    sb += c.z;
  }
  float k = 1.0f / VHS_FLOOR(tap_count);
  return VHS_F4(sr * k, sg * k, sb * k, 1.0f);
}

/* Tap count of one channel of vhs_spiral_blur_rgb_channels: the strength's share of the
 * encode tap cap scaled by the sample budget. */
VHS_FUNC float vhs_spiral_channel_taps(VHS_UNIFORM_ARGS, float strength, float sample_budget) {
  float max_samples = VHS_MIX(8.0f, (float)VHS_ENCODE_TAP_CAP, satf(sample_budget));
  return VHS_MIX(8.0f, max_samples, satf(strength));
}

/* Three spiral blurs at once, one per channel with its own strength: channel c gets
 * exactly what a single blur of strength strengths.c gives for that channel. The sample
 * budget scales the tap cap; the channels share the tap angles and one loop. */
VHS_FUNC VHSFloat3 vhs_spiral_blur_rgb_channels(VHS_SRC_ARGS, float uu, float vv,
                                                VHSFloat3 strengths, float threshold, float gm,
                                                float sample_budget) {
  int on_r = strengths.x > 0.001f;
  int on_g = strengths.y > 0.001f;
  int on_b = strengths.z > 0.001f;
  VHSFloat3 res = VHS_F3(0.0f, 0.0f, 0.0f);
  if (!on_r || !on_g || !on_b) res = vhs_src_blur_tap(VHS_SRC_PASS, uu, vv, gm, threshold);
  float cnt_r = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.x, sample_budget);
  float cnt_g = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.y, sample_budget);
  float cnt_b = vhs_spiral_channel_taps(VHS_UNIFORM_PASS, strengths.z, sample_budget);
  int n_r = on_r ? (int)cnt_r : 0;
  int n_g = on_g ? (int)cnt_g : 0;
  int n_b = on_b ? (int)cnt_b : 0;
  float rad_r = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.x);
  float rad_g = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.y);
  float rad_b = vhs_src_blur_radius(VHS_UNIFORM_PASS, strengths.z);
  int n = n_r > n_g ? n_r : n_g;
  n = n > n_b ? n : n_b;
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    if (i < n_r) {
      float dist = vhs_spiral_dist(i, cnt_r, rad_r);
      sr += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).x;
    }
    if (i < n_g) {
      float dist = vhs_spiral_dist(i, cnt_g, rad_g);
      sg += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).y;
    }
    if (i < n_b) {
      float dist = vhs_spiral_dist(i, cnt_b, rad_b);
      sb += vhs_src_blur_tap(VHS_SRC_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                             vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist), gm, threshold).z;
    }
  }
  if (on_r) res.x = sr * (1.0f / VHS_FLOOR(cnt_r));
  if (on_g) res.y = sg * (1.0f / VHS_FLOOR(cnt_g));
  if (on_b) res.z = sb * (1.0f / VHS_FLOOR(cnt_b));
  return res;
}

/* Tap count (8 to 64) and radius in pixels of a spiral blur of stage 1. */
VHS_FUNC float vhs_stage1_blur_taps(float strength) { return 8.0f + 56.0f * satf(strength * 0.2f); }
VHS_FUNC float vhs_stage1_blur_radius(VHS_UNIFORM_ARGS, float strength) {
  return strength * 0.003f * VHS_HEIGHT * VHS_RENDER_SCALE;
}

/* Golden-angle spiral average of stage 1 around (uu, vv); alpha 1. */
VHS_FUNC VHSFloat4 vhs_spiral_blur_stage1(VHS_STAGE1_ARGS, float uu, float vv, float strength) {
  if (!(strength > 0.001f)) return sample_stage1(VHS_STAGE1_PASS, uu, vv);
  float tap_count = vhs_stage1_blur_taps(strength);
  int n = (int)tap_count;
  float radius = vhs_stage1_blur_radius(VHS_UNIFORM_PASS, strength);
  float sr = 0.0f;
  float sg = 0.0f;
  float sb = 0.0f;
  for (int i = 0; i < n; i++) {
    float dist = vhs_spiral_dist(i, tap_count, radius);
    VHSFloat4 p = sample_stage1(VHS_STAGE1_PASS, uu + vhs_spiral_du(VHS_UNIFORM_PASS, i, dist),
                                vv + vhs_spiral_dv(VHS_UNIFORM_PASS, i, dist));
    sr += p.x;
    sg += p.y;
    sb += p.z;
  }
  float k = 1.0f / VHS_FLOOR(tap_count);
  return VHS_F4(sr * k, sg * k, sb * k, 1.0f);
}
