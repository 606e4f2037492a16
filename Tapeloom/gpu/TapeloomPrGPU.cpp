/*
 * Registers one GPU filter with the host and runs it. The entry point fills the host's function
 * table; CreateInstance builds a TapeloomPremiereGPU per device and keeps it only when Initialize
 * succeeds. Render forwards each frame to that object, and DisposeInstance deletes it. Initialize
 * records every suite it acquires in held_, so the destructor can release them newest first once
 * the renderer is gone. The renderer is built from the device the host reports, and it allocates
 * through static callbacks that lead back to the instance's device suite.
 */
#include "TapeloomPrGPU.h"

#include <cstdint>
#include <exception>
#include <new>

#include "EntryExport.h"
#include "TapeloomAEGPU.h"
#include "TapeloomPerformance.h"
#ifndef TAPELOOM_TARGET_WINDOWS
#include "TapeloomLog.h"
#endif

namespace {

// Reported to the host as outInterfaceVersion in xGPUFilterEntry.
constexpr csSDK_uint32 kFilterInterfaceVersion = 2;

// Null for a null instance and for one whose creation failed, since ioPrivatePluginData is set
// only after Initialize succeeds.
TapeloomPremiereGPU* FilterOf(const PrGPUFilterInstance* instance) {
  return instance != nullptr ? static_cast<TapeloomPremiereGPU*>(instance->ioPrivatePluginData)
                             : nullptr;
}

}  // namespace

// ---- the module functions of the filter table ----

template <>
prSuiteError PrGPUFilterModule<TapeloomPremiereGPU>::CreateInstance(PrGPUFilterInstance* instance) {
  if (instance == nullptr) return suiteError_InvalidParms;
  // With nothrow, a failed allocation yields null rather than an exception, and reaches the host
  // as an error code.
  std::unique_ptr<TapeloomPremiereGPU> filter(new (std::nothrow) TapeloomPremiereGPU);
  if (!filter) return suiteError_InvalidParms;
  // A negative result means failure; the unique_ptr then deletes the object, and its destructor
  // releases whatever Initialize acquired.
  const prSuiteError result = filter->Initialize(instance);
  // A declined device leaves nothing behind: the object goes now, with what it holds.
  if (result < 0) return result;
  instance->ioPrivatePluginData = filter.release();
  return result;
}

template <>
prSuiteError PrGPUFilterModule<TapeloomPremiereGPU>::DisposeInstance(PrGPUFilterInstance* instance) {
  if (instance == nullptr) return suiteError_NoError;
  // Deleting null does nothing, so disposing an instance whose creation failed only clears the
  // pointer.
  delete FilterOf(instance);
  instance->ioPrivatePluginData = nullptr;
  return suiteError_NoError;
}

template <>
prSuiteError PrGPUFilterModule<TapeloomPremiereGPU>::GetFrameDependencies(
    PrGPUFilterInstance*, const PrGPUFilterRenderParams*, csSDK_int32*,
    PrGPUFilterFrameDependency*) {
  // Render reads only frames[0], and this filter asks for no other frames; it reports this call
  // and Precompute as not implemented.
  return suiteError_NotImplemented;
}

template <>
prSuiteError PrGPUFilterModule<TapeloomPremiereGPU>::Precompute(PrGPUFilterInstance*,
                                                                const PrGPUFilterRenderParams*,
                                                                csSDK_int32, PPixHand) {
  return suiteError_NotImplemented;
}

template <>
prSuiteError PrGPUFilterModule<TapeloomPremiereGPU>::Render(PrGPUFilterInstance* instance,
                                                            const PrGPUFilterRenderParams* params,
                                                            const PPixHand* frames,
                                                            csSDK_size_t frame_count,
                                                            PPixHand* out_frame) {
  // Only instances whose creation succeeded have an object; any other is refused.
  TapeloomPremiereGPU* filter = FilterOf(instance);
  if (filter == nullptr) return suiteError_InvalidParms;
  return filter->Render(params, frames, frame_count, out_frame);
}

