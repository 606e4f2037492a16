/* The math of the pixel functions where a backend's library won't do: the processor's
 * floor, fmod, pow, exp, sine and cosine, and those of OpenCL on a processor, written out
 * so that loops over pixels run them as vector code; then the clamps and steps every pixel
 * function uses. Part of TapeloomPixelShared.h, which includes it in its place; include
 * that header. */

#if !(defined(TAPELOOM_GRADE_HLSL) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_GRADE_OPENCL))
/* 2^f for |f| <= 1/2 in single precision, from its series (truncation below 6e-9): the
 * written-out exponentials of the processor and of OpenCL on a processor take it. */
static inline __attribute__((always_inline)) float vhs_exp2_fraction(float f) {
  float p = 1.5252734e-05f;
  p = p * f + 1.5403530e-04f;
  p = p * f + 1.3333558e-03f;
  p = p * f + 9.6181291e-03f;
  p = p * f + 5.5504109e-02f;
  p = p * f + 2.4022651e-01f;
  p = p * f + 6.9314718e-01f;
  p = p * f + 1.0f;
  return p;
}
#endif

#ifndef VHS_GPU_MATH
/* fmax and fmin as the library defines them (a NaN loses to a number), written out so
 * they compile to plain compares instead of library calls. */
VHS_PROCESSOR_INLINE float vhs_processor_fmax(float a, float b) { return (a > b || b != b) ? a : b; }
VHS_PROCESSOR_INLINE float vhs_processor_fmin(float a, float b) { return (a < b || b != b) ? a : b; }

/* floorf, exactly (signed zeros, infinities and NaN included), in plain arithmetic and
 * bit operations without a branch or a select, so that the lanes of a vector take it and
 * a compiler can move it out of a loop when x is the same for every lane: below 2^23,
 * adding and subtracting 2^23 (with x's sign) rounds x to a whole number, one less when
 * that rounded up, with x's sign; from 2^23 on every float is whole, and NaN stays NaN. */
VHS_PROCESSOR_INLINE float vhs_processor_floor(float x) {
#ifdef __SSE4_1__
  /* One rounding instruction where the target has it (its vector form included). */
  return __builtin_floorf(x);
#else
  const float m = __builtin_copysignf(8388608.0f, x);
  const float r = (x + m) - m;
  const float f = __builtin_copysignf(r - (float)(int)(r > x), x);
  int fb;
  int xb;
  memcpy(&fb, &f, sizeof fb);
  memcpy(&xb, &x, sizeof xb);
  const int keep_x = -(int)!(__builtin_fabsf(x) < 8388608.0f);
  const int bits = (fb & ~keep_x) | (xb & keep_x);
  float out;
  memcpy(&out, &bits, sizeof out);
  return out;
#endif
}

/* pow, exp, sine and cosine written out without calls or table lookups, so that a loop over
 * pixels runs them several lanes at a time. exp works in double with one rounding at the
 * end (correctly rounded nearly always). pow, sine and cosine work in single precision
 * (8 lanes where double has 4) but for the steps that must be exact, the argument
 * reductions, which stay in double; they come within a few units in the last place of
 * the library's functions. */
VHS_PROCESSOR_INLINE float vhs_processor_bits_to_float(int bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}
VHS_PROCESSOR_INLINE int vhs_processor_float_to_bits(float f) {
  int bits;
  memcpy(&bits, &f, sizeof bits);
  return bits;
}

/* fmodf, exactly: for a power-of-two y of at least 1 (every divisor of the pixel
 * functions: a constant the compiler sees, so the test folds away), x less y times its
 * whole quotient towards zero, where each step is exact (the quotient can't overflow),
 * with x's sign on a zero; the library otherwise. */
