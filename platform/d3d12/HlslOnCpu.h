// The part of HLSL that the plug-in's compute shaders use, as C++, so that the shader
// text compiles here and runs on the processor: vector records, buffer views with the
// platform's out-of-bounds rules (reads give 0, writes are dropped), the resource and
// entry macros of the shader text, and the intrinsics in single precision.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "D3D12StandInShaders.h"

namespace tapeloom_hlsl {

typedef uint32_t uint;

struct float4 {
  float x, y, z, w;
  float4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
};
struct float3 {
  float x, y, z;
  float3() : x(0.0f), y(0.0f), z(0.0f) {}
  float3(float a, float b, float c) : x(a), y(b), z(c) {}
};
struct uint2 {
  uint x, y;
  uint2() : x(0), y(0) {}
  uint2(uint a, uint b) : x(a), y(b) {}
};
struct uint3 {
  uint x, y, z;
};
struct uint4 {
  uint x, y, z, w;
  uint4() : x(0), y(0), z(0), w(0) {}
  uint4(uint a, uint b, uint c, uint d) : x(a), y(b), z(c), w(d) {}
};

// A structured view: element i of the bound range, counted in the view's elements.
template <class T>
class StructuredBuffer {
 public:
  explicit StructuredBuffer(const tapeloom_d3d12::BoundView& v)
      : data_(v.data), count_(v.elements) {}
  T operator[](int i) const {
    T value = T();
    if (i >= 0 && static_cast<uint64_t>(i) < count_) {
      std::memcpy(&value, data_ + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    }
    return value;
  }

 private:
  const uint8_t* data_;
  uint64_t count_;
};

template <class T>
class RWStructuredBuffer {
 public:
  explicit RWStructuredBuffer(const tapeloom_d3d12::BoundView& v)
      : data_(v.data), count_(v.elements) {}
  // The element itself, or a scratch element that nothing reads back.
  T& operator[](int i) {
    if (i >= 0 && static_cast<uint64_t>(i) < count_) {
      return *reinterpret_cast<T*>(data_ + static_cast<size_t>(i) * sizeof(T));
    }
    scratch_ = T();
    return scratch_;
  }

 private:
  uint8_t* data_;
  uint64_t count_;
  T scratch_;
};

// A raw view: byte addresses, four-byte words.
class ByteAddressBuffer {
 public:
  explicit ByteAddressBuffer(const tapeloom_d3d12::BoundView& v)
      : data_(v.data), bytes_(v.elements * 4) {}
  uint Load(uint address) const { return Word(address); }
  uint2 Load2(uint address) const { return uint2(Word(address), Word(address + 4)); }
  uint4 Load4(uint address) const {
    return uint4(Word(address), Word(address + 4), Word(address + 8), Word(address + 12));
  }

 protected:
  uint Word(uint64_t address) const {
    uint value = 0;
    address &= ~static_cast<uint64_t>(3);
    if (address + 4 <= bytes_) std::memcpy(&value, data_ + address, 4);
    return value;
  }
  uint8_t* data_;
  uint64_t bytes_;
};

class RWByteAddressBuffer : public ByteAddressBuffer {
 public:
  using ByteAddressBuffer::ByteAddressBuffer;
  void Store(uint address, uint value) { Put(address, value); }
  void Store2(uint address, uint2 v) {
    Put(address, v.x);
    Put(address + 4, v.y);
  }
  void Store4(uint address, uint4 v) {
    Put(address, v.x);
    Put(address + 4, v.y);
    Put(address + 8, v.z);
    Put(address + 12, v.w);
  }

 private:
  void Put(uint64_t address, uint value) {
    address &= ~static_cast<uint64_t>(3);
    if (address + 4 <= bytes_) std::memcpy(data_ + address, &value, 4);
  }
};

inline float floor(float x) { return std::floor(x); }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float exp(float x) { return std::exp(x); }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float sqrt(float x) { return std::sqrt(x); }
inline float fmod(float x, float y) { return std::fmod(x, y); }
inline float abs(float x) { return std::fabs(x); }
inline int abs(int x) { return x < 0 ? -x : x; }
// HLSL's max and min return the number when one operand is NaN.
inline float max(float a, float b) { return std::fmax(a, b); }
inline float min(float a, float b) { return std::fmin(a, b); }
inline int max(int a, int b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
inline float clamp(float x, float lo, float hi) { return min(max(x, lo), hi); }
inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

inline uint asuint(float f) {
  uint u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float asfloat(uint u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Half precision in the low 16 bits; conversion to half rounds to nearest even.
inline float f16tof32(uint h) {
  const uint sign = (h & 0x8000u) << 16;
  const uint exponent = (h >> 10) & 0x1fu;
  const uint mantissa = h & 0x3ffu;
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  if (exponent == 31) return asfloat(sign | 0x7f800000u | (mantissa << 13));
  return asfloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
}
inline uint f32tof16(float f) {
  const uint bits = asuint(f);
  const uint sign = (bits >> 16) & 0x8000u;
  const uint magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) {  // infinity or NaN
    return sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u);
  }
  if (magnitude >= 0x477ff000u) return sign | 0x7c00u;  // rounds beyond the largest half
  if (magnitude < 0x38800000u) {                        // below the smallest normal half
    const uint shift = 126u - (magnitude >> 23);
    if (shift > 24) return sign;
    const uint m = (magnitude & 0x7fffffu) | 0x800000u;
    const uint kept = m >> shift;
    const uint rest = m & ((1u << shift) - 1u);
    const uint half = 1u << (shift - 1);
    return sign | (kept + ((rest > half || (rest == half && (kept & 1u))) ? 1u : 0u));
  }
  const uint rebased = magnitude - 0x38000000u;
  const uint kept = rebased >> 13;
  const uint rest = rebased & 0x1fffu;
  return sign | (kept + ((rest > 0x1000u || (rest == 0x1000u && (kept & 1u))) ? 1u : 0u));
}

}  // namespace tapeloom_hlsl

// The shader text's bindings, as members of the program object (tools/D3D12ShaderProgram.cpp).
#define TL_SRV(type, name, slot) type name{tl_bindings.srv[slot]};
#define TL_UAV(type, name, slot) type name{tl_bindings.uav[slot]};
#define TL_CBUFFER_BEGIN(name, slot)
#define TL_CBUFFER_END
#define TL_ENTRY(name) void name(uint3 tl_id)
#define precise
