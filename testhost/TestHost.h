// The host simulator: one effect instance of a loaded plug-in, driven through its
// EffectMain as the compositing host (After Effects) or the editing host (Premiere Pro)
// drives it. It keeps the registered parameters with their flags, UI flags and groups,
// applies user changes and UI updates back to its parameter store, runs render and the
// smart-render protocol with check-outs and pre-render data ownership, offers the
// suites the effect acquires, and can inject host failures.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "GPUDeviceTable.h"
#include "HostGPUDevice.h"
#include "HostSDK.h"
#include "HostWorld.h"
#include "PluginLibrary.h"

enum class HostApp { AfterEffects, Premiere };

// The time and scale of one frame, as the host's command records carry them.
struct FrameSettings {
  A_long current_time = 0;
  A_long time_step = 1;
  A_u_long time_scale = 30;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  PF_Quality quality = PF_Quality_HI;
  PF_Field field = PF_Field_FRAME;
};

// Host failures to inject; each applies to every later command until cleared.
struct HostFaults {
  std::set<std::string> missing_suites;  // AcquireSuite fails for these names
  int add_param_fail_at = -1;            // the k-th add_param call (from 1) fails
  PF_Err add_param_error = PF_Err_OUT_OF_MEMORY;
  int checkout_param_fail_index = -1;  // checkout_param of this index fails
  PF_Err checkout_param_error = PF_Err_INTERNAL_STRUCT_DAMAGED;
  PF_Err checkin_param_error = PF_Err_NONE;
  PF_Err checkout_layer_error = PF_Err_NONE;  // every checkout_layer call fails
  PF_Err checkout_layer_pixels_error = PF_Err_NONE;
  bool failed_checkout_leaves_world = false;  // that failure still hands over the input world
  bool null_input_world = false;  // checkout_layer_pixels succeeds with no world
  PF_Err checkout_output_error = PF_Err_NONE;
  bool null_output_world = false;
  PF_Err checkin_layer_pixels_error = PF_Err_NONE;
  PF_Err get_pixel_format_error = PF_Err_NONE;
  PF_Err clear_pixel_formats_error = PF_Err_NONE;
  PF_Err add_pixel_format_error = PF_Err_NONE;  // every AddSupportedPixelFormat call fails
  PF_Err update_param_ui_error = PF_Err_NONE;  // every PF_UpdateParamUI call fails
  std::set<std::string> null_suites;  // AcquireSuite succeeds for these but yields null
  // The GPU device suite.
  PF_Err get_device_info_error = PF_Err_NONE;
  bool device_incompatible = false;         // the compatible flag is clear
  PF_GPU_Framework reported_framework = 0;  // non-zero: reported in place of the device's own
  bool device_queue_changed = false;        // the device reports another queue than before
  int device_allocation_fail_at = -1;       // device allocation number k (from 1) fails
  PF_Err get_gpu_world_data_error = PF_Err_NONE;
  // Which world's GetGPUWorldData fails with that error.
  enum class WorldDataFailure { kBoth, kInputOnly, kOutputOnly };
  WorldDataFailure gpu_world_data_fails_for = WorldDataFailure::kBoth;
};

// What the effect asked of the host during one command.
struct CallRecord {
  struct LayerCheckout {
    A_long layer;
    A_long checkout_id;
    PF_RenderRequest request;
  };
  std::vector<int> params_checked_out;  // indexes, in call order
  std::vector<int> params_checked_in;
  std::vector<LayerCheckout> layer_checkouts;
  int pixel_checkouts = 0;  // checkout_layer_pixels calls
  int pixel_checkins = 0;
  int output_checkouts = 0;
  int device_info_calls = 0;  // GetDeviceInfo
  std::map<std::string, int> suites_acquired;  // by name
  std::map<std::string, int> suites_released;
  std::vector<int> ui_updates;  // PF_UpdateParamUI indexes
};