extern "C" TAPELOOM_ENTRY_EXPORT prSuiteError xGPUFilterEntry(
    csSDK_uint32 /*host_interface_version*/, csSDK_int32* io_index, prBool is_startup,
    piSuitesPtr /*suites*/, PrGPUFilter* out_filter, PrGPUFilterInfo* out_info) {
  // Only the startup call registers anything; any other call returns before its arguments are
  // read.
  if (!is_startup) return suiteError_NoError;
  if (io_index == nullptr || out_filter == nullptr || out_info == nullptr) {
    return suiteError_InvalidParms;
  }
  typedef PrGPUFilterModule<TapeloomPremiereGPU> Module;
  // The table is filled before the index check, so even a refused index leaves it filled.
  out_filter->CreateInstance = &Module::CreateInstance;
  out_filter->DisposeInstance = &Module::DisposeInstance;
  out_filter->GetFrameDependencies = &Module::GetFrameDependencies;
  out_filter->Precompute = &Module::Precompute;
  out_filter->Render = &Module::Render;
  // Index 0 is the only filter. A negative index moves up by one, so -1 becomes 0.
  if (*io_index > 0) return suiteError_InvalidParms;  // one filter only
  if (*io_index < 0) *io_index += 1;
  // Field by field: a byte count could miss a field or run past the record.
  out_info->outInterfaceVersion = kFilterInterfaceVersion;
  out_info->outMatchName = nullptr;
  out_info->outDisplayName = nullptr;
  return suiteError_NoError;
}

// ---- the instance ----

TapeloomPremiereGPU::~TapeloomPremiereGPU() {
  // The renderer frees its memory through the GPU device suite, so it goes first.
  renderer.reset();
  SPBasicSuite* basic = BasicSuite();
  if (basic == nullptr) return;
  // Newest first, the reverse of acquisition. Only suites recorded in held_ are released, so one
  // whose acquisition failed is never given back; without a basic suite nothing is released.
  for (int k = heldCount_; k-- > 0;) basic->ReleaseSuite(held_[k].name, held_[k].version);
}

// Null when any link of the chain is missing, so callers treat a missing utility table like a
// failed acquisition.
SPBasicSuite* TapeloomPremiereGPU::BasicSuite() const {
  if (hostSuites == nullptr || hostSuites->utilFuncs == nullptr ||
      hostSuites->utilFuncs->getSPBasicSuite == nullptr) {
    return nullptr;
  }
  return hostSuites->utilFuncs->getSPBasicSuite();
}

prSuiteError TapeloomPremiereGPU::AcquireSuite(const char* name, int32_t version,
                                               const void** suite) {
  *suite = nullptr;
  SPBasicSuite* basic = BasicSuite();
  // When held_ is full (kMaxHeldSuites entries), this fails without calling the host, since an
  // unrecorded suite could never be released.
  if (basic == nullptr || basic->AcquireSuite == nullptr || heldCount_ == kMaxHeldSuites) {
    return suiteError_Fail;
  }
  const void* acquired = nullptr;
  const SPErr result = basic->AcquireSuite(name, version, &acquired);
  if (result != 0) return result;
  // Recorded even when the pointer is null, because the host counted the acquisition; the call
  // still returns failure then.
  held_[heldCount_++] = HeldSuite{name, version};
  *suite = acquired;
  return acquired != nullptr ? suiteError_NoError : suiteError_Fail;
}

namespace {

// The host's allocators of the instance's device; only a negative result fails.
typedef prSuiteError (*AllocateFunction)(csSDK_uint32 device_index, size_t bytes, void** memory);
typedef prSuiteError (*FreeFunction)(csSDK_uint32 device_index, void* memory);

// Returns what the host stored when its result is non-negative, otherwise null. bytes is narrowed
// to size_t for the host's call.
void* AllocateWith(AllocateFunction allocate, csSDK_uint32 device_index, uint64_t bytes) {
  void* memory = nullptr;
  if (allocate(device_index, static_cast<size_t>(bytes), &memory) < 0) return nullptr;
  return memory;
}

// owner is the this pointer NativeDevice stored, so each callback reaches the instance whose
// renderer made the call.
const TapeloomPremiereGPU& Owner(void* owner) {
  return *static_cast<const TapeloomPremiereGPU*>(owner);
}

}  // namespace

