/* Hash noise, value noise and its fractal sums, and the analog noise of the tape.
 * Part of TapeloomPixelShared.h, which includes it in its place; include that header. */

/* Hash noise of two inputs, in [0, 1). The third lane repeats the first. */
VHS_FUNC float vhs_random2(float x, float y) {
  float px = x * 0.1031f;
  float py = y * 0.1031f;
  float fx = px - VHS_FLOOR(px);
  float fy = py - VHS_FLOOR(py);
  float fz = fx;
  float d = fx * (fy + 33.33f) + fy * (fz + 33.33f) + fz * (fx + 33.33f);
  fx += d;
  fy += d;
  fz += d;
  float s = (fx + fy) * fz;
  return s - VHS_FLOOR(s);
}

/* Hash noise of three inputs, in [0, 1). The middle term squares fy on purpose. */
VHS_FUNC float vhs_random3(float x, float y, float z) {
  float px = x * 0.1031f;
  float py = y * 0.1031f;
  float pz = z * 0.1031f;
  float fx = px - VHS_FLOOR(px);
  float fy = py - VHS_FLOOR(py);
  float fz = pz - VHS_FLOOR(pz);
  float d = fx * (fz + 31.32f) + fy * (fy + 31.32f) + fz * (fx + 31.32f);
  fx += d;
  fy += d;
  fz += d;
  float s = (fx + fy) * fz;
  return s - VHS_FLOOR(s);
}

/* Trilinear value noise over the integer lattice, smoothed per axis; x, then y, then z. */
VHS_FUNC float vhs_value_noise3d(float x, float y, float z) {
  float ix = VHS_FLOOR(x);
  float iy = VHS_FLOOR(y);
  float iz = VHS_FLOOR(z);
  float fx = x - ix;
  float fy = y - iy;
  float fz = z - iz;
  float ux = fx * fx * (3.0f - 2.0f * fx);
  float uy = fy * fy * (3.0f - 2.0f * fy);
  float uz = fz * fz * (3.0f - 2.0f * fz);
  float c000 = vhs_random3(ix, iy, iz);
  float c100 = vhs_random3(ix + 1.0f, iy, iz);
  float c010 = vhs_random3(ix, iy + 1.0f, iz);
  float c110 = vhs_random3(ix + 1.0f, iy + 1.0f, iz);
  float c001 = vhs_random3(ix, iy, iz + 1.0f);
  float c101 = vhs_random3(ix + 1.0f, iy, iz + 1.0f);
  float c011 = vhs_random3(ix, iy + 1.0f, iz + 1.0f);
  float c111 = vhs_random3(ix + 1.0f, iy + 1.0f, iz + 1.0f);
  float x00 = VHS_MIX(c000, c100, ux);
  float x10 = VHS_MIX(c010, c110, ux);
  float x01 = VHS_MIX(c001, c101, ux);
  float x11 = VHS_MIX(c011, c111, ux);
  float y0 = VHS_MIX(x00, x10, uy);
  float y1 = VHS_MIX(x01, x11, uy);
  return VHS_MIX(y0, y1, uz);
}

/* Fractal sum of up to 8 octaves; the third coordinate is never scaled. */
VHS_FUNC float vhs_fbm(float x, float y, float t, int octaves, float lacunarity, float gain) {
  int n = octaves < 8 ? octaves : 8;
  float value = 0.0f;
  float amp = 0.5f;
  float freq = 1.0f;
  VHS_UNROLL_OCTAVES
  for (int i = 0; i < n; i++) {
    value += amp * vhs_value_noise3d(x * freq, y * freq, t);
    freq *= lacunarity;
    amp *= gain;
  }
  return value;
}

/* Luma hiss (y) and the two colour blotch fields (u, v), each in [-1, 1); a = 0. */
VHS_FUNC VHSYUVCL vhs_analog_noise(float x, float y, float t, float hiss_scale,
                                   float splotch_scale) {
  VHSYUVCL n;
  float tt = t * 350.0f;
  n.y = vhs_fbm(x * 220.0f * hiss_scale, y * 220.0f * hiss_scale, tt, 5, 2.0f, 0.5f) * 2.0f - 1.0f;
  n.u = vhs_fbm(x * 20.0f * splotch_scale + 50.0f, y * 20.0f * splotch_scale + 50.0f, tt, 3, 1.8f,
                0.6f) * 2.0f - 1.0f;
  n.v = vhs_fbm(x * 20.0f * splotch_scale - 50.0f, y * 20.0f * splotch_scale - 50.0f, tt, 3, 1.8f,
                0.6f) * 2.0f - 1.0f;
  n.a = 0.0f;
  return n;
}