VHS_PROCESSOR_INLINE float vhs_processor_fmod(float x, float y) {
  const int yb = vhs_processor_float_to_bits(y);
  const int exponent = (yb >> 23) & 255;
  if ((yb & 0x007fffff) == 0 && exponent >= 127 && exponent < 255) {
    const float q = x / y;
    const float whole = __builtin_copysignf(vhs_processor_floor(__builtin_fabsf(q)), q);
    return __builtin_copysignf(x - whole * y, x);
  }
  return fmodf(x, y);
}

/* Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to a whole number. */
#define VHS_PROCESSOR_ROUNDER 6755399441055744.0

/* 2^t rounded to float, for t in [-200, 200]: t = k + f with k whole and |f| <= 1/2, 2^f
 * from its series (relative error below 3e-13), then 2^k applied in two exact float
 * steps. */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_to_float(double t) {
  const double k = (t + VHS_PROCESSOR_ROUNDER) - VHS_PROCESSOR_ROUNDER;
  const double f = t - k;
  double p = 7.054911620801123e-09;
  p = p * f + 1.01780860092397e-07;
  p = p * f + 1.321548679014431e-06;
  p = p * f + 1.5252733804059841e-05;
  p = p * f + 0.0001540353039338161;
  p = p * f + 0.0013333558146428443;
  p = p * f + 0.009618129107628477;
  p = p * f + 0.05550410866482158;
  p = p * f + 0.24022650695910072;
  p = p * f + 0.6931471805599453;
  p = p * f + 1.0;
  const int ki = (int)k;
  const int k1 = ki / 2;
  const int k2 = ki - k1;
  return ((float)p * vhs_processor_bits_to_float((k1 + 127) << 23)) *
         vhs_processor_bits_to_float((k2 + 127) << 23);
}

/* 2^t for t in double, held inside the range where a float result is 0 or infinite
 * anyway; NaN gives -200 (callers return NaN for NaN inputs themselves). */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_clamped(double t) {
  return vhs_processor_exp2_to_float(t > -200.0 ? (t < 200.0 ? t : 200.0) : -200.0);
}

/* 2^(k + f) in single precision for whole k in [-200, 200] and |f| <= 1/2: 2^f from its
 * series (truncation below 6e-9), then 2^k applied in two exact float steps. */
VHS_PROCESSOR_INLINE float vhs_processor_exp2_split(float k, float f) {
  const float p = vhs_exp2_fraction(f);
  const int ki = (int)k;
  const int k1 = ki / 2;
  const int k2 = ki - k1;
  return (p * vhs_processor_bits_to_float((k1 + 127) << 23)) *
         vhs_processor_bits_to_float((k2 + 127) << 23);
}

/* log2 of a positive finite float as its exponent e (returned through *e) and the log2 of
 * its mantissa in [sqrt(1/2), sqrt(2)), in single precision (error below 2e-8 absolute),
 * for a caller that adds the two in double. */
VHS_PROCESSOR_INLINE float vhs_processor_log2_mantissa(float x, int* e_out) {
  const int tiny = x < 1.17549435e-38f;
  const float xs = tiny ? x * 8388608.0f : x;
  const int bits = vhs_processor_float_to_bits(xs);
  int e = ((bits >> 23) & 255) - (tiny ? 150 : 127);
  float m = vhs_processor_bits_to_float((bits & 0x007fffff) | 0x3f800000);
  const int high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  *e_out = high ? e + 1 : e;
  /* ln m = 2 atanh(s), |s| <= 0.1716; the series' remainder is below 3e-9 relative. */
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float q = 1.0f / 9.0f;
  q = q * s2 + 1.0f / 7.0f;
  q = q * s2 + 0.2f;
  q = q * s2 + 1.0f / 3.0f;
  const float two_s = 2.0f * s;
  return (two_s + two_s * (s2 * q)) * 1.44269504f;
}

/* A float rounded to the nearest whole number (ties to even), for |x| below 2^22. */
#define VHS_PROCESSOR_ROUNDER_F 12582912.0f