void* TapeloomPremiereGPU::AllocDeviceMemory(void* owner, uint64_t bytes) {
  const TapeloomPremiereGPU& self = Owner(owner);
  // Uses the device index recorded in Initialize, the same one Render compares against each
  // frame's device.
  return AllocateWith(self.gpuDeviceSuite->AllocateDeviceMemory, self.deviceIndex, bytes);
}

void TapeloomPremiereGPU::FreeDeviceMemory(void* owner, void* memory) {
  const TapeloomPremiereGPU& self = Owner(owner);
  self.gpuDeviceSuite->FreeDeviceMemory(self.deviceIndex, memory);
}

void* TapeloomPremiereGPU::AllocHostMemory(void* owner, uint64_t bytes) {
  const TapeloomPremiereGPU& self = Owner(owner);
  return AllocateWith(self.gpuDeviceSuite->AllocateHostMemory, self.deviceIndex, bytes);
}

void TapeloomPremiereGPU::FreeHostMemory(void* owner, void* memory) {
  const TapeloomPremiereGPU& self = Owner(owner);
  self.gpuDeviceSuite->FreeHostMemory(self.deviceIndex, memory);
}

// The handles come from deviceInfo, so this is meaningful only after GetDeviceInfo succeeded;
// MakeRenderer is called only then.
VHSPrDevice TapeloomPremiereGPU::NativeDevice() {
  VHSPrDevice device;
  device.context = deviceInfo.outContextHandle;
  device.device = deviceInfo.outDeviceHandle;
  device.queue = deviceInfo.outCommandQueueHandle;
  device.owner = this;
  device.allocDevice = &AllocDeviceMemory;
  device.freeDevice = &FreeDeviceMemory;
  device.allocHost = &AllocHostMemory;
  device.freeHost = &FreeHostMemory;
  return device;
}

#ifdef TAPELOOM_TARGET_WINDOWS
// The Windows build writes no log lines and no performance records.
#define TAPELOOM_PR_LOG(...) \
  do {                       \
  } while (0)
#else
#define TAPELOOM_PR_LOG(...) TAPELOOM_LOG_SITE(__VA_ARGS__)
#endif

// The renderer of the device's framework: DirectX (3) and OpenCL (1) devices on Windows,
// the glue's choice on macOS; empty for any other.
std::unique_ptr<VHSPrRenderer> TapeloomPremiereGPU::MakeRenderer() {
#ifdef TAPELOOM_TARGET_WINDOWS
  switch (deviceInfo.outDeviceFramework) {
    case PrGPUDeviceFramework_DirectX:
      return VHSPrCreateDX12(NativeDevice());
    case PrGPUDeviceFramework_OpenCL:
      return VHSPrCreateOpenCL(NativeDevice());
    default:
      return nullptr;
  }
#else
  return CreateRenderer(deviceInfo.outDeviceFramework, NativeDevice());
#endif
}

