// The tap caps that bound the per-pixel work of the encode and decode passes. One rule
// serves the processor passes and the GPU uniform record, so every road takes the
// same number of taps.
#pragma once

#include <cstdint>

// 32 taps below a render scale of 0.999 (compared in single precision), else 64.
// A NaN scale gives 64.
inline int32_t EncodeTapCap(float render_scale_avg) {
  return render_scale_avg < 0.999f ? 32 : 64;
}

// The decode history length: `samples` limited to 1..cap, where the cap follows the
// larger of the blur and ghosting amounts and the render scale and quality.
inline int32_t DecodeTapCap(int32_t samples, float signal_blur, float echo,
                            float render_scale_avg, bool high_quality) {
  float m = signal_blur > echo ? signal_blur : echo;
  if (!(m > 0.0f)) m = 0.0f;  // NaN and negatives count as 0
  if (m > 1.0f) m = 1.0f;
  int32_t cap;
  if (render_scale_avg < 0.999f) {
    cap = static_cast<int32_t>(m * 8.0f + 0.5f) + 32;
  } else if (m < 0.1f) {
    cap = 24;
  } else if (m < 0.25f) {
    cap = 40;
  } else {
    cap = high_quality ? 80 : 64;
  }
  int32_t n = samples > 1 ? samples : 1;
  if (n > cap) n = cap;
  if (n > 120) n = 120;
  return n;
}
