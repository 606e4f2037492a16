/* The encode of one pixel into the composite signal (stage 0), with the Random Variation
 * band and the subcarrier that the decode reads too. Part of TapeloomPixelShared.h, which
 * includes it in its place; include that header. */

/* The Random Variation band over the frame height: at least mod_mask_base, above 1 when
 * mod_strength exceeds 0.2. */
VHS_FUNC float vhs_modulation_mask(VHS_UNIFORM_ARGS, float vv) {
  float raw_band = vhs_fbm(0.0f, vv * 10.0f * VHS_FIELD(mod_scale),
                           VHS_TIME * 5.5f * VHS_FIELD(mod_speed), 4, 2.0f, 0.5f);
  float shaped = satf((raw_band - 0.5f) * VHS_FIELD(mod_mask_contrast) * 10.0f + 0.5f +
                      VHS_FIELD(mod_mask_offset));
  float blend = satf(VHS_FIELD(mod_strength) * 5.0f);
  float overdrive = VHS_FMAX(1.0f, VHS_FIELD(mod_strength) * 5.0f);
  return VHS_FMAX(VHS_MIX(1.0f, shaped, blend) * overdrive, VHS_FIELD(mod_mask_base));
}

/* The encode's blur strengths: the softer colour blur, and the glow's per channel with
 * the glow's sample budget. */
VHS_FUNC float vhs_encode_chroma_strength(VHS_UNIFORM_ARGS) {
  return VHS_FMAX(VHS_FIELD(all_effects) * VHS_FIELD(chroma_smear), 0.005f);
}
VHS_FUNC VHSFloat3 vhs_encode_glow_strengths(VHS_UNIFORM_ARGS) {
  float glow = VHS_FIELD(bloom_radius);
  float all = VHS_FIELD(all_effects);
  return VHS_F3(glow * VHS_FIELD(bias_red) * all * 10.0f, glow * VHS_FIELD(bias_green) * all * 10.0f,
                glow * VHS_FIELD(bias_blue) * all * 10.0f);
}
VHS_FUNC float vhs_encode_glow_budget(VHS_UNIFORM_ARGS) { return satf(VHS_FIELD(bloom_mix) * 4.0f); }

/* The colour subcarrier's cycles a line: the control's, held below a share of the width
 * (a smaller one with the stripe filter). */
VHS_FUNC float vhs_subcarrier(VHS_UNIFORM_ARGS) {
  float limit = VHS_WIDTH * (VHS_FIELD(reduce_stripes) ? 0.24f : 0.87f);
  return VHS_FIELD(subcarrier_freq) < limit ? VHS_FIELD(subcarrier_freq) : limit;
}

/* The composite signal of one pixel from its luma blur (sharp_base), its colour blur
 * (mushy_base) and its glow (halation, used when the glow runs): tape colour noise, the
 * colour differences modulated onto the subcarrier, clamped to [-0.1, 1.2]. */
VHS_FUNC float vhs_encode_signal(VHS_UNIFORM_ARGS, float uu, float vv, VHSFloat4 sharp_base,
                                 VHSFloat4 mushy_base, VHSFloat3 halation) {
  float all = VHS_FIELD(all_effects);
  VHSYUVCL mix_yuv = vhs_rgb_to_yuv(mushy_base);
  mix_yuv.y = vhs_rgb_to_yuv(sharp_base).y;
  mix_yuv.a = 1.0f;
  VHSFloat4 colour = vhs_yuv_to_rgb(mix_yuv);

  float bloom = VHS_FIELD(bloom_mix);
  if (bloom > VHS_GLOW_THRESHOLD) {
    colour.x = colour.x + (halation.x - colour.x) * bloom;
    colour.y = colour.y + (halation.y - colour.y) * bloom;
    colour.z = colour.z + (halation.z - colour.z) * bloom;
  }

  float inv_gamma = 1.0f / 1.4f;
  colour.x = VHS_POW(VHS_FMAX(colour.x, 0.0f), inv_gamma);
  colour.y = VHS_POW(VHS_FMAX(colour.y, 0.0f), inv_gamma);
  colour.z = VHS_POW(VHS_FMAX(colour.z, 0.0f), inv_gamma);
  VHSYUVCL yuv = vhs_rgb_to_yuv(colour);

  float grain = vhs_random3(uu * VHS_WIDTH * 0.8f, vv * VHS_HEIGHT * 0.8f, VHS_TIME * 60.0f);
  yuv.y += (grain - 0.5f) * (-VHS_FMAX(VHS_FIELD(tape_color_noise), 0.0f)) *
           VHS_FIELD(noise_amount) * all;

  float subcarrier = vhs_subcarrier(VHS_UNIFORM_PASS);
  float scanline_index = VHS_FLOOR(vv * VHS_FIELD(scanlines));
  float tape_t = scanline_index + uu;
  float line_offset = VHS_FMOD(scanline_index, 2.0f) * VHS_PI;
  float phase = tape_t * subcarrier * 6.2831853f + VHS_TIME * 15.0f + line_offset * 0.01f;
  float chroma_wave = yuv.u * VHS_SIN(phase) + yuv.v * VHS_COS(phase);
  return VHS_CLAMP(yuv.y + chroma_wave * 1.15f * VHS_FIELD(saturation), -0.1f, 1.2f);
}

/* The composite signal of one pixel: a luma blur, a softer colour blur and optional glow
 * of the source, then vhs_encode_signal. Raw-signal input passes the source red through
 * unclamped. */
VHS_FUNC float vhs_encode_pixel(VHS_SRC_ARGS, float uu, float vv) {
  if (VHS_FIELD(input_raw_signal)) return sample_src(VHS_SRC_PASS, uu, vv).x;
  VHSFloat4 sharp_base = vhs_spiral_blur_src(
      VHS_SRC_PASS, uu, vv, VHS_FIELD(base_blur) * VHS_FIELD(all_effects), 0.0f, 1.4f);
  VHSFloat4 mushy_base = vhs_spiral_blur_src(
      VHS_SRC_PASS, uu, vv, vhs_encode_chroma_strength(VHS_UNIFORM_PASS), 0.0f, 1.4f);
  VHSFloat3 halation = VHS_F3(0.0f, 0.0f, 0.0f);
  if (VHS_FIELD(bloom_mix) > VHS_GLOW_THRESHOLD) {
    halation = vhs_spiral_blur_rgb_channels(VHS_SRC_PASS, uu, vv,
                                            vhs_encode_glow_strengths(VHS_UNIFORM_PASS), 0.1f,
                                            1.4f, vhs_encode_glow_budget(VHS_UNIFORM_PASS));
  }
  return vhs_encode_signal(VHS_UNIFORM_PASS, uu, vv, sharp_base, mushy_base, halation);
}
