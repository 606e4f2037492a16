/*
 * Stands in for the editing host's GPU filter side around a loaded plug-in's filter entry. Startup
 * asks the entry for its filter table in filter_, and CreateInstance, Render and DisposeInstance
 * then call through that table. Each call runs inside Enter, which sets the thread-local t_call so
 * that the context-free suite functions in Callbacks can find the host and the instance in flight.
 * Every suite acquire and release is counted, both in total and per instance, and a suite function
 * called while its instance holds no copy of that suite is counted as a misuse. The fault knobs in
 * faults_ let a test make suites disappear, return null or fail, and replace parameter values.
 */
#include "PremiereGPUHost.h"

#include <cstring>

namespace {

// Returned by acquire and release when no host call is in flight, when an argument is null, when
// no suite matches, or when a fault marks the suite missing.
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

// The context that Enter pushes for one call into the filter, for as long as that call lasts.
struct Call {
  PremiereGPUHost* host;
  // Indexes instance_counts_; a negative value makes Using accept every suite call and keeps
  // acquires out of the per-instance counts.
  int instance;  // -1: no instance (start-up, shut-down)
};

// Suites carry no context: the call into the filter in flight on this thread.
thread_local Call* t_call = nullptr;

// Kept in step, entry for entry, with kSuiteVersions and with the suites array in Callbacks::Find;
// reordering one without the others would hand out the wrong table.
const char* const kSuiteNames[] = {
    kPrSDKGPUDeviceSuite, kPrSDKGPUImageProcessingSuite, kPrSDKMemoryManagerSuite,
    kPrSDKPPixSuite,      kPrSDKPPix2Suite,              kPrSDKTransitionSuite,
    kPrSDKVideoSegmentSuite, kPrSDKTimeSuite,
};
const int32_t kSuiteVersions[] = {
    kPrSDKGPUDeviceSuiteVersion, kPrSDKGPUImageProcessingSuiteVersion,
    kPrSDKMemoryManagerSuiteVersion, kPrSDKPPixSuiteVersion, kPrSDKPPix2SuiteVersion,
    kPrSDKTransitionSuiteVersion, kPrSDKVideoSegmentSuiteVersion, kPrSDKTimeSuiteVersion,
};

}  // namespace

// True when every name ever acquired or released nets to zero. A release with no matching acquire
// makes Held negative, so it fails too: acquired 2 and released 1 gives 1, which is false.
bool SuiteCounts::Balanced() const {
  for (const auto& entry : acquired) {
    if (Held(entry.first) != 0) return false;
  }
  for (const auto& entry : released) {
    if (Held(entry.first) != 0) return false;
  }
  return true;
}

// A name missing from either map counts as zero there, so the result goes negative when releases
// outnumber acquires.
int SuiteCounts::Held(const std::string& name) const {
  const auto a = acquired.find(name);
  const auto r = released.find(name);
  return (a == acquired.end() ? 0 : a->second) - (r == released.end() ? 0 : r->second);
}

// The memset leaves type 0 for every parameter kind not handled below, and GetParam then leaves
// the caller's PrParam untouched.
PrParam PremiereParamOf(const PF_ParamDef& def) {
  PrParam p;
  std::memset(&p, 0, sizeof p);
  switch (def.param_type) {
    case PF_Param_SLIDER:
      p.type = kPrParamType_Float64;
      p.value.f64 = def.u.sd.value;
      break;
    case PF_Param_FLOAT_SLIDER:
      p.type = kPrParamType_Float64;
      p.value.f64 = def.u.fs_d.value;
      break;
    case PF_Param_POPUP:
      p.type = kPrParamType_Int32;
      // Popup values start at 1 on the effect side and at 0 on the editing-host side, so a stored
      // 3 becomes 2.
      p.value.i32 = def.u.pd.value - 1;
      break;
    case PF_Param_CHECKBOX:
      p.type = kPrParamType_Bool;
      p.value.b = def.u.bd.value != 0 ? 1 : 0;
      break;
    case PF_Param_COLOR: {
      const PF_Pixel& c = def.u.cd.value;
      p.type = kPrParamType_Int64;
      // Packed as ARGB: alpha 255, red 0x10, green 0x20 and blue 0x30 give 0xFF102030.
      p.value.i64 = (int64_t{c.alpha} << 24) | (int64_t{c.red} << 16) | (int64_t{c.green} << 8) |
                    int64_t{c.blue};
      break;
    }
    default:
      break;  // nothing the editing host would fill
  }
  return p;
}