/* x^y for x >= 0 (every base the pixel functions raise is) and y > 0: 0 at 0, infinity at
 * infinity, NaN for NaN and for negative bases. All in single precision: y log2 x is
 * y e + y log2 m for x's exponent e and mantissa m; y is split into a 12-bit head and its
 * tail, whose products with e (at most 9 bits) are exact, so the whole part of the product
 * comes out exactly and only y log2 m is rounded. */
VHS_PROCESSOR_INLINE float vhs_processor_pow(float x, float y) {
  int e;
  const float log2_m = vhs_processor_log2_mantissa(x, &e);
  const float y_head = vhs_processor_bits_to_float(vhs_processor_float_to_bits(y) & ~0xfff);
  const float y_tail = y - y_head;
  const float head = y_head * (float)e;
  const float k_head = (head + VHS_PROCESSOR_ROUNDER_F) - VHS_PROCESSOR_ROUNDER_F;
  /* head - k_head is exact; the rest is below 1 + |y| / 2 in size. */
  float f = (head - k_head) + (y_tail * (float)e + y * log2_m);
  const float k_rest = (f + VHS_PROCESSOR_ROUNDER_F) - VHS_PROCESSOR_ROUNDER_F;
  f = f - k_rest;
  float k = k_head + k_rest;
  /* Beyond +-200 the float result is 0 or infinite whatever the fraction. */
  const int far = !(k > -200.0f && k < 200.0f);
  k = far ? (k > 0.0f ? 200.0f : -200.0f) : k;
  f = far ? 0.0f : f;
  const float r = vhs_processor_exp2_split(k, f);
  if (x > 0.0f) return x < __builtin_inff() ? r : x;
  return x == 0.0f ? 0.0f : __builtin_nanf("");
}

VHS_PROCESSOR_INLINE float vhs_processor_exp(float x) {
  const float r = vhs_processor_exp2_clamped((double)x * 1.4426950408889634);
  return x == x ? r : x;
}

/* x less its nearest whole number k of quarter turns (k's low bits in *quarter), exact
 * to about 1e-16 for |x| below 5e7: pi/2 is split into two 28-bit parts, whose products
 * with such k are exact, and a third. */
VHS_PROCESSOR_INLINE double vhs_processor_quarter_turns(float x, int* quarter) {
  const double xd = (double)x;
  const double k = (xd * 0.6366197723675814 + VHS_PROCESSOR_ROUNDER) - VHS_PROCESSOR_ROUNDER;
  *quarter = (int)k & 3;
  return ((xd - k * 1.570796325802803) - k * 9.920935739593517e-10) - k * 5.721188726109832e-18;
}
/* Their series on |r| <= pi/4 in single precision (remainders below 2e-9). */
VHS_PROCESSOR_INLINE float vhs_processor_sin_poly(float r) {
  const float r2 = r * r;
  float p = 2.7557319e-06f;
  p = -p * r2 + 1.9841270e-04f;
  p = -p * r2 + 8.3333333e-03f;
  p = -p * r2 + 1.6666667e-01f;
  return r - r * r2 * p;
}
VHS_PROCESSOR_INLINE float vhs_processor_cos_poly(float r) {
  const float r2 = r * r;
  float p = 2.7557319e-07f;
  p = -p * r2 + 2.4801587e-05f;
  p = -p * r2 + 1.3888889e-03f;
  p = -p * r2 + 4.1666667e-02f;
  p = -p * r2 + 0.5f;
  return 1.0f - r2 * p;
}
/* Sine and cosine for |x| below 2^30; beyond (where a float's spacing exceeds 64 radians
 * and the phase means nothing), and for infinities and NaN, they give NaN. */
