// Stand-in for the eight editing-host suites a GPU filter instance acquires, with
// exactly the calls the effect makes; the four it never calls are empty records.
#pragma once

#include <cstddef>

#include "PrSDKTypes.h"

#define kPrSDKGPUDeviceSuite "MediaCore GPU Device Suite"
#define kPrSDKGPUImageProcessingSuite "MediaCore GPU Image Processing Suite"
#define kPrSDKMemoryManagerSuite "Premiere Memory Manager Suite"
#define kPrSDKPPixSuite "Premiere PPix Suite"
#define kPrSDKPPix2Suite "Premiere PPix 2 Suite"
#define kPrSDKTransitionSuite "PF Transition Suite"
#define kPrSDKVideoSegmentSuite "MediaCore Video Segment Suite"
#define kPrSDKTimeSuite "Premiere Time Suite"

enum : int32_t {
  kPrSDKGPUDeviceSuiteVersion = 2,
  kPrSDKGPUImageProcessingSuiteVersion = 1,
  kPrSDKMemoryManagerSuiteVersion = 4,
  kPrSDKPPixSuiteVersion = 1,
  kPrSDKPPix2SuiteVersion = 3,
  kPrSDKTransitionSuiteVersion = 2,
  kPrSDKVideoSegmentSuiteVersion = 9,
  kPrSDKTimeSuiteVersion = 1,
};

// GPU frameworks in the editing host's numbering.
typedef int32_t PrGPUDeviceFramework;
enum : PrGPUDeviceFramework {
  PrGPUDeviceFramework_CUDA = 0,
  PrGPUDeviceFramework_OpenCL = 1,
  PrGPUDeviceFramework_Metal = 2,
  PrGPUDeviceFramework_DirectX = 3,
};

struct PrGPUDeviceInfo {
  PrGPUDeviceFramework outDeviceFramework;
  prBool outMeetsMinimumRequirementsForAcceleration;
  void* outPlatformHandle;
  void* outDeviceHandle;
  void* outContextHandle;
  void* outCommandQueueHandle;
};

struct PrSDKGPUDeviceSuite {
  prSuiteError (*GetDeviceInfo)(csSDK_uint32 suite_version, csSDK_uint32 device_index,
                                PrGPUDeviceInfo* info);
  prSuiteError (*AllocateDeviceMemory)(csSDK_uint32 device_index, size_t bytes, void** memory);
  prSuiteError (*FreeDeviceMemory)(csSDK_uint32 device_index, void* memory);
  prSuiteError (*AllocateHostMemory)(csSDK_uint32 device_index, size_t bytes, void** memory);
  prSuiteError (*FreeHostMemory)(csSDK_uint32 device_index, void* memory);
  // The device buffer behind a frame.
  prSuiteError (*GetGPUPPixData)(PPixHand frame, void** data);
  // The device a frame lives on.
  prSuiteError (*GetGPUPPixDeviceIndex)(PPixHand frame, csSDK_uint32* device_index);
};

struct PrSDKPPixSuite {
  prSuiteError (*GetPixelFormat)(PPixHand frame, PrPixelFormat* format);
  prSuiteError (*GetBounds)(PPixHand frame, prRect* bounds);
  prSuiteError (*GetRowBytes)(PPixHand frame, csSDK_int32* row_bytes);
};

struct PrSDKVideoSegmentSuite {
  // Parameter `index` of the effect node at `time` (ticks of the clip).
  prSuiteError (*GetParam)(csSDK_int32 node_id, csSDK_int32 index, PrTime time, PrParam* param);
};

struct PrSDKTimeSuite {
  prSuiteError (*GetTicksPerSecond)(PrTime* ticks_per_second);
};

// Acquired and held, never called.
struct PrSDKGPUImageProcessingSuite {};
struct PrSDKMemoryManagerSuite {};
struct PrSDKPPix2Suite {};
struct PrSDKTransitionSuite {};