// Plain static functions because the plug-in calls them through C function tables. Each one finds
// the host through t_call, so outside Enter Host() is null and every call fails.
struct PremiereGPUHost::Callbacks {
  static PremiereGPUHost* Host() { return t_call != nullptr ? t_call->host : nullptr; }

  // Unknown and forced-missing suites return before *suite is written. A null_suites fault
  // succeeds with a null table and is still counted as held, so the plug-in is expected to release
  // it.
  static SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || name == nullptr || suite == nullptr) return kSuiteNotFound;
    const void* found = Find(name, version);
    if (found == nullptr || host->faults_.missing_suites.count(name) != 0) return kSuiteNotFound;
    *suite = host->faults_.null_suites.count(name) != 0 ? nullptr : found;
    host->total_counts_.acquired[name]++;
    if (t_call->instance >= 0) host->instance_counts_[t_call->instance].acquired[name]++;
    return 0;
  }

  // Fault knobs are not consulted here, and a release is counted even when the matching acquire
  // was refused, which is how Balanced notices an extra release.
  static SPErr ReleaseSuite(const char* name, int32_t version) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || name == nullptr || Find(name, version) == nullptr) return kSuiteNotFound;
    host->total_counts_.released[name]++;
    if (t_call->instance >= 0) host->instance_counts_[t_call->instance].released[name]++;
    return 0;
  }

  // A function-local static, so every caller gets the same table, which lasts for the whole
  // process.
  static SPBasicSuite* GetBasicSuite() {
    static SPBasicSuite basic{&AcquireSuite, &ReleaseSuite};
    return &basic;
  }

  // The name and the version must both match exactly. Host() is not null here because both callers
  // have already checked it.
  static const void* Find(const std::string& name, int32_t version) {
    static const PrSDKGPUDeviceSuite device_suite{GetDeviceInfo,        AllocateDeviceMemory,
                                                  FreeDeviceMemory,     AllocateHostMemory,
                                                  FreeHostMemory,       GetGPUPPixData,
                                                  GetGPUPPixDeviceIndex};
    static const PrSDKGPUImageProcessingSuite image_suite{};
    static const PrSDKMemoryManagerSuite memory_suite{};
    static const PrSDKPPixSuite ppix_suite{GetPixelFormat, GetBoundsMacOS, GetRowBytes};
    // A Windows module calls its bounds function with the Windows layout: its own function,
    // in the slot this compile types for the macOS one.
    static const PrSDKPPixSuite ppix_suite_windows{
        GetPixelFormat, reinterpret_cast<decltype(PrSDKPPixSuite::GetBounds)>(&GetBoundsWindows),
        GetRowBytes};
    static const PrSDKPPix2Suite ppix2_suite{};
    static const PrSDKTransitionSuite transition_suite{};
    static const PrSDKVideoSegmentSuite segment_suite{GetParam};
    static const PrSDKTimeSuite time_suite{GetTicksPerSecond};
    static const void* const suites[] = {&device_suite, &image_suite,      &memory_suite,
                                         &ppix_suite,   &ppix2_suite,      &transition_suite,
                                         &segment_suite, &time_suite};
    for (size_t k = 0; k < sizeof suites / sizeof suites[0]; ++k) {
      if (name != kSuiteNames[k] || version != kSuiteVersions[k]) continue;
      // A Windows plug-in gets the table whose bounds slot holds GetBoundsWindows; every other
      // suite is shared by both platforms.
      if (suites[k] == &ppix_suite && Host()->platform_ == PluginPlatform::Windows) {
        return &ppix_suite_windows;
      }
      return suites[k];
    }
    return nullptr;
  }

  // Checks run in order: Using (which counts a misuse), then the device_info_error fault, then
  // argument validation. meets_minimum_ is filled in step with AddDevice, so a device found at
  // index has its entry at the same place.
  static prSuiteError GetDeviceInfo(csSDK_uint32 suite_version, csSDK_uint32 index,
                                    PrGPUDeviceInfo* info) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(kPrSDKGPUDeviceSuite)) return suiteError_Fail;
    if (host->faults_.device_info_error != 0) return host->faults_.device_info_error;
    HostGPUDevice* device = host->devices_.device(static_cast<int>(index));
    if (suite_version != kPrSDKGPUDeviceSuiteVersion || info == nullptr || device == nullptr) {
      return suiteError_InvalidParms;
    }
    const HostGPUDevice::Handles h = device->handles();
    *info = PrGPUDeviceInfo{};
    info->outDeviceFramework = PremiereFramework(device->framework());
    info->outMeetsMinimumRequirementsForAcceleration = host->meets_minimum_[index] ? 1 : 0;
    info->outPlatformHandle = h.platform;
    info->outDeviceHandle = h.device;
    info->outContextHandle = h.context;
    info->outCommandQueueHandle = h.queue;
    return suiteError_NoError;
  }

  // The editing host's numbers: 0 CUDA, 1 OpenCL, 2 Metal, 3 DirectX.
  static PrGPUDeviceFramework PremiereFramework(PF_GPU_Framework framework) {
    switch (framework) {
      case PF_GPU_Framework_OPENCL:
        return PrGPUDeviceFramework_OpenCL;
      case PF_GPU_Framework_METAL:
        return PrGPUDeviceFramework_Metal;
      case PF_GPU_Framework_DIRECTX:
        return PrGPUDeviceFramework_DirectX;
      default:
        return PrGPUDeviceFramework_CUDA;
    }
  }

  // The device table's memory calls in the editing host's terms: a negative knob fails
  // with no memory; otherwise the knob is the result of a call that succeeded.
  static prSuiteError Allocate(csSDK_uint32 index, size_t bytes, void** memory, bool device) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(kPrSDKGPUDeviceSuite) || memory == nullptr) {
      return suiteError_Fail;
    }
    *memory = nullptr;
    if (host->faults_.allocate_result < 0) return host->faults_.allocate_result;
    const PF_Err err = device ? host->devices_.AllocateDevice(index, bytes, 0, memory)
                              : host->devices_.AllocateHost(index, bytes, memory);
    return err != PF_Err_NONE ? suiteError_Fail : host->faults_.allocate_result;
  }

  // Any error from the device table, such as an unknown index or block, is reported to the plug-in
  // as invalid parameters.
  static prSuiteError Free(csSDK_uint32 index, void* memory, bool device) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(kPrSDKGPUDeviceSuite)) return suiteError_Fail;
    const PF_Err err = device ? host->devices_.FreeDevice(index, memory)
                              : host->devices_.FreeHost(index, memory);
    return err != PF_Err_NONE ? suiteError_InvalidParms : suiteError_NoError;
  }

  static prSuiteError AllocateDeviceMemory(csSDK_uint32 index, size_t bytes, void** memory) {
    return Allocate(index, bytes, memory, true);
  }
  static prSuiteError FreeDeviceMemory(csSDK_uint32 index, void* memory) {
    return Free(index, memory, true);
  }
  static prSuiteError AllocateHostMemory(csSDK_uint32 index, size_t bytes, void** memory) {
    return Allocate(index, bytes, memory, false);
  }
  static prSuiteError FreeHostMemory(csSDK_uint32 index, void* memory) {
    return Free(index, memory, false);
  }

  // One query about a frame: its fault knob, else its value.
  template <typename T>
  static prSuiteError Query(const char* suite, PPixHand frame, prSuiteError PPix::*fault,
                            T PPix::*value, T* out) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(suite) || frame == nullptr || out == nullptr) {
      return suiteError_Fail;
    }
    if (frame->*fault != 0) return frame->*fault;
    *out = frame->*value;
    return suiteError_NoError;
  }

  static prSuiteError GetGPUPPixData(PPixHand frame, void** data) {
    return Query(kPrSDKGPUDeviceSuite, frame, &PPix::data_error, &PPix::data, data);
  }
  static prSuiteError GetGPUPPixDeviceIndex(PPixHand frame, csSDK_uint32* index) {
    return Query(kPrSDKGPUDeviceSuite, frame, &PPix::device_index_error, &PPix::device_index,
                 index);
  }
  static prSuiteError GetPixelFormat(PPixHand frame, PrPixelFormat* format) {
    return Query(kPrSDKPPixSuite, frame, &PPix::format_error, &PPix::format, format);
  }
  // The rectangle the plug-in passes is of its own platform's layout, whatever this
  // host's compile calls prRect.
  static prSuiteError GetBoundsMacOS(PPixHand frame, prRectMacOS* bounds) {
    PPixBounds b;
    const prSuiteError result =
        Query(kPrSDKPPixSuite, frame, &PPix::bounds_error, &PPix::bounds, &b);
    if (result != suiteError_NoError) return result;
    *bounds = prRectMacOS{static_cast<int16_t>(b.top), static_cast<int16_t>(b.left),
                          static_cast<int16_t>(b.bottom), static_cast<int16_t>(b.right)};
    return result;
  }
  // The values keep their full width here, in left, top, right, bottom order.
  static prSuiteError GetBoundsWindows(PPixHand frame, prRectWindows* bounds) {
    PPixBounds b;
    const prSuiteError result =
        Query(kPrSDKPPixSuite, frame, &PPix::bounds_error, &PPix::bounds, &b);
    if (result != suiteError_NoError) return result;
    *bounds = prRectWindows{b.left, b.top, b.right, b.bottom};
    return result;
  }
  static prSuiteError GetRowBytes(PPixHand frame, csSDK_int32* row_bytes) {
    return Query(kPrSDKPPixSuite, frame, &PPix::row_bytes_error, &PPix::row_bytes, row_bytes);
  }

  // Every read that passes Using is logged, including one that later fails on its index. An
  // override for that index wins, and an override of type 0 reports success without writing
  // *param.
  static prSuiteError GetParam(csSDK_int32 node_id, csSDK_int32 index, PrTime time,
                               PrParam* param) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(kPrSDKVideoSegmentSuite) || param == nullptr) {
      return suiteError_Fail;
    }
    host->reads_.push_back(ParamRead{node_id, index, time});
    const auto override_value = host->faults_.param_overrides.find(index);
    if (override_value != host->faults_.param_overrides.end()) {
      if (override_value->second.type != 0) *param = override_value->second;
      return suiteError_NoError;
    }
    // The host's list has no input layer: its parameter i is the store's i + 1.
    const size_t store_index = static_cast<size_t>(index) + 1;
    if (index < 0 || store_index >= host->store_.size()) return suiteError_InvalidParms;
    const PrParam value = PremiereParamOf(host->store_[store_index]);
    if (value.type != 0) *param = value;
    return suiteError_NoError;
  }

  // Both the rate and its failure come from the fault knobs, so a test can pick any
  // ticks-per-second value.
  static prSuiteError GetTicksPerSecond(PrTime* ticks) {
    PremiereGPUHost* host = Host();
    if (host == nullptr || !host->Using(kPrSDKTimeSuite)) return suiteError_Fail;
    if (host->faults_.ticks_error != 0) return host->faults_.ticks_error;
    *ticks = host->faults_.ticks_per_second;
    return suiteError_NoError;
  }
};