// The outcome of one smart render (pre-render, render, delete of the block).
struct SmartRenderResult {
  PF_Err pre_render_error = PF_Err_NONE;
  PF_Err render_error = PF_Err_NONE;
  PF_PreRenderOutput pre_render_output{};
  bool gpu = false;  // the frame went to the GPU smart render
  CallRecord pre_render;
  CallRecord render;
  PF_Err error() const { return pre_render_error != PF_Err_NONE ? pre_render_error : render_error; }
};

class TestHost {
 public:
  TestHost(EffectMainFunction entry, HostApp app);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  HostApp app() const { return app_; }
  HostFaults& faults() { return faults_; }
  // Called each time the effect gives its input layer back, from within its smart render
  // (its work for the frame done, the call not yet returned); null for none.
  void set_layer_checkin_hook(void (*hook)()) { layer_checkin_hook_ = hook; }

  // The record of the last command made through Call (or a command helper below) on the
  // calling thread's behalf, and its output record.
  const CallRecord& last_call() const { return last_call_; }
  const PF_OutData& out_data() const { return out_data_; }

  // Any command with explicit arguments: params (index 0 the input layer) and output may
  // be null; in and out are the worlds the smart-render callbacks hand over.
  PF_Err Call(PF_Cmd cmd, void* extra, const FrameSettings& frame = FrameSettings(),
              PF_ParamDef** params = nullptr, PF_LayerDef* output = nullptr,
              const HostWorld* in = nullptr, HostWorld* out = nullptr);

  PF_Err About(std::string* text);
  PF_Err GlobalSetup();
  // Registers the parameters and fills the store with their defaults.
  PF_Err ParamsSetup();

  // The registration as the effect made it, with the UI updates since applied; index 0
  // is the input layer. Empty before ParamsSetup.
  const std::vector<PF_ParamDef>& params() const { return params_; }
  // The group each parameter belongs to ("" at the top level and for the markers).
  std::string GroupOf(int index) const;
  // Supported pixel formats the effect declared (editing host).
  const std::vector<PF_PixelFormat>& declared_pixel_formats() const { return pixel_formats_; }

  // A user change of one parameter: its value is set in the store, and when the
  // parameter is supervised the effect is told (USER_CHANGED_PARAM); the values the
  // effect marks changed are taken back into the store.
  PF_Err ChangeSlider(int index, A_long value);
  PF_Err ChangeFloatSlider(int index, double value);
  PF_Err ChangePopup(int index, A_long value);
  PF_Err ChangeCheckbox(int index, bool on);
  PF_Err ChangeColor(int index, PF_Pixel color);
  // Tells the effect of a change whatever the parameter's flags.
  PF_Err SendUserChange(int index);
  PF_Err UpdateParamsUI();

  // The smart-render protocol of the compositing host over the given input: pre-render,
  // an output world of the answered size and the input's format, smart render, and the
  // deletion of the pre-render block through the effect's callback.
  // With a GPU device (an index of AddGPUDevice, set up with SetUpGPUDevice) and a float
  // input, the pre-render carries the device's gpu_data, framework and index; when the
  // effect answers that the GPU can render the frame, the host hands it GPU worlds on
  // that device (the input copied and uploaded, the output downloaded afterwards and
  // returned as a GPU world) through the GPU smart render; otherwise the processor one.
  SmartRenderResult SmartRender(const HostWorld& input, std::unique_ptr<HostWorld>* output,
                                const FrameSettings& frame = FrameSettings(),
                                int gpu_device = -1);
  // The compositing host asking for one region of the frame on the processor: the
  // pre-render request carries that rectangle (all four channels); the host hands the
  // effect the input pixels of the rectangle its layer check-out answered with, renders
  // into a world of the rectangle the effect answered with, and keeps the region it asked
  // for out of it, as a host crops what an effect returns beyond the request.
  SmartRenderResult SmartRenderRegion(const HostWorld& input, const PF_LRect& region,
                                      std::unique_ptr<HostWorld>* output,
                                      const FrameSettings& frame = FrameSettings());
  // The two phases on their own, for tests that hand the effect unusual records. The
  // smart render may check out the layer ids in allowed_ids (id 0 by default).
  PF_Err PreRender(PF_PreRenderInput* input, PF_PreRenderOutput* output, const HostWorld& in,
                   const FrameSettings& frame = FrameSettings());
  PF_Err SmartRenderCommand(PF_Cmd cmd, PF_SmartRenderInput* input, const HostWorld* in,
                            HostWorld* out, const FrameSettings& frame = FrameSettings(),
                            std::set<A_long> allowed_ids = {0});

