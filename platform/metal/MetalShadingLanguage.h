// The part of the Metal Shading Language that the plug-in's library source uses, in C++,
// so that the same source compiles here into the stand-in's library file. Vectors are
// plain records; math is single precision with the processor passes' definitions; halves
// round to nearest even. Every buffer, bytes and texture access is checked against what
// the dispatch bound: a missing binding or an access outside it is a fault that fails the
// command buffer instead of touching memory.
//
// A kernel's parameters take their binding through default arguments (TAPELOOM_BYTES,
// TAPELOOM_BUFFER, TAPELOOM_TEXTURE, TAPELOOM_THREAD_POSITION), which the real compiler
// reads as attributes; TAPELOOM_FUNCTION registers a kernel in the library's table.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "MetalHalf.h"
#include "MetalStandInLibrary.h"

#define TAPELOOM_METAL_ON_PROCESSOR 1
#define __METAL_VERSION__ 240

typedef unsigned int uint;
typedef unsigned short ushort;


struct half {
  uint16_t bits;
  half() = default;
  explicit half(float f) : bits(metal_cpu::FloatToHalf(f)) {}
  explicit operator float() const { return metal_cpu::HalfToFloat(bits); }
};

struct half4;

struct float4 {
  float x;
  float y;
  float z;
  float w;
  float4() = default;
  constexpr float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  explicit float4(const half4& h);
};

struct half4 {
  half x;
  half y;
  half z;
  half w;
  half4() = default;
  explicit half4(const float4& f) : x(f.x), y(f.y), z(f.z), w(f.w) {}
};

inline float4::float4(const half4& h)
    : x(static_cast<float>(h.x)), y(static_cast<float>(h.y)), z(static_cast<float>(h.z)),
      w(static_cast<float>(h.w)) {}

struct float3 {
  float x;
  float y;
  float z;
  float3() = default;
  constexpr float3(float a, float b, float c) : x(a), y(b), z(c) {}
};

struct uint2 {
  uint x;
  uint y;
  uint2() = default;
  constexpr uint2(uint a, uint b) : x(a), y(b) {}
};

struct uint4 {
  uint x;
  uint y;
  uint z;
  uint w;
};

namespace metal_cpu {

struct Invocation {
  const MTLStandInDispatch* dispatch;
  uint2 gid;
};

inline const Invocation* Current() { return static_cast<const Invocation*>(MTLStandInCurrentInvocation()); }

// Ends the thread's work: the first fault of a dispatch fails its command buffer, and no
// thread reads or writes past what was bound.
struct FaultStop {};

[[noreturn]] inline void Fault(const char* text) {
  Current()->dispatch->fault(Current()->dispatch, text);
  throw FaultStop{};
}

struct BytesArg {
  uint32_t index;
  template <class T>
  operator const T&() const {
    static_assert(std::is_trivially_copyable<T>::value, "bytes arguments are plain records");
    const MTLStandInBuffer& b = Current()->dispatch->buffers[index];
    if (b.data == nullptr) Fault("a bytes argument is not bound");
    if (b.length < sizeof(T)) Fault("a bytes argument is too short");
    return *static_cast<const T*>(b.data);
  }
};

struct BufferArg {
  uint32_t index;
  // A whole buffer as a plain pointer (tables read within their known size).
  template <class T>
  operator T*() const {
    const MTLStandInBuffer& b = Current()->dispatch->buffers[index];
    if (b.data == nullptr) Fault("a buffer argument is not bound");
    return static_cast<T*>(b.data);
  }
};

struct TextureArg {
  uint32_t index;
};

struct PositionArg {
  operator uint2() const { return Current()->gid; }
};

// A frame buffer whose every element access is checked against the bound length.
template <class T>
class device_span {
 public:
  device_span(BufferArg arg) {  // NOLINT: bound implicitly, as the attribute binds
    const MTLStandInBuffer& b = Current()->dispatch->buffers[arg.index];
    if (b.data == nullptr) Fault("a frame buffer argument is not bound");
    data_ = static_cast<T*>(b.data);
    count_ = b.length / sizeof(T);
  }
  T& operator[](uint64_t i) const {
    if (i >= count_) Fault("a frame buffer access lies outside the buffer");
    return data_[i];
  }