// Wires the util-funcs table into suites_, which is how both Startup and every instance record
// reach GetBasicSuite.
PremiereGPUHost::PremiereGPUHost(PrGPUFilterEntry entry, PluginPlatform platform)
    : entry_(entry), platform_(platform) {
  util_funcs_.getSPBasicSuite = &Callbacks::GetBasicSuite;
  suites_.piInterfaceVer = 1;
  suites_.utilFuncs = &util_funcs_;
}

// Instances whose private data is still set are disposed before shut-down, so the plug-in sees its
// instances go before its global teardown.
PremiereGPUHost::~PremiereGPUHost() {
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (instance && instance->record.ioPrivatePluginData != nullptr) {
      DisposeInstance(&instance->record);
    }
  }
  if (started_) Shutdown();
}

// The flag is pushed before the device is added, so its position matches the device's index as
// long as Add appends.
int PremiereGPUHost::AddDevice(std::unique_ptr<HostGPUDevice> device, bool meets_minimum) {
  meets_minimum_.push_back(meets_minimum);
  return devices_.Add(std::move(device));
}

// Sums the live device and host blocks over all devices; zero after a run means every allocation
// was freed.
int PremiereGPUHost::memory_outstanding() const {
  int blocks = 0;
  for (int k = 0; k < devices_.size(); ++k) {
    blocks += devices_.live_device_blocks(k) + devices_.live_host_blocks(k);
  }
  return blocks;
}

