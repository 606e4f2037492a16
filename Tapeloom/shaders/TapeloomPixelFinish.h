/* The Classic finish of one pixel: the shaken row, the spiral blurs of stage 1 and their
 * combination. Part of TapeloomPixelShared.h, which includes it in its place; include that
 * header. */

/* The row the finish reads for output row vv: moved by the shake of the whole frame. */
VHS_FUNC float vhs_finish_shaken_v(VHS_UNIFORM_ARGS, float vv) {
  float now = VHS_TIME;
  float shake = VHS_SIN(now * 123.0f) + (vhs_random2(now * 456.0f, 0.0f) - 0.5f) * 0.5f;
  return vv + shake * 0.005f * VHS_FMAX(0.0f, VHS_FIELD(vertical_shake)) *
                  VHS_FIELD(distortion_amount) * VHS_FIELD(all_effects);
}

/* The Classic finish from its five blurs (c at the pixel, b1 to b4 the sharpen taps):
 * sharpen, contrast and brightness, clamped; alpha 1. */
VHS_FUNC VHSFloat4 vhs_finish_combine(VHS_UNIFORM_ARGS, VHSFloat4 c, VHSFloat4 b1, VHSFloat4 b2,
                                      VHSFloat4 b3, VHSFloat4 b4) {
  float s = VHS_FMAX(0.0f, VHS_FIELD(sharpness));
  float contrast_k = VHS_FIELD(contrast);
  float lift = VHS_FIELD(brightness) - 1.0f;
  float r = c.x + (4.0f * c.x - (b1.x + b2.x + b3.x + b4.x)) * s;
  float g = c.y + (4.0f * c.y - (b1.y + b2.y + b3.y + b4.y)) * s;
  float b = c.z + (4.0f * c.z - (b1.z + b2.z + b3.z + b4.z)) * s;
  return VHS_F4(satf((r - 0.5f) * contrast_k + 0.5f + lift),
                satf((g - 0.5f) * contrast_k + 0.5f + lift),
                satf((b - 0.5f) * contrast_k + 0.5f + lift), 1.0f);
}

/* The Classic finish of one pixel from stage 1: a shake of the whole frame, five spiral
 * blurs (centre and four sharpen taps), then vhs_finish_combine. With "Show Raw Signal"
 * it is the raw view instead: stage 1 as it is, unclamped. */
VHS_FUNC VHSFloat4 vhs_finish_pixel(VHS_STAGE1_ARGS, float uu, float vv) {
  if (VHS_FIELD(output_raw_signal)) {
    VHSFloat4 raw = sample_stage1(VHS_STAGE1_PASS, uu, vv);
    raw.w = 1.0f;
    return raw;
  }
  float sv = vhs_finish_shaken_v(VHS_UNIFORM_PASS, vv);
  float strength = VHS_FIELD(blur_radius);
  float o = VHS_FIELD(sharp_radius) * 0.002f;
  VHSFloat4 c = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv, strength);
  VHSFloat4 b1 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu + o, sv, strength);
  VHSFloat4 b2 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu - o, sv, strength);
  VHSFloat4 b3 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv + o, strength);
  VHSFloat4 b4 = vhs_spiral_blur_stage1(VHS_STAGE1_PASS, uu, sv - o, strength);
  return vhs_finish_combine(VHS_UNIFORM_PASS, c, b1, b2, b3, b4);
}
