// The editing host's side of its GPU filter interface: start-up and shut-down through
// the filter's entry point, one instance per GPU device, frames held as PPix on device
// buffers, the eight suites (counted per suite and per instance), parameters in the
// editing host's own forms, and fault knobs for every query the filter makes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GPUDeviceTable.h"
#include "HostGPUDevice.h"
#include "HostSDK.h"
#include "HostWorld.h"

// The platform a loaded plug-in was built for; the host hands it records in that
// platform's layouts.
enum class PluginPlatform { MacOS, Windows };

// The platform of the plug-in objects built with the including code.
#ifdef TAPELOOM_TARGET_WINDOWS
constexpr PluginPlatform kBuiltPlatform = PluginPlatform::Windows;
#else
constexpr PluginPlatform kBuiltPlatform = PluginPlatform::MacOS;
#endif

// A frame's edges as the host keeps them: 32-bit, so that a test can hand a Windows
// plug-in edges that no 16-bit rectangle holds. The bounds query writes them in the
// loaded platform's layout (16-bit edges on macOS, truncated as the host's own would be).
struct PPixBounds {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  constexpr PPixBounds() = default;
  constexpr PPixBounds(int32_t top_edge, int32_t left_edge, int32_t bottom_edge,
                       int32_t right_edge)
      : top(top_edge), left(left_edge), bottom(bottom_edge), right(right_edge) {}
  constexpr PPixBounds(const prRectMacOS& r) : PPixBounds(r.top, r.left, r.bottom, r.right) {}
};

// One frame the host holds on a device, with a knob for each query about it.
struct PPix {
  PrPixelFormat format = PrPixelFormat_GPU_BGRA_4444_32f;
  PPixBounds bounds{};
  csSDK_int32 row_bytes = 0;
  void* data = nullptr;  // the device buffer
  csSDK_uint32 device_index = 0;
  prSuiteError format_error = 0;
  prSuiteError bounds_error = 0;
  prSuiteError row_bytes_error = 0;
  prSuiteError data_error = 0;
  prSuiteError device_index_error = 0;
};

// Acquisitions and releases, by suite name.
struct SuiteCounts {
  std::map<std::string, int> acquired;
  std::map<std::string, int> released;
  // Every suite acquired as often as released.
  bool Balanced() const;
  int Held(const std::string& name) const;
};

// Host failures to inject; each applies until cleared.
struct PremiereGPUFaults {
  std::set<std::string> missing_suites;  // AcquireSuite fails for these names
  std::set<std::string> null_suites;     // AcquireSuite succeeds with a null suite
  prSuiteError device_info_error = 0;
  prSuiteError ticks_error = 0;
  PrTime ticks_per_second = 254016000000;
  // Parameter reads by the host's position: a value of another type code, or type 0
  // for a read that fills nothing.
  std::map<csSDK_int32, PrParam> param_overrides;
  // The memory allocators' result: negative fails with no memory, else memory is
  // handed out with this result.
  prSuiteError allocate_result = 0;
};

struct ParamRead {
  csSDK_int32 node_id;
  csSDK_int32 index;
  PrTime time;
};

class PremiereGPUHost {
 public:
  explicit PremiereGPUHost(PrGPUFilterEntry entry,
                           PluginPlatform platform = PluginPlatform::MacOS);
  ~PremiereGPUHost();  // disposes of the instances left and shuts down
  PremiereGPUHost(const PremiereGPUHost&) = delete;
  PremiereGPUHost& operator=(const PremiereGPUHost&) = delete;

  PremiereGPUFaults& faults() { return faults_; }
  PluginPlatform platform() const { return platform_; }

  // The host's GPU devices, numbered from 0 in the order added; a device below the
  // host's minimum for acceleration says so in its information.
  int AddDevice(std::unique_ptr<HostGPUDevice> device, bool meets_minimum = true);
  GPUDeviceTable& devices() { return devices_; }

  // Entry-point start-up for filter 0 (the table and information are kept); shut-down.
  prSuiteError Startup();
  prSuiteError Shutdown();
  const PrGPUFilter& filter() const { return filter_; }

  // An instance for a device; its record stays at the same address until disposal.
  // Null with *result the filter's code when creation was declined.
  PrGPUFilterInstance* CreateInstance(csSDK_uint32 device_index, prSuiteError* result,
                                      csSDK_int32 node_id = 7);
  prSuiteError DisposeInstance(PrGPUFilterInstance* instance);
  // Renders one frame of the instance's device: in to out.
  prSuiteError Render(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams& params,
                      PPix* in, PPix* out);
  // A frame of a GPU world on a device of the host, by its index.
  static PPix FrameOf(const HostWorld& world, csSDK_uint32 device_index);
  // Any render call, for tests that hand the filter unusual arguments.
  prSuiteError RenderCall(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params,
                          const PPixHand* frames, csSDK_size_t count, PPixHand* out);

  // Runs a function as a call of the instance in flight (as the filter's callbacks run).
  void Within(PrGPUFilterInstance* instance, const std::function<void()>& function);

  // The parameter values served, from the compositing host's store (index 0 the input
  // layer), converted to the editing host's forms.
  void SetParams(const std::vector<PF_ParamDef>& store) { store_ = store; }
  const std::vector<ParamRead>& param_reads() const { return reads_; }
  void ClearParamReads() { reads_.clear(); }

  // Suite counts of all instances together and of one (by creation order, from 0).
  const SuiteCounts& counts() const { return total_counts_; }
  const SuiteCounts& counts_of(int instance_number) const { return instance_counts_[instance_number]; }
  int instances_created() const { return static_cast<int>(instance_counts_.size()); }
  // Suite calls made by an instance that held no such suite at the time.
  int calls_without_suite() const { return calls_without_suite_; }
  // Device and host memory handed out and not yet given back, over all devices.
  int memory_outstanding() const;

  // Internal: the callbacks reach the host through the call in flight.
  struct Callbacks;

 private:
  struct Instance {
    PrGPUFilterInstance record{};
    int number = 0;
  };
  // Runs a call into the filter with this host and instance as the one in flight.
  template <typename Call>
  prSuiteError Enter(int instance_number, Call call);
  // Counts a suite call; false (and counted as a fault) when the caller holds no such suite.
  bool Using(const char* suite);

  PrGPUFilterEntry entry_;
  PluginPlatform platform_;
  PremiereGPUFaults faults_;
  GPUDeviceTable devices_;
  std::vector<bool> meets_minimum_;
  PrGPUFilter filter_{};
  PrGPUFilterInfo info_{};
  bool started_ = false;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<SuiteCounts> instance_counts_;
  SuiteCounts total_counts_;
  std::vector<PF_ParamDef> store_;
  std::vector<ParamRead> reads_;
  int calls_without_suite_ = 0;
  piSuites suites_{};
  PlugUtilFuncs util_funcs_{};
};

// A parameter of the compositing host's store in the editing host's form: sliders as
// doubles, popups counted from 0, checkboxes as bool, the colour packed in 64 bits.
PrParam PremiereParamOf(const PF_ParamDef& def);