// Saves and restores the previous context, so calls can nest, for instance a Within inside another
// host call. The filter's result is passed through.
template <typename Function>
prSuiteError PremiereGPUHost::Enter(int instance_number, Function function) {
  Call call{this, instance_number};
  Call* previous = t_call;
  t_call = &call;
  const prSuiteError result = function();
  t_call = previous;
  return result;
}

// Only valid while t_call is set; every caller checks Host() first. Calls with no instance
// (start-up, shut-down) are always accepted.
bool PremiereGPUHost::Using(const char* suite) {
  if (t_call->instance < 0 || instance_counts_[t_call->instance].Held(suite) > 0) return true;
  ++calls_without_suite_;
  return false;
}

// The third argument to entry_ is 1 here and 0 on shut-down; on start-up the plug-in fills
// filter_, which every later instance call goes through. started_ is set only on success.
prSuiteError PremiereGPUHost::Startup() {
  csSDK_int32 index = 0;
  const prSuiteError result =
      Enter(-1, [&] { return entry_(1, &index, 1, &suites_, &filter_, &info_); });
  started_ = result == suiteError_NoError;
  return result;
}

// started_ is cleared before the call, so a shut-down that fails isn't repeated by the destructor.
prSuiteError PremiereGPUHost::Shutdown() {
  csSDK_int32 index = 0;
  started_ = false;
  return Enter(-1, [&] { return entry_(1, &index, 0, &suites_, nullptr, nullptr); });
}