 private:
  T* data_ = nullptr;
  uint64_t count_ = 0;
};

template <class Kernel>
void RunGroup(const MTLStandInDispatch* d, uint32_t gx, uint32_t gy, Kernel kernel) {
  Invocation invocation{d, uint2(0, 0)};
  const void*& current = MTLStandInCurrentInvocation();
  current = &invocation;
  const uint32_t tw = d->threadsPerGroup[0];
  const uint32_t th = d->threadsPerGroup[1];
  try {
    for (uint32_t ty = 0; ty < th; ++ty) {
      if (d->faulted->load(std::memory_order_relaxed) != 0) break;
      for (uint32_t tx = 0; tx < tw; ++tx) {
        invocation.gid = uint2(gx * tw + tx, gy * th + ty);
        kernel();
      }
    }
  } catch (const FaultStop&) {
  }
  current = nullptr;
}

inline std::vector<MTLStandInFunction>& Registry() {
  static std::vector<MTLStandInFunction> functions;
  return functions;
}

struct Registration {
  Registration(const char* name, MTLStandInGroupFunction run) { Registry().push_back({name, run}); }
};

}  // namespace metal_cpu

extern "C" __attribute__((visibility("default"))) const MTLStandInLibraryTable*
MTLStandInLibraryFunctions() {
  static MTLStandInLibraryTable table;
  table.count = static_cast<uint32_t>(metal_cpu::Registry().size());
  table.functions = metal_cpu::Registry().data();
  return &table;
}

namespace metal {

// The processor passes' definitions, so that both forms compute the same bits.
inline float floor(float x) { return std::floor(x); }
inline float sin(float x) { return std::sin(x); }
inline float cos(float x) { return std::cos(x); }
inline float exp(float x) { return std::exp(x); }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float sqrt(float x) { return std::sqrt(x); }
inline float fmod(float x, float y) { return std::fmod(x, y); }
inline float fabs(float x) { return std::fabs(x); }
inline float fmax(float a, float b) { return (a > b || b != b) ? a : b; }
inline float fmin(float a, float b) { return (a < b || b != b) ? a : b; }
inline float clamp(float x, float lo, float hi) { return fmin(fmax(x, lo), hi); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

enum class access { sample, read, write, read_write };

template <class T, access A = access::sample>
class texture2d;

template <access A>
class texture2d<float, A> {
 public:
  texture2d(metal_cpu::TextureArg arg)  // NOLINT: bound implicitly, as the attribute binds
      : t_(&metal_cpu::Current()->dispatch->textures[arg.index]) {
    if (t_->data == nullptr) metal_cpu::Fault("a texture argument is not bound");
  }
  uint get_width() const { return t_->width; }
  uint get_height() const { return t_->height; }
  float4 read(uint2 p) const {
    static_assert(A != access::write, "a write-only texture is not read");
    const float* texel = At(p, t_->readable, "a texture read lies outside the texture");
    if (t_->channels == 1) return float4(texel[0], 0.0f, 0.0f, 1.0f);
    return float4(texel[0], texel[1], texel[2], texel[3]);
  }
  void write(float4 v, uint2 p) const {
    static_assert(A != access::read && A != access::sample, "a read-only texture is not written");
    float* texel = At(p, t_->writable, "a texture write lies outside the texture");
    texel[0] = v.x;
    if (t_->channels == 4) {
      texel[1] = v.y;
      texel[2] = v.z;
      texel[3] = v.w;
    }
  }

 private:
  float* At(uint2 p, bool allowed, const char* outside) const {
    if (!allowed) metal_cpu::Fault("a texture is accessed against its usage");
    if (p.x >= t_->width || p.y >= t_->height) metal_cpu::Fault(outside);
    return t_->data + (static_cast<uint64_t>(p.y) * t_->width + p.x) * t_->channels;
  }
  const MTLStandInTexture* t_;
};

}  // namespace metal

using namespace metal;  // NOLINT: the language's names are global in its sources

// The address spaces and the kernel mark carry no meaning on the processor.
#define kernel
#define device
#define constant const

#define TAPELOOM_BYTES(i) = metal_cpu::BytesArg{i}
#define TAPELOOM_BUFFER(i) = metal_cpu::BufferArg{i}
#define TAPELOOM_TEXTURE(i) = metal_cpu::TextureArg{i}
#define TAPELOOM_THREAD_POSITION = metal_cpu::PositionArg{}
#define TAPELOOM_FRAME_IN(T) metal_cpu::device_span<const T>
#define TAPELOOM_FRAME_OUT(T) metal_cpu::device_span<T>
#define TAPELOOM_FUNCTION(name)                                                         \
  static void name##_group(const MTLStandInDispatch* d, uint32_t gx, uint32_t gy) {     \
    metal_cpu::RunGroup(d, gx, gy, [] { name(); });                                     \
  }                                                                                     \
  static const metal_cpu::Registration name##_registration(#name, &name##_group);