// The steps run in order: suites first, then device info, then the renderer, then the time suite.
// Each early return leaves its acquired suites recorded for the destructor, which runs when
// CreateInstance drops the object.
prSuiteError TapeloomPremiereGPU::Initialize(PrGPUFilterInstance* instance) {
  if (instance == nullptr) return suiteError_InvalidParms;
  hostSuites = instance->piSuites;
  deviceIndex = instance->deviceIndex;
  timelineId = instance->timelineID;
  nodeId = instance->nodeID;

  const void* suite = nullptr;
  // One suite variable serves every acquisition. AcquireSuite sets it to null first, so a failed
  // acquisition leaves the member cast from it null.
  const bool have_device_suite =
      AcquireSuite(kPrSDKGPUDeviceSuite, kPrSDKGPUDeviceSuiteVersion, &suite) == 0;
  gpuDeviceSuite = static_cast<const PrSDKGPUDeviceSuite*>(suite);
  AcquireSuite(kPrSDKGPUImageProcessingSuite, kPrSDKGPUImageProcessingSuiteVersion, &suite);
  gpuImageProcessingSuite = static_cast<const PrSDKGPUImageProcessingSuite*>(suite);
  AcquireSuite(kPrSDKMemoryManagerSuite, kPrSDKMemoryManagerSuiteVersion, &suite);
  memoryManagerSuite = static_cast<const PrSDKMemoryManagerSuite*>(suite);
  const bool have_ppix_suite = AcquireSuite(kPrSDKPPixSuite, kPrSDKPPixSuiteVersion, &suite) == 0;
  ppixSuite = static_cast<const PrSDKPPixSuite*>(suite);
  AcquireSuite(kPrSDKPPix2Suite, kPrSDKPPix2SuiteVersion, &suite);
  ppix2Suite = static_cast<const PrSDKPPix2Suite*>(suite);
  AcquireSuite(kPrSDKTransitionSuite, kPrSDKTransitionSuiteVersion, &suite);
  transitionSuite = static_cast<const PrSDKTransitionSuite*>(suite);
  const bool have_segment_suite =
      AcquireSuite(kPrSDKVideoSegmentSuite, kPrSDKVideoSegmentSuiteVersion, &suite) == 0;
  videoSegmentSuite = static_cast<const PrSDKVideoSegmentSuite*>(suite);
  // The suites the filter calls must be there; the others are only held.
  if (!have_device_suite || !have_ppix_suite || !have_segment_suite) return suiteError_InvalidParms;

  // Cleared so fields the host does not fill are zero rather than left over from before.
  deviceInfo = PrGPUDeviceInfo{};
  if (gpuDeviceSuite->GetDeviceInfo(kPrSDKGPUDeviceSuiteVersion, deviceIndex, &deviceInfo) < 0) {
    return suiteError_InvalidParms;
  }
  if (!deviceInfo.outMeetsMinimumRequirementsForAcceleration) return suiteError_InvalidParms;

  // A throwing factory counts as no renderer, so no exception leaves Initialize.
  try {
    renderer = MakeRenderer();
  } catch (const std::exception&) {
    renderer.reset();
  }
  if (!renderer) {
    TAPELOOM_PR_LOG("Premiere GPU init declined: framework=%d device=%u",
                    static_cast<int>(deviceInfo.outDeviceFramework), deviceIndex);
    return suiteError_InvalidParms;
  }

  // Acquired only after a renderer exists. A zero or negative tick rate is refused just like a
  // missing suite.
  const bool have_time_suite = AcquireSuite(kPrSDKTimeSuite, kPrSDKTimeSuiteVersion, &suite) == 0;
  timeSuite = static_cast<const PrSDKTimeSuite*>(suite);
  if (!have_time_suite) return suiteError_InvalidParms;
  if (timeSuite->GetTicksPerSecond(&ticksPerSecond) < 0 || ticksPerSecond <= 0) {
    return suiteError_InvalidParms;
  }
  // Set only once every check has passed.
  instance->outIsRealtime = 1;
  return suiteError_NoError;
}

namespace {

// In 64 bits: the Windows build's 32-bit edges of a hostile host must not wrap.
int64_t WidthOf(const prRect& r) { return static_cast<int64_t>(r.right) - r.left; }
// Widened like WidthOf. For example, top -2147483648 and bottom 2147483647 give 4294967295 here
// instead of wrapping to -1, and Render refuses that as above INT32_MAX.
int64_t HeightOf(const prRect& r) { return static_cast<int64_t>(r.bottom) - r.top; }

#ifndef TAPELOOM_TARGET_WINDOWS
// Any framework other than DirectX or Metal gets the OpenCL label. The label only names the
// backend in the performance record and log lines.
const char* BackendLabel(PrGPUDeviceFramework framework) {
  return framework == PrGPUDeviceFramework_DirectX ? "DirectX12-Native"
         : framework == PrGPUDeviceFramework_Metal ? "Metal-Native"
                                                   : "OpenCL-Native";
}
#endif

}  // namespace