// The counts slot and its number are taken even when creation fails, so instance numbers stay
// unique. The record lives in a heap-allocated Instance, so the pointer returned stays valid as
// instances_ grows.
PrGPUFilterInstance* PremiereGPUHost::CreateInstance(csSDK_uint32 device_index,
                                                     prSuiteError* result,
                                                     csSDK_int32 node_id) {
  std::unique_ptr<Instance> instance(new Instance);
  instance->number = static_cast<int>(instance_counts_.size());
  instance_counts_.emplace_back();
  PrGPUFilterInstance& record = instance->record;
  record.piSuites = &suites_;
  record.timelineID = 11;
  record.nodeID = node_id;
  record.deviceIndex = device_index;
  *result = Enter(instance->number, [&] { return filter_.CreateInstance(&record); });
  if (*result < 0) return nullptr;
  instances_.push_back(std::move(instance));
  return &instances_.back()->record;
}

// Unknown records are refused without calling the filter. The instance stays in instances_
// afterwards.
prSuiteError PremiereGPUHost::DisposeInstance(PrGPUFilterInstance* record) {
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (&instance->record == record) {
      return Enter(instance->number, [&] { return filter_.DisposeInstance(record); });
    }
  }
  return suiteError_InvalidParms;
}

// Wraps one input frame as the one-element array that RenderCall expects.
prSuiteError PremiereGPUHost::Render(PrGPUFilterInstance* instance,
                                     const PrGPUFilterRenderParams& params, PPix* in, PPix* out) {
  PPixHand frames[1] = {in};
  PPixHand out_frame = out;
  return RenderCall(instance, &params, frames, 1, &out_frame);
}

// Runs test code as if it were inside a filter call on that instance, so suite calls made directly
// are counted and checked against that instance's holdings. An unknown record runs nothing.
void PremiereGPUHost::Within(PrGPUFilterInstance* record, const std::function<void()>& function) {
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (&instance->record == record) {
      Enter(instance->number, [&] {
        function();
        return suiteError_NoError;
      });
    }
  }
}

// An unknown record returns invalid parameters without reaching the filter.
prSuiteError PremiereGPUHost::RenderCall(PrGPUFilterInstance* record,
                                         const PrGPUFilterRenderParams* params,
                                         const PPixHand* frames, csSDK_size_t count,
                                         PPixHand* out) {
  int number = -1;
  for (const std::unique_ptr<Instance>& instance : instances_) {
    if (&instance->record == record) number = instance->number;
  }
  if (number < 0) return suiteError_InvalidParms;
  return Enter(number, [&] { return filter_.Render(record, params, frames, count, out); });
}

// Describes the world's device buffer as the plug-in sees a frame; the fault fields keep their
// defaults, so queries about the frame succeed.
PPix PremiereGPUHost::FrameOf(const HostWorld& world, csSDK_uint32 device_index) {
  PPix frame;
  frame.format = world.format();
  frame.bounds = PPixBounds(0, 0, world.height(), world.width());
  frame.row_bytes = world.world()->rowbytes;
  frame.data = world.device_buffer();
  frame.device_index = device_index;
  return frame;
}