  // The render command (the editing host's processor road) into output.
  PF_Err Render(const HostWorld& input, HostWorld* output,
                const FrameSettings& frame = FrameSettings());

  // GPU device set-up and set-down of the compositing host, with explicit records.
  PF_Err GPUDeviceSetup(PF_GPU_Framework what_gpu, A_u_long device_index, void** gpu_data);
  PF_Err GPUDeviceSetdown(void* gpu_data, PF_GPU_Framework what_gpu, A_u_long device_index);

  // The host's GPU devices. AddGPUDevice makes this machine's device of the framework
  // and returns its index, or -1 with the reason in *error.
  int AddGPUDevice(PF_GPU_Framework framework, std::string* error = nullptr);
  int AddGPUDevice(std::unique_ptr<HostGPUDevice> device);
  GPUDeviceTable& gpu_devices() { return devices_; }
  const GPUDeviceTable& gpu_devices() const { return devices_; }
  // GPU device set-up of a device, once, as the host runs it: the answered gpu_data and
  // out_flags2 are kept for the device's later smart renders and its set-down.
  PF_Err SetUpGPUDevice(int index);
  void* gpu_data(int index) const;
  A_u_long gpu_out_flags2(int index) const;
  // Set-down of every device set up, in index order; the first nonzero result. The
  // destructor sets down what is still set up.
  PF_Err SetDownGPUDevices();

  // Acquisitions and releases of a suite over the host's life, on every thread.
  int suite_acquisitions(const std::string& name) const;
  int suite_releases(const std::string& name) const;
  // GPU device suite calls whose effect_ref was not the command in flight on the calling
  // thread (or made with no command in flight).
  int effect_ref_mismatches() const;

  // Pre-render blocks handed to the host and deleted through the effect's callback.
  int pre_render_blocks_received() const { return blocks_received_.load(); }
  int pre_render_blocks_deleted() const { return blocks_deleted_.load(); }

  // Internal: one command in flight (the effect_ref the effect hands back).
  struct CallState;

 private:
  PF_Err Run(CallState* call, PF_Cmd cmd, void* extra, const FrameSettings& frame,
             PF_ParamDef** params, PF_LayerDef* output);
  PF_Err ChangeParam(int index, const std::function<void(PF_ParamDefUnion*)>& set);
  // The GPU smart render of one frame on device `index`, after its pre-render.
  void RenderOnDevice(int index, const HostWorld& input, const PF_SmartRenderInput& smart_input,
                      std::set<A_long> allowed_ids, std::unique_ptr<HostWorld>* output,
                      const FrameSettings& frame, SmartRenderResult* result);
  // A copy of the store with the input layer at index 0, and pointers into it.
  std::vector<PF_ParamDef> StoreCopy(const HostWorld* input);

  EffectMainFunction entry_;
  HostApp app_;
  HostFaults faults_;
  void (*layer_checkin_hook_)() = nullptr;
  mutable std::mutex mutex_;  // the store and the registration, while commands run on threads
  std::vector<PF_ParamDef> params_;
  std::vector<PF_PixelFormat> pixel_formats_;
  int add_param_calls_ = 0;
  CallRecord last_call_;
  PF_OutData out_data_{};
  std::atomic<int> blocks_received_{0};
  std::atomic<int> blocks_deleted_{0};

  struct GPUSetup {
    bool set_up = false;
    void* gpu_data = nullptr;
    A_u_long out_flags2 = 0;
  };
  GPUDeviceTable devices_;
  std::vector<GPUSetup> gpu_setups_;  // by device index, under mutex_
  mutable std::mutex suites_mutex_;
  std::map<std::string, std::pair<int, int>> suite_totals_;  // acquired, released
  std::atomic<int> effect_ref_mismatches_{0};

  friend struct TestHostCallbacks;
};