prSuiteError TapeloomPremiereGPU::Render(const PrGPUFilterRenderParams* params,
                                         const PPixHand* frames, csSDK_size_t frame_count,
                                         PPixHand* out_frame) {
#ifndef TAPELOOM_TARGET_WINDOWS
  // Taken before any check, so the record's setup time includes the frame queries.
  const double start = TapeloomPerformanceNowMs();
#endif
  if (params == nullptr || frames == nullptr || frame_count == 0 || frames[0] == nullptr ||
      out_frame == nullptr || *out_frame == nullptr) {
    return suiteError_InvalidParms;
  }
  const PPixHand in = frames[0];
  const PPixHand out = *out_frame;

  PrPixelFormat in_format = 0;
  PrPixelFormat out_format = 0;
  prRect bounds{};
  csSDK_int32 in_row_bytes = 0;
  csSDK_int32 out_row_bytes = 0;
  void* in_data = nullptr;
  void* out_data = nullptr;
  // Each query runs only while err is non-negative, so err holds the first failure and is returned
  // to the host unchanged.
  prSuiteError err = ppixSuite->GetPixelFormat(in, &in_format);
  if (err >= 0) err = ppixSuite->GetPixelFormat(out, &out_format);
  if (err >= 0) err = ppixSuite->GetBounds(out, &bounds);
  if (err >= 0) err = ppixSuite->GetRowBytes(in, &in_row_bytes);
  if (err >= 0) err = ppixSuite->GetRowBytes(out, &out_row_bytes);
  if (err >= 0) err = gpuDeviceSuite->GetGPUPPixData(in, &in_data);
  if (err >= 0) err = gpuDeviceSuite->GetGPUPPixData(out, &out_data);
  if (err < 0) {
    TAPELOOM_PR_LOG("Premiere render: frame query failed err=%d", static_cast<int>(err));
    return err;
  }

  // Input and output must share one format; only then is that format checked against the supported
  // ones.
  if (in_data == nullptr || out_data == nullptr || in_format != out_format) {
    TAPELOOM_PR_LOG("Premiere render: bad frames in=%p out=%p fmt %d/%d", in_data, out_data,
                    static_cast<int>(in_format), static_cast<int>(out_format));
    return suiteError_InvalidParms;
  }
  // 32f and 16f differ in that one bit only.
  if ((in_format | 0x20000000u) != PrPixelFormat_GPU_BGRA_4444_16f) {
    // Setting that bit maps only the 16f format and its one-bit twin onto 16f, so every other
    // format ends here.
    TAPELOOM_PR_LOG("Premiere render: unsupported pixel format %d", static_cast<int>(in_format));
    return suiteError_InvalidParms;
  }
  const int64_t wide_width = WidthOf(bounds);
  const int64_t wide_height = HeightOf(bounds);
  if (wide_width <= 0 || wide_height <= 0) {
    TAPELOOM_PR_LOG("Premiere render: empty bounds %dx%d", static_cast<int>(wide_width),
                    static_cast<int>(wide_height));
    return suiteError_InvalidParms;
  }
  // 16-bit edges always give a size that fits; 32-bit ones beyond it are no frame any
  // renderer takes, refused here before they could wrap.
  if (wide_width > INT32_MAX || wide_height > INT32_MAX) return suiteError_InvalidParms;
  const int32_t width = static_cast<int32_t>(wide_width);
  const int32_t height = static_cast<int32_t>(wide_height);

  TapeloomUniforms uniforms;
  // Built from the host's render parameters and the output size; its time also goes into the
  // performance record.
  BuildUniforms(params, width, height, &uniforms);

#ifndef TAPELOOM_TARGET_WINDOWS
  const char* backend = BackendLabel(deviceInfo.outDeviceFramework);
  // Filled in two parts: these fields now, and ok, gpu and total after the render.
  TapeloomPerformanceRecord record{};
  record.host = "Premiere";
  record.backend = backend;
  record.width = width;
  record.height = height;
  record.fmt = static_cast<int32_t>(in_format);
  record.t = uniforms.time;  // the clip time in seconds, as the record computed it
  record.setup = TapeloomPerformanceNowMs() - start;
#endif

  // Only the sizes must agree; the input may sit at another origin.
  prRect in_bounds{};
  err = ppixSuite->GetBounds(in, &in_bounds);
  // The input's width and height are measured as the output's are, so an input at another origin
  // but the same size passes.
  if (err < 0 || WidthOf(in_bounds) != width || HeightOf(in_bounds) != height) {
    TAPELOOM_PR_LOG("Premiere render: input bounds %dx%d != output %dx%d",
                    static_cast<int>(WidthOf(in_bounds)), static_cast<int>(HeightOf(in_bounds)),
                    width, height);
    return suiteError_InvalidParms;
  }

  csSDK_uint32 in_device = deviceIndex;
  csSDK_uint32 out_device = deviceIndex;
  // Both indices start as the filter's own, so a failed query leaves them equal to it. known tells
  // that case apart from a real match.
  bool known = gpuDeviceSuite->GetGPUPPixDeviceIndex(in, &in_device) >= 0;
  if (known) known = gpuDeviceSuite->GetGPUPPixDeviceIndex(out, &out_device) >= 0;
  if (!known || in_device != deviceIndex || out_device != deviceIndex) {
    TAPELOOM_PR_LOG("Premiere render: ppix device index known=%d in=%u out=%u filter=%u",
                    known ? 1 : 0, in_device, out_device, deviceIndex);
#ifdef TAPELOOM_TARGET_WINDOWS
    // Only frames the host vouches for as this device's reach the renderer.
    return suiteError_InvalidParms;
#else
    // A buffer known to live on another device can't be rendered on this one's queue;
    // when the host could not say, the frame goes ahead.
    if (known) return suiteError_InvalidParms;
#endif
  }

  // Only the two formats the mask lets through reach here, so anything not 16f is handled as 32f.
  const bool half = in_format == PrPixelFormat_GPU_BGRA_4444_16f;
  VHSPrFrame frame;
  frame.input = in_data;
  frame.output = out_data;
  frame.width = width;
  frame.height = height;
  frame.inputRowBytes = in_row_bytes;
  frame.outputRowBytes = out_row_bytes;
  frame.isHalf = half ? 1 : 0;

#ifndef TAPELOOM_TARGET_WINDOWS
  const double render_start = TapeloomPerformanceNowMs();
#endif
  bool ok = false;
  try {
    // A missing renderer counts as a failed render, not as a separate error.
    ok = renderer && renderer->Render(uniforms, frame);
  } catch (const std::exception&) {
    // An exception ends the render here, before the performance record is reported.
    return suiteError_Fail;
  }
#ifndef TAPELOOM_TARGET_WINDOWS
  const double render_end = TapeloomPerformanceNowMs();
  record.ok = ok ? 1 : 0;
  record.gpu = render_end - render_start;
  record.total = render_end - start;
  TapeloomPerformanceReport(&record);
#endif
  // A failed render returns suiteError_InvalidParms, the same code the input checks use, after the
  // log line.
  if (ok) return suiteError_NoError;
  TAPELOOM_PR_LOG("Premiere render failed: %s %dx%d %s rowbytes %d/%d", backend, width, height,
                  half ? "16f" : "32f", static_cast<int>(in_row_bytes),
                  static_cast<int>(out_row_bytes));
  return suiteError_InvalidParms;
}
