// Stand-in for the editing host's GPU filter interface: the host suites record, the
// instance and render records, the filter table and information record that the entry
// point fills, the filter base class and the module template whose five functions a
// filter provides. Written from what the effect calls; never shipped.
#pragma once

#include "PrSDKSuites.h"
#include "PrSDKTypes.h"
#include "SPBasic.h"

// The host's utility functions; the basic suite acquires and releases every other suite.
struct PlugUtilFuncs {
  SPBasicSuite* (*getSPBasicSuite)();
};

struct piSuites {
  csSDK_int32 piInterfaceVer;
  PlugUtilFuncs* utilFuncs;
};
typedef piSuites* piSuitesPtr;

// One filter instance: made for one GPU device, handed to every call for it.
struct PrGPUFilterInstance {
  piSuitesPtr piSuites;
  PrTimelineID timelineID;
  csSDK_int32 nodeID;
  csSDK_uint32 deviceIndex;
  void* ioPrivatePluginData;  // the filter's own object
  prBool outIsRealtime;
};

struct PrGPUFilterRenderParams {
  PrTime inClipTime;      // the frame's time within the clip
  PrTime inSequenceTime;  // the frame's time within the sequence
  csSDK_int32 inRenderQuality;
  float inDownsampleFactorX;
  float inDownsampleFactorY;
};

// Precompute and frame-dependency records; this effect implements neither.
struct PrGPUFilterFrameDependency;

struct PrGPUFilter {
  prSuiteError (*CreateInstance)(PrGPUFilterInstance* instance);
  prSuiteError (*DisposeInstance)(PrGPUFilterInstance* instance);
  prSuiteError (*GetFrameDependencies)(PrGPUFilterInstance* instance,
                                       const PrGPUFilterRenderParams* params,
                                       csSDK_int32* query_index,
                                       PrGPUFilterFrameDependency* dependency);
  prSuiteError (*Precompute)(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                             csSDK_int32 index, PPixHand frame);
  prSuiteError (*Render)(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                         const PPixHand* frames, csSDK_size_t frame_count, PPixHand* out_frame);
};

// The interface version, then what the host may read after it.
struct PrGPUFilterInfo {
  csSDK_uint32 outInterfaceVersion;
  const void* outMatchName;
  const void* outDisplayName;
};

typedef prSuiteError (*PrGPUFilterEntry)(csSDK_uint32 host_interface_version,
                                         csSDK_int32* io_index, prBool is_startup,
                                         piSuitesPtr suites, PrGPUFilter* out_filter,
                                         PrGPUFilterInfo* out_info);
#define kPrGPUFilterEntryName "xGPUFilterEntry"

// The part of a filter object the host's module functions fill and read.
class PrGPUFilterBase {
 public:
  virtual ~PrGPUFilterBase() = default;
  virtual prSuiteError Initialize(PrGPUFilterInstance* instance) = 0;
  virtual prSuiteError GetFrameDependencies(const PrGPUFilterRenderParams* /*params*/,
                                            csSDK_int32* /*query_index*/,
                                            PrGPUFilterFrameDependency* /*dependency*/) {
    return suiteError_NotImplemented;
  }
  virtual prSuiteError Precompute(const PrGPUFilterRenderParams* /*params*/,
                                  csSDK_int32 /*index*/, PPixHand /*frame*/) {
    return suiteError_NotImplemented;
  }
  virtual prSuiteError Render(const PrGPUFilterRenderParams* params, const PPixHand* frames,
                              csSDK_size_t frame_count, PPixHand* out_frame) = 0;

  const PrSDKGPUDeviceSuite* gpuDeviceSuite = nullptr;
  const PrSDKGPUImageProcessingSuite* gpuImageProcessingSuite = nullptr;
  const PrSDKMemoryManagerSuite* memoryManagerSuite = nullptr;
  const PrSDKPPixSuite* ppixSuite = nullptr;
  const PrSDKPPix2Suite* ppix2Suite = nullptr;
  const PrSDKTransitionSuite* transitionSuite = nullptr;
  const PrSDKVideoSegmentSuite* videoSegmentSuite = nullptr;
  piSuitesPtr hostSuites = nullptr;
  PrTimelineID timelineId = 0;
  csSDK_int32 nodeId = 0;
  csSDK_uint32 deviceIndex = 0;
  PrGPUDeviceInfo deviceInfo{};
};

// The five functions of a filter's table, for one filter class. Only declared here:
// the filter defines them for its class, so their behaviour is the filter's own.
template <class Filter>
struct PrGPUFilterModule {
  static prSuiteError CreateInstance(PrGPUFilterInstance* instance);
  static prSuiteError DisposeInstance(PrGPUFilterInstance* instance);
  static prSuiteError GetFrameDependencies(PrGPUFilterInstance* instance,
                                           const PrGPUFilterRenderParams* params,
                                           csSDK_int32* query_index,
                                           PrGPUFilterFrameDependency* dependency);
  static prSuiteError Precompute(PrGPUFilterInstance* instance,
                                 const PrGPUFilterRenderParams* params, csSDK_int32 index,
                                 PPixHand frame);
  static prSuiteError Render(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                             const PPixHand* frames, csSDK_size_t frame_count,
                             PPixHand* out_frame);
};