#define VHS_PROCESSOR_TURN_LIMIT 1073741824.0f
VHS_PROCESSOR_INLINE float vhs_processor_sin(float x) {
  const float xc = fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? x : 0.0f;
  int q;
  const float r = (float)vhs_processor_quarter_turns(xc, &q);
  const float s = vhs_processor_sin_poly(r);
  const float c = vhs_processor_cos_poly(r);
  const float v = (q & 1) ? c : s;
  const float f = (q & 2) ? -v : v;
  return fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? f : __builtin_nanf("");
}
VHS_PROCESSOR_INLINE float vhs_processor_cos(float x) {
  const float xc = fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? x : 0.0f;
  int q;
  const float r = (float)vhs_processor_quarter_turns(xc, &q);
  const float s = vhs_processor_sin_poly(r);
  const float c = vhs_processor_cos_poly(r);
  const float v = (q & 1) ? s : c;
  const float f = ((q + 1) & 2) ? -v : v;
  return fabsf(x) < VHS_PROCESSOR_TURN_LIMIT ? f : __builtin_nanf("");
}

/* cos and sin of tap i's golden angle i * 2.39996, computed once with the same single
 * precision functions a direct evaluation uses. */
#define VHS_GOLDEN_TAPS 64
struct VHSGoldenAngles {
  float cos_sin[VHS_GOLDEN_TAPS * 2];
};
VHS_PROCESSOR_INLINE VHSGoldenAngles vhs_processor_make_golden_angles() {
  VHSGoldenAngles g;
  for (int i = 0; i < VHS_GOLDEN_TAPS; i++) {
    g.cos_sin[2 * i] = cosf((float)i * 2.39996f);
    g.cos_sin[2 * i + 1] = sinf((float)i * 2.39996f);
  }
  return g;
}
VHS_PROCESSOR_INLINE const float* vhs_processor_golden_angles() {
  static const VHSGoldenAngles g = vhs_processor_make_golden_angles();
  return g.cos_sin;
}
#endif

#if defined(TAPELOOM_GRADE_OPENCL) && !defined(__METAL_VERSION__) && !defined(TAPELOOM_WINDOWS_MATH)
/* OpenCL on a processor (the macOS text; the Windows text keeps the plain forms) calls
 * its math library out of line for floor, pow, exp, sine and cosine, and its library
 * forms come as calls or packed two-wide code that keep a loop around them from running
 * as vector code; its accurate sine and cosine cost about as much as the rest of a decode
 * tap together. So the math here is written out, without calls, tables or branches (and
 * inlined, as the bindings inline every pixel function). Floor is exact. Pow takes the
 * exp2(y * log2(x)) form that the program's relaxed-math build permits (every base here
 * is at least 0 and every exponent above 0), as do the exponentials (every argument here is at most 0, so the results stay
 * in [0, 1]); both to about a float's last bit. Sine and cosine reduce their argument by
 * 2 pi first, in three fused steps with 2 pi split into three floats: exact to well below
 * a float's last bit for arguments up to the colour carrier's hundreds of thousands of
 * radians, where one bit of phase is a visible change of colour; their series then only
 * ever see [-pi/4, pi/4]. The golden-angle taps read the processor's table. */
/* Floor and round-to-nearest-even: where the compiler has them built in they are one
 * rounding instruction each, of a vector too, and not the library's calls (its rint also
 * branches, which its vectoriser then evaluates on both sides); elsewhere floor is written
 * out, exactly. */
#if defined(__has_builtin)
#if __has_builtin(__builtin_floorf) && __has_builtin(__builtin_rintf)
#define VHS_CL_BUILTIN_ROUNDING 1
#endif
#endif
VHS_CL_INLINE float vhs_cl_floor(float x) {
#if defined(VHS_CL_BUILTIN_ROUNDING)
  return __builtin_floorf(x);
#else
  if (x > -8388608.0f && x < 8388608.0f) {
    float t = (float)(int)x;
    return t > x ? t - 1.0f : t;
  }
  return x; /* from 2^23 on every float is whole; NaN stays NaN */
#endif
}
VHS_CL_INLINE float vhs_cl_rint(float x) {
#if defined(VHS_CL_BUILTIN_ROUNDING)
  return __builtin_rintf(x);
#else
  return rint(x);
#endif
}
/* log2 of a positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), and log2 m =
 * 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1), |s| <= 0.1716, from its series. */
