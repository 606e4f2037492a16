// 16-bit floats of the library's processor form: widened exactly, narrowed with round to
// nearest even (ties to the even neighbour, overflow to infinity, NaN kept quiet).
#pragma once

#include <cstdint>
#include <cstring>

namespace metal_cpu {

inline uint16_t FloatToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const uint32_t a = x & 0x7fffffffu;
  if (a >= 0x7f800000u) {  // infinity, or NaN keeping its top payload bits and quiet
    return static_cast<uint16_t>(sign | 0x7c00u | (a > 0x7f800000u ? 0x200u | ((a >> 13) & 0x3ffu) : 0u));
  }
  if (a >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // 65520 and up
  uint32_t h;
  uint32_t rest;
  uint32_t halfway;
  if (a < 0x38800000u) {  // below the smallest normal half: a multiple of 2^-24
    if (a < 0x33000000u) return static_cast<uint16_t>(sign);
    const uint32_t shift = 126u - (a >> 23);
    const uint32_t m = (a & 0x7fffffu) | 0x800000u;
    h = m >> shift;
    rest = m & ((1u << shift) - 1u);
    halfway = 1u << (shift - 1u);
  } else {
    h = (a - 0x38000000u) >> 13;
    rest = a & 0x1fffu;
    halfway = 0x1000u;
  }
  if (rest > halfway || (rest == halfway && (h & 1u) != 0u)) h++;
  return static_cast<uint16_t>(sign | h);
}

inline float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t e = (h >> 10) & 0x1fu;
  uint32_t m = h & 0x3ffu;
  uint32_t bits;
  if (e == 0) {
    if (m == 0) {
      bits = sign;
    } else {
      e = 113;
      while ((m & 0x400u) == 0) {
        m <<= 1;
        e--;
      }
      bits = sign | (e << 23) | ((m & 0x3ffu) << 13);
    }
  } else if (e == 31) {
    bits = sign | 0x7f800000u | (m << 13);
  } else {
    bits = sign | ((e + 112u) << 23) | (m << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace metal_cpu
