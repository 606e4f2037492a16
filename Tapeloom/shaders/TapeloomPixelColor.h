/* The colour conversions between RGB and the composite signal's YUV.
 * Part of TapeloomPixelShared.h, which includes it in its place; include that header. */

/* BT.601 weights, unclamped both ways. */
VHS_FUNC VHSYUVCL vhs_rgb_to_yuv(VHSFloat4 c) {
  VHSYUVCL o;
  o.y = 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
  o.u = -0.147f * c.x - 0.289f * c.y + 0.436f * c.z;
  o.v = 0.615f * c.x - 0.515f * c.y - 0.100f * c.z;
  o.a = c.w;
  return o;
}

VHS_FUNC VHSFloat4 vhs_yuv_to_rgb(VHSYUVCL c) {
  return VHS_F4(c.y + 1.140f * c.v, c.y - 0.395f * c.u - 0.581f * c.v, c.y + 2.032f * c.u, c.a);
}