VHS_CL_INLINE float vhs_cl_log2(float x) {
  const int bits = as_int(x);
  const int high = (bits & 0x007fffff) > 0x003504f3; /* m above sqrt(2) before halving */
  const float m = as_float((bits & 0x007fffff) | (high ? 0x3f000000 : 0x3f800000));
  const float e = (float)(((bits >> 23) & 255) - 127 + high);
  const float s = (m - 1.0f) / (m + 1.0f);
  const float s2 = s * s;
  float q = 0.1111111111f;
  q = q * s2 + 0.1428571429f;
  q = q * s2 + 0.2f;
  q = q * s2 + 0.3333333333f;
  q = q * s2 + 1.0f;
  return e + s * q * 2.8853900818f;
}
/* 2^t for t >= -126 (below, 2^-126), t = k + f with k whole and |f| <= 1/2, 2^f from its
 * series, 2^k put into the exponent. */
VHS_CL_INLINE float vhs_cl_exp2(float t) {
  const float tc = t > -126.0f ? (t < 127.0f ? t : 127.0f) : -126.0f;
  const float k = vhs_cl_rint(tc);
  return vhs_exp2_fraction(tc - k) * as_float(((int)k + 127) << 23);
}
/* Written out rather than native_exp2 and native_log2: the library's forms come as
 * packed calls that keep a loop around them from running as vector code. */
VHS_CL_INLINE float vhs_cl_pow(float x, float y) {
  return x > 0.0f ? vhs_cl_exp2(y * vhs_cl_log2(x)) : 0.0f;
}
/* x less the nearest whole multiple of 2 pi. */
VHS_CL_INLINE float vhs_cl_reduce_turn(float x) {
  const float k = vhs_cl_rint(x * 0.159154943091895336f);
  float r = fma(-k, 6.28318548202514648f, x);
  r = fma(-k, -1.74845553146951720e-07f, r);
  return fma(-k, -6.86049799777153122e-15f, r);
}
/* Sine (odd 0) or cosine (odd 1) of r in [-pi, pi]: r less its nearest whole number k of
 * quarter turns (pi/2 in two parts), then the series of sine or cosine on [-pi/4, pi/4],
 * chosen and signed by k. */
VHS_CL_INLINE float vhs_cl_sin_cos(float r, int odd) {
  const float k = vhs_cl_rint(r * 0.636619772f);
  const float t = fma(-k, -4.37113883e-08f, fma(-k, 1.57079637f, r));
  const float t2 = t * t;
  float sp = 2.75573137e-06f;
  sp = sp * t2 - 1.98412701e-04f;
  sp = sp * t2 + 8.33333377e-03f;
  sp = sp * t2 - 1.66666672e-01f;
  const float sv = fma(t * t2, sp, t);
  float cp = 2.48015876e-05f;
  cp = cp * t2 - 1.38888892e-03f;
  cp = cp * t2 + 4.16666679e-02f;
  cp = cp * t2 - 0.5f;
  const float cv = fma(t2, cp, 1.0f);
  const int q = (int)k + odd;
  const float v = (q & 1) ? cv : sv;
  return (q & 2) ? -v : v;
}
/* Written out rather than native_sin and native_cos, which are calls that keep a loop
 * around them from running as vector code. */
