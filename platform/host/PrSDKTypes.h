// Stand-in for the editing host's basic types as its GPU filter interface uses them:
// result codes, times in ticks, frames (PPix), rectangles, parameter values and the GPU
// pixel formats. Written from what the effect calls; never shipped.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t prSuiteError;
typedef int32_t csSDK_int32;
typedef uint32_t csSDK_uint32;
typedef int64_t csSDK_int64;
typedef uint64_t csSDK_size_t;
typedef int32_t prBool;
typedef int64_t PrTime;  // ticks; the time suite gives the ticks in a second
typedef int32_t PrTimelineID;

enum : prSuiteError {
  suiteError_NoError = 0,
  suiteError_Fail = static_cast<prSuiteError>(0x80000000u),
  suiteError_InvalidParms = static_cast<prSuiteError>(0x80000001u),
  suiteError_NotImplemented = static_cast<prSuiteError>(0x80000004u),
};

// A frame the host holds; only the host looks inside.
typedef struct PPix* PPixHand;

typedef uint32_t PrPixelFormat;
enum : PrPixelFormat {
  PrPixelFormat_GPU_BGRA_4444_32f = 0x41444340,
  PrPixelFormat_GPU_BGRA_4444_16f = 0x61444340,
};

// A frame's bounds in the two platforms' layouts: four signed 16-bit edges top, left,
// bottom, right on macOS; four signed 32-bit edges left, top, right, bottom on Windows.
struct prRectMacOS {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};
struct prRectWindows {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
#ifdef TAPELOOM_TARGET_WINDOWS
typedef prRectWindows prRect;
#else
typedef prRectMacOS prRect;
#endif

typedef int32_t PrParamType;
enum : PrParamType {
  kPrParamType_Int8 = 1,
  kPrParamType_Int16 = 2,
  kPrParamType_Int32 = 3,
  kPrParamType_Int64 = 4,
  kPrParamType_Float32 = 5,
  kPrParamType_Float64 = 6,
  kPrParamType_Bool = 7,
};

// One parameter value: a type code and the value in the member that code names.
struct PrParam {
  PrParamType type;
  union {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
    uint8_t b;
  } value;
};