VHS_CL_INLINE float vhs_cl_sin(float x) { return vhs_cl_sin_cos(vhs_cl_reduce_turn(x), 0); }
VHS_CL_INLINE float vhs_cl_cos(float x) { return vhs_cl_sin_cos(vhs_cl_reduce_turn(x), 1); }
#undef VHS_FLOOR
#define VHS_FLOOR(x) vhs_cl_floor(x)
#undef VHS_POW
#define VHS_POW(x, y) vhs_cl_pow((x), (y))
#undef VHS_EXP
#define VHS_EXP(x) vhs_cl_exp2((x) * 1.44269504f)
#undef VHS_SIN
#define VHS_SIN(x) vhs_cl_sin(x)
#undef VHS_COS
#define VHS_COS(x) vhs_cl_cos(x)
#undef VHS_GOLDEN_COS
#undef VHS_GOLDEN_SIN
/* Cosine and sine of the first 64 tap angles, as the processor's table holds them. */
__constant float vhs_cl_golden[128] = {
    1.0f, 0.0f, -0.737366736f, 0.675492644f, 0.0874193683f, -0.996171594f,
    0.608446479f, 0.793594956f, -0.9847157f, -0.174169391f, 0.843746483f, -0.536741912f,
    -0.259585828f, 0.965720057f, -0.460926414f, -0.887438357f, 0.939330041f, 0.343014657f,
    -0.924334407f, 0.381583363f, 0.423816264f, -0.905748188f, 0.299316883f, 0.954153776f,
    -0.865230381f, -0.501374483f, 0.976666749f, -0.214760378f, -0.575093687f, 0.818087578f,
    -0.128557652f, -0.99170202f, 0.764681876f, 0.644407988f, -0.999143779f, 0.0413724631f,
    0.708788276f, -0.705421269f, -0.0461294949f, 0.998935461f, -0.640759587f, -0.767741621f,
    0.991078138f, 0.133282036f, -0.820818841f, 0.571188629f, 0.219410285f, -0.975632668f,
    0.497247279f, 0.867608845f, -0.952717125f, -0.303858578f, 0.907755971f, -0.419498652f,
    -0.385980338f, 0.922506988f, -0.338534504f, -0.94095397f, 0.885233581f, 0.46514678f,
    -0.966945887f, 0.254981756f, 0.540751755f, -0.841182232f, 0.169476733f, 0.985534191f,
    -0.790685534f, -0.612222493f, 0.996576667f, -0.0826740786f, -0.678999186f, 0.734139025f,
    0.00476157852f, -0.999988675f, 0.6719715f, 0.740577042f, -0.995744169f, -0.0921607837f,
    0.79648453f, -0.604658902f, -0.178854346f, 0.983875573f, -0.532716632f, -0.846293688f,
    0.964471817f, 0.264185846f, -0.889623046f, 0.456695586f, 0.347487062f, -0.937684774f,
    0.377177745f, 0.926140904f, -0.903718233f, -0.428127676f, 0.955567598f, -0.294772029f,
    -0.505490303f, 0.862832308f, -0.210101873f, -0.977679491f, 0.815339923f, 0.578982532f,
    -0.992303431f, 0.123830341f, 0.648041785f, -0.761604786f, 0.0366106816f, 0.999329627f,
    -0.702038348f, -0.71213913f, 0.998704314f, 0.0508892946f, -0.770788789f, 0.637090743f,
    0.138007179f, -0.990431249f, 0.567276895f, 0.823527098f, -0.97457689f, -0.224053353f,
    0.869968593f, -0.49310714f, -0.308398843f, 0.951257169f, -0.415175021f, -0.90974158f,
    0.920658648f, 0.390368551f
};
/* Every spiral of this program stops at 64 taps (the tap caps); the mask keeps a read
 * inside the table whatever the record says. */
#define VHS_GOLDEN_COS(i) (vhs_cl_golden[2 * ((i) & 63)])
#define VHS_GOLDEN_SIN(i) (vhs_cl_golden[2 * ((i) & 63) + 1])
#endif

/* x clamped to [0, 1]; NaN gives 0. */
VHS_FUNC float satf(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

VHS_FUNC VHSFloat4 sat4(VHSFloat4 p) { return VHS_F4(satf(p.x), satf(p.y), satf(p.z), satf(p.w)); }

/* Hermite step; edges closer than 0.00001 make a plain step at edge0. */
VHS_FUNC float vhs_smoothstep(float edge0, float edge1, float x) {
  float denom = edge1 - edge0;
  if (VHS_ABS(denom) < 0.00001f) return x < edge0 ? 0.0f : 1.0f;
  float t = satf((x - edge0) / denom);
  return t * t * (3.0f - 2.0f * t);
}
