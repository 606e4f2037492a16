/*
 * Drives an effect plugin through its entry function the way a host would, for tests. Each command
 * gets a fresh PF_InData and PF_OutData and a CallState whose address serves as the effect_ref.
 * The static TestHostCallbacks find that CallState again, through effect_ref or the thread's
 * t_current, log into its record and return the errors set in faults_. Run copies that record into
 * last_call_. Parameters live in params_, with the input layer at index 0, so ParamsSetup must
 * come before any change or render, and each render hands the effect copies from StoreCopy. mutex_
 * guards params_, pixel formats, GPU setups and the last results; suites_mutex_ guards the suite
 * totals.
 */
#include "TestHost.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The state of one command in flight; the effect hands it back as its effect_ref.
struct TestHost::CallState {
  TestHost* host = nullptr;
  // The input world, or null when the command has no layer; CheckoutLayer, GetPixelFormat and
  // GetGPUWorldData compare worlds against it by pointer.
  const HostWorld* in = nullptr;
  // The world CheckoutOutput hands out, or null.
  HostWorld* out = nullptr;
  std::set<A_long> allowed_pixel_ids;  // layer check-outs the smart render may take
  std::map<const PF_ParamDef*, int> params_out;  // checked-out definitions, by address
  // Points at Run's stack PF_InData only while the entry function runs; Run resets it to null
  // afterwards.
  PF_InData* in_data = nullptr;
  // Filled by the callbacks during the command; Run copies it into the host's last_call_ when the
  // entry returns.
  CallRecord record;
};

namespace {

// Suites have no effect_ref of their own: the command in flight on this thread.
thread_local TestHost::CallState* t_current = nullptr;

// GPU device suite calls made with no command in flight on their thread.
std::atomic<int> g_stray_suite_calls{0};

constexpr A_long kAfterEffectsApplId = 0x46585443;  // 'FXTC'
// Returned by AcquireSuite and ReleaseSuite for every failure: no command in flight, a null
// argument, a suite listed as missing, or an unknown name and version pair.
constexpr SPErr kSuiteNotFound = 0x53214664;        // 'S!Fd'

// Valid only while the CallState that Run stored as effect_ref is alive, which is during the entry
// call, because the CallState lives on its caller's stack.
TestHost::CallState* StateOf(PF_ProgPtr effect_ref) {
  return reinterpret_cast<TestHost::CallState*>(effect_ref);
}

// Gives the bits per channel the pre-render input reports; any format not listed counts as 8.
A_short BitDepthOf(uint32_t format) {
  switch (format) {
    case PF_PixelFormat_ARGB64:
      return 16;
    case PF_PixelFormat_ARGB128:
    case PF_PixelFormat_GPU_BGRA128:
      return 32;
    default:
      return 8;
  }
}

}  // namespace

// The host's side of every callback and suite the effect reaches.
struct TestHostCallbacks {
  // vsnprintf truncates at 255 characters plus the terminator. The return value is its count,
  // which is larger than what was written when the text was cut, and negative on an encoding
  // error.
  static A_long Sprintf(A_char* buffer, const A_char* format, ...) {
    // The effect prints only into return_msg, 256 bytes.
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, 256, format, args);
    va_end(args);
    return n;
  }

  // The counter is incremented before the failure check, so add_param_fail_at = 1 fails the first
  // call. A failed call stores nothing, but it still counts. Only index -1, which means append, is
  // accepted, and the layer already sits at index 0, so the first effect parameter lands at index
  // 1.
  static PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    TestHost* host = StateOf(effect_ref)->host;
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->add_param_calls_;
    if (host->add_param_calls_ == host->faults_.add_param_fail_at) {
      return host->faults_.add_param_error;
    }
    if (index != -1 || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    host->params_.push_back(*def);
    return PF_Err_NONE;
  }

  static PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, A_long, A_u_long,
                              PF_ParamDef* param) {
    TestHost::CallState* call = StateOf(effect_ref);
    TestHost* host = call->host;
    // The index is logged before any check, so the record shows attempts that fail as well.
    call->record.params_checked_out.push_back(index);
    if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The address is registered before the error is returned, so the effect can still check in a
    // definition whose check-out failed.
    call->params_out[param] = index;
    if (index == host->faults_.checkout_param_fail_index) return host->faults_.checkout_param_error;
    std::lock_guard<std::mutex> lock(host->mutex_);
    // Index 0 is the host's layer, not a value parameter, so it is rejected along with anything
    // past the end.
    if (index <= 0 || index >= static_cast<int>(host->params_.size())) return PF_Err_INVALID_INDEX;
    *param = host->params_[index];
    // The copy carries no change flags from earlier commands.
    param->uu.change_flags = PF_ChangeFlag_NONE;
    return PF_Err_NONE;
  }

  static PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    TestHost::CallState* call = StateOf(effect_ref);
    auto it = call->params_out.find(param);
    // A check-in of an address never checked out, or already checked in, is logged as -1 and
    // refused.
    call->record.params_checked_in.push_back(it != call->params_out.end() ? it->second : -1);
    if (it == call->params_out.end()) return PF_Err_BAD_CALLBACK_PARAM;
    call->params_out.erase(it);
    // The address is erased before returning, so a second check-in of the same definition fails.
    return call->host->faults_.checkin_param_error;
  }

  static PF_Err CheckoutLayer(PF_ProgPtr effect_ref, A_long index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long, A_long, A_u_long,
                              PF_CheckoutResult* result) {
    TestHost::CallState* call = StateOf(effect_ref);
    if (req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Logged before the error check, so CheckedOutIds later allows every id the effect asked for,
    // even when this check-out failed.
    call->record.layer_checkouts.push_back({index, checkout_id, *req});
    if (call->host->faults_.checkout_layer_error != PF_Err_NONE) {
      return call->host->faults_.checkout_layer_error;
    }
    // Only layer index 0, the input, exists.
    if (index != 0 || call->in == nullptr) return PF_Err_INVALID_INDEX;
    std::memset(result, 0, sizeof *result);
    const PF_LRect extent{0, 0, call->in->width(), call->in->height()};
    result->max_result_rect = extent;
    PF_LRect r = req->rect;
    r.left = r.left > extent.left ? r.left : extent.left;
    r.top = r.top > extent.top ? r.top : extent.top;
    r.right = r.right < extent.right ? r.right : extent.right;
    r.bottom = r.bottom < extent.bottom ? r.bottom : extent.bottom;
    // The request is intersected with the layer. On a 100x80 input, {-10,-10,50,50} becomes
    // {0,0,50,50}, and {120,0,200,10} gives right 100 < left 120, so the result is the all-zero
    // rectangle.
    if (r.right <= r.left || r.bottom <= r.top) r = PF_LRect{0, 0, 0, 0};
    result->result_rect = r;
    result->par = PF_RationalScale{1, 1};
    result->ref_width = extent.right;
    result->ref_height = extent.bottom;
    return PF_Err_NONE;
  }

  static PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id,
                                    PF_EffectWorld** pixels) {
    TestHost::CallState* call = StateOf(effect_ref);
    const HostFaults& faults = call->host->faults_;
    ++call->record.pixel_checkouts;
    if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    if (faults.checkout_layer_pixels_error != PF_Err_NONE) {
      if (faults.failed_checkout_leaves_world && call->in != nullptr) {
        *pixels = const_cast<PF_EffectWorld*>(call->in->world());
      }
      return faults.checkout_layer_pixels_error;
    }
    // Only ids checked out during the pre-render are accepted; Call allows just id 0.
    if (call->allowed_pixel_ids.count(checkout_id) == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // With null_input_world set, the call succeeds but hands back a null world.
    if (!faults.null_input_world && call->in != nullptr) {
      *pixels = const_cast<PF_EffectWorld*>(call->in->world());
    }
    return PF_Err_NONE;
  }

  static PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    TestHost::CallState* call = StateOf(effect_ref);
    ++call->record.pixel_checkins;
    // The hook runs on every check-in, before the id is validated.
    if (void (*hook)() = call->host->layer_checkin_hook_) hook();
    if (call->allowed_pixel_ids.count(checkout_id) == 0) return PF_Err_BAD_CALLBACK_PARAM;
    return call->host->faults_.checkin_layer_pixels_error;
  }

  static PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    TestHost::CallState* call = StateOf(effect_ref);
    const HostFaults& faults = call->host->faults_;
    ++call->record.output_checkouts;
    if (output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *output = nullptr;
    if (faults.checkout_output_error != PF_Err_NONE) return faults.checkout_output_error;
    // With null_output_world set, the call succeeds but hands back a null world.
    if (!faults.null_output_world && call->out != nullptr) *output = call->out->world();
    return PF_Err_NONE;
  }

  // Suites.
  static PF_Err ClearSupportedPixelFormats(PF_ProgPtr effect_ref) {
    // The error check is made before the lock is taken, so a failing clear leaves the list as it
    // was.
    TestHost* host = StateOf(effect_ref)->host;
    if (host->faults_.clear_pixel_formats_error != PF_Err_NONE) {
      return host->faults_.clear_pixel_formats_error;
    }
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->pixel_formats_.clear();
    return PF_Err_NONE;
  }

  static PF_Err AddSupportedPixelFormat(PF_ProgPtr effect_ref, PF_PixelFormat format) {
    TestHost* host = StateOf(effect_ref)->host;
    if (host->faults_.add_pixel_format_error != PF_Err_NONE) return host->faults_.add_pixel_format_error;
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->pixel_formats_.push_back(format);
    return PF_Err_NONE;
  }

  static PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    // This suite call carries no effect_ref, so the command is found through the thread's
    // t_current.
    TestHost::CallState* call = t_current;
    if (call == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (call->host->faults_.get_pixel_format_error != PF_Err_NONE) {
      return call->host->faults_.get_pixel_format_error;
    }
    // Worlds are matched by address; any world other than this command's input or output is
    // refused.
    if (call->in != nullptr && world == call->in->world()) {
      *format = call->in->format();
    } else if (call->out != nullptr && world == call->out->world()) {
      *format = call->out->format();
    } else {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    return PF_Err_NONE;
  }

  // The GPU device suite: every call must carry the effect_ref of the command in flight
  // on its thread; the host it belongs to is that command's.
  static TestHost* GPUSuiteHost(PF_ProgPtr effect_ref) {
    TestHost::CallState* call = t_current;
    if (call == nullptr) {
      // No host is known here, so the count goes into the process-wide counter, which
      // effect_ref_mismatches() adds for every host.
      ++g_stray_suite_calls;
      return nullptr;
    }
    // A wrong effect_ref is counted, but the call is still served for the host of the command in
    // flight.
    if (effect_ref != reinterpret_cast<PF_ProgPtr>(call)) ++call->host->effect_ref_mismatches_;
    return call->host;
  }

  static PF_Err GetDeviceInfo(PF_ProgPtr effect_ref, A_u_long index, PF_GPUDeviceInfo* info) {
    TestHost* host = GPUSuiteHost(effect_ref);
    if (host == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Zeroed before any error return, so a failed call leaves an all-zero info.
    std::memset(info, 0, sizeof *info);
    ++t_current->record.device_info_calls;
    const HostFaults& faults = host->faults_;
    if (faults.get_device_info_error != PF_Err_NONE) return faults.get_device_info_error;
    HostGPUDevice* device = host->devices_.device(index);
    if (device == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const HostGPUDevice::Handles h = device->handles();
    info->device_framework =
        faults.reported_framework != 0 ? faults.reported_framework : device->framework();
    info->compatibleB = faults.device_incompatible ? 0 : 1;
    info->platformPV = h.platform;
    info->devicePV = h.device;
    info->contextPV = h.context;
    info->command_queuePV = faults.device_queue_changed ? device->spare_queue() : h.queue;
    return PF_Err_NONE;
  }

  static PF_Err AllocateDeviceMemory(PF_ProgPtr effect_ref, A_u_long index, size_t size,
                                     void** memory) {
    TestHost* host = GPUSuiteHost(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // device_allocation_fail_at is passed straight to the device list, which decides which
    // allocation fails.
    return host->devices_.AllocateDevice(index, size, host->faults_.device_allocation_fail_at,
                                         memory);
  }

  static PF_Err FreeDeviceMemory(PF_ProgPtr effect_ref, A_u_long index, void* memory) {
    TestHost* host = GPUSuiteHost(effect_ref);
    return host != nullptr ? host->devices_.FreeDevice(index, memory) : PF_Err_BAD_CALLBACK_PARAM;
  }

  static PF_Err AllocateHostMemory(PF_ProgPtr effect_ref, A_u_long index, size_t size,
                                   void** memory) {
    TestHost* host = GPUSuiteHost(effect_ref);
    return host != nullptr ? host->devices_.AllocateHost(index, size, memory)
                           : PF_Err_BAD_CALLBACK_PARAM;
  }

  static PF_Err FreeHostMemory(PF_ProgPtr effect_ref, A_u_long index, void* memory) {
    TestHost* host = GPUSuiteHost(effect_ref);
    return host != nullptr ? host->devices_.FreeHost(index, memory) : PF_Err_BAD_CALLBACK_PARAM;
  }

  // A world on a device yields its device buffer; a GPU world in host memory (the
  // command tests' worlds) its pixels.
  static PF_Err GetGPUWorldData(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data) {
    TestHost* host = GPUSuiteHost(effect_ref);
    if (host == nullptr || world == nullptr || data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *data = nullptr;
    TestHost::CallState* call = t_current;
    const HostFaults& faults = host->faults_;
    using Failure = HostFaults::WorldDataFailure;
    const bool input = call->in != nullptr && world == call->in->world();
    // With kBoth, every world fails. With kInputOnly, the left side is true and only the input
    // world fails. With any other setting, the left side is false, so only worlds that are not the
    // input fail.
    if (faults.get_gpu_world_data_error != PF_Err_NONE &&
        (faults.gpu_world_data_fails_for == Failure::kBoth ||
         (faults.gpu_world_data_fails_for == Failure::kInputOnly) == input)) {
      return faults.get_gpu_world_data_error;
    }
    const HostWorld* found = nullptr;
    if (input) found = call->in;
    // Checked after the input, so a world that is both input and output resolves to the output.
    if (call->out != nullptr && world == call->out->world()) found = call->out;
    // Only BGRA128 GPU worlds have GPU data.
    if (found == nullptr || found->format() != PF_PixelFormat_GPU_BGRA128) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *data = found->device() != nullptr ? found->device_buffer() : world->data;
    return PF_Err_NONE;
  }

  // The effect's UI changes: the disabled state, the flags and the name, never the value.
  static PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    TestHost::CallState* call = StateOf(effect_ref);
    TestHost* host = call->host;
    // Logged before any check, so refused updates appear in the record too.
    call->record.ui_updates.push_back(index);
    if (host->faults_.update_param_ui_error != PF_Err_NONE) return host->faults_.update_param_ui_error;
    std::lock_guard<std::mutex> lock(host->mutex_);
    if (def == nullptr || index <= 0 || index >= static_cast<int>(host->params_.size())) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The stored definition is edited in place, under the lock. Values are never touched, and any
    // effect code that reads params_ sees the new flags at once.
    PF_ParamDef& kept = host->params_[index];
    kept.ui_flags = def->ui_flags;
    kept.flags = def->flags;
    std::memcpy(kept.name, def->name, sizeof kept.name);
    // The name is copied at full size and then terminated, so a name with no terminator cannot run
    // past the buffer.
    kept.name[sizeof kept.name - 1] = '\0';
    return PF_Err_NONE;
  }

  // A name matches only at the exact version listed; any other version of the same suite is not
  // found. The tables are static and shared by every host.
  static const void* FindSuite(const std::string& name, int32_t version) {
    static const PF_PixelFormatSuite1 pixel_format_suite{AddSupportedPixelFormat,
                                                         ClearSupportedPixelFormats};
    static const PF_WorldSuite2 world_suite{GetPixelFormat};
    static const PF_GPUDeviceSuite1 gpu_device_suite{GetDeviceInfo,      AllocateDeviceMemory,
                                                     FreeDeviceMemory,   AllocateHostMemory,
                                                     FreeHostMemory,     GetGPUWorldData};
    static const PF_ParamUtilsSuite3 param_utils_suite{UpdateParamUI};
    if (name == kPFParamUtilsSuite && version == kPFParamUtilsSuiteVersion3) return &param_utils_suite;
    if (name == kPFPixelFormatSuite && version == kPFPixelFormatSuiteVersion1) return &pixel_format_suite;
    if (name == kPFWorldSuite && version == kPFWorldSuiteVersion2) return &world_suite;
    if (name == kPFGPUDeviceSuite && version == kPFGPUDeviceSuiteVersion1) return &gpu_device_suite;
    return nullptr;
  }

  static SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
    TestHost::CallState* call = t_current;
    if (call == nullptr || name == nullptr || suite == nullptr) return kSuiteNotFound;
    *suite = nullptr;
    TestHost* host = call->host;
    // A suite listed in missing_suites fails even when it exists.
    if (host->faults_.missing_suites.count(name) != 0) return kSuiteNotFound;
    const void* found = FindSuite(name, version);
    if (found == nullptr) return kSuiteNotFound;
    // Counted both per command and in the host's totals, including when null_suites then hands
    // back a null pointer with success.
    ++call->record.suites_acquired[name];
    {
      std::lock_guard<std::mutex> lock(host->suites_mutex_);
      ++host->suite_totals_[name].first;
    }
    *suite = host->faults_.null_suites.count(name) != 0 ? nullptr : found;
    return 0;
  }

  static SPErr ReleaseSuite(const char* name, int32_t version) {
    TestHost::CallState* call = t_current;
    // A release is counted for any known name and version, whether or not it was acquired or
    // marked missing.
    if (call == nullptr || name == nullptr || FindSuite(name, version) == nullptr) {
      return kSuiteNotFound;
    }
    ++call->record.suites_released[name];
    std::lock_guard<std::mutex> lock(call->host->suites_mutex_);
    ++call->host->suite_totals_[name].second;
    return 0;
  }
};

namespace {

// These tables are shared by every host and command; the functions in them find their command
// through effect_ref or t_current.
PF_UtilCallbacks g_utils{{&TestHostCallbacks::Sprintf}};
SPBasicSuite g_basic_suite{&TestHostCallbacks::AcquireSuite, &TestHostCallbacks::ReleaseSuite};
PF_PreRenderCallbacks g_pre_render_callbacks{&TestHostCallbacks::CheckoutLayer};
PF_SmartRenderCallbacks g_smart_render_callbacks{&TestHostCallbacks::CheckoutLayerPixels,
                                                 &TestHostCallbacks::CheckinLayerPixels,
                                                 &TestHostCallbacks::CheckoutOutput};

}  // namespace

TestHost::TestHost(EffectMainFunction entry, HostApp app) : entry_(entry), app_(app) {}

// Sends a setdown for each device that was set up, while the entry function and the devices are
// still alive.
TestHost::~TestHost() { SetDownGPUDevices(); }

PF_Err TestHost::Run(CallState* call, PF_Cmd cmd, void* extra, const FrameSettings& frame,
                     PF_ParamDef** params, PF_LayerDef* output) {
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof in_data);
  in_data.inter.checkout_param = &TestHostCallbacks::CheckoutParam;
  in_data.inter.checkin_param = &TestHostCallbacks::CheckinParam;
  in_data.inter.add_param = &TestHostCallbacks::AddParam;
  in_data.utils = &g_utils;
  in_data.effect_ref = reinterpret_cast<PF_ProgPtr>(call);
  in_data.quality = frame.quality;
  in_data.version = PF_SpecVersion{13, 29};
  // The application id comes from the HostApp passed to the constructor.
  in_data.appl_id = app_ == HostApp::Premiere ? PF_APPL_ID_PREMIERE : kAfterEffectsApplId;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At least 1, so the layer is counted even before ParamsSetup has run.
    in_data.num_params = params_.empty() ? 1 : static_cast<A_long>(params_.size());
  }
  in_data.current_time = frame.current_time;
  in_data.time_step = frame.time_step;
  in_data.local_time_step = frame.time_step;
  in_data.time_scale = frame.time_scale;
  in_data.field = frame.field;
  if (call->in != nullptr) {
    in_data.width = call->in->width();
    in_data.height = call->in->height();
    // The extent hint covers the whole input; commands with no input leave width, height and the
    // hint at zero.
    in_data.extent_hint = PF_LRect{0, 0, in_data.width, in_data.height};
  }
  in_data.downsample_x = frame.downsample_x;
  in_data.downsample_y = frame.downsample_y;
  in_data.pixel_aspect_ratio = PF_RationalScale{1, 1};
  in_data.pica_basicP = &g_basic_suite;
  // Published only for the duration of the entry call; the pointer targets this stack frame.
  call->in_data = &in_data;

  PF_OutData out_data;
  std::memset(&out_data, 0, sizeof out_data);
  out_data.num_params = in_data.num_params;

  // The previous value is saved and restored, so a Run made while another command is in flight on
  // this thread hands t_current back to the outer command.
  CallState* previous = t_current;
  t_current = call;
  const PF_Err err = entry_(cmd, &in_data, &out_data, params, output, extra);
  t_current = previous;
  call->in_data = nullptr;

  // Each Run overwrites last_call_ and out_data_. About, SetUpGPUDevice and SmartRenderRegion read
  // them right after their own command.
  std::lock_guard<std::mutex> lock(mutex_);
  last_call_ = call->record;
  out_data_ = out_data;
  return err;
}

PF_Err TestHost::Call(PF_Cmd cmd, void* extra, const FrameSettings& frame, PF_ParamDef** params,
                      PF_LayerDef* output, const HostWorld* in, HostWorld* out) {
  CallState call;
  call.host = this;
  call.in = in;
  call.out = out;
  // Outside a smart render, only pixel check-out id 0 is accepted.
  call.allowed_pixel_ids = {0};
  return Run(&call, cmd, extra, frame, params, output);
}

PF_Err TestHost::About(std::string* text) {
  const PF_Err err = Call(PF_Cmd_ABOUT, nullptr);
  // return_msg may fill its buffer with no terminator, so strnlen bounds the copy.
  text->assign(out_data_.return_msg, strnlen(out_data_.return_msg, sizeof out_data_.return_msg));
  return err;
}

PF_Err TestHost::GlobalSetup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the command, so the list holds only what this setup adds.
    pixel_formats_.clear();
  }
  return Call(PF_Cmd_GLOBAL_SETUP, nullptr);
}

PF_Err TestHost::ParamsSetup() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.clear();
    // Reset so that add_param_fail_at counts from the first AddParam of this setup.
    add_param_calls_ = 0;
    // The host adds the input layer itself, at index 0.
    PF_ParamDef layer;
    std::memset(&layer, 0, sizeof layer);
    layer.param_type = PF_Param_LAYER;
    params_.push_back(layer);
  }
  const PF_Err err = Call(PF_Cmd_PARAMS_SETUP, nullptr);
  if (err != PF_Err_NONE) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps only the host's layer at index 0.
    params_.resize(1);  // the effect's registration failed: it has no parameters
  }
  return err;
}

// Walks the definitions 1 through index. A GROUP_START sets the current group and a GROUP_END
// clears it, so groups do not nest here. For [layer, start "A", slider, end, slider], GroupOf(2)
// is "A", GroupOf(1) is "" (a group's own start is outside it), and GroupOf(4) is "".
std::string TestHost::GroupOf(int index) const {
  std::string group;
  for (int i = 1; i < static_cast<int>(params_.size()) && i <= index; ++i) {
    const PF_ParamDef& def = params_[i];
    if (def.param_type == PF_Param_GROUP_START) {
      group = i == index ? "" : def.name;
    } else if (def.param_type == PF_Param_GROUP_END) {
      group.clear();
    }
  }
  return group;
}

std::vector<PF_ParamDef> TestHost::StoreCopy(const HostWorld* input) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A snapshot taken under the lock, so the effect works on copies and params_ stays unchanged
  // during the command.
  std::vector<PF_ParamDef> values = params_;
  // Cleared so the host sees only the changes the effect marks during this command.
  for (PF_ParamDef& def : values) def.uu.change_flags = PF_ChangeFlag_NONE;
  // Index 0 carries the input world when one is given; otherwise it stays as stored.
  if (!values.empty() && input != nullptr) values[0].u.ld = *input->world();
  return values;
}

PF_Err TestHost::ChangeParam(int index, const std::function<void(PF_ParamDefUnion*)>& set) {
  bool supervised = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is released before SendUserChange, since Run and callbacks such as CheckoutParam
    // lock the same non-recursive mutex_.
    if (index <= 0 || index >= static_cast<int>(params_.size())) return PF_Err_INVALID_INDEX;
    set(&params_[index].u);
    supervised = (params_[index].flags & PF_ParamFlag_SUPERVISE) != 0;
  }
  // A parameter without SUPERVISE changes silently; the effect is told only about supervised ones.
  return supervised ? SendUserChange(index) : PF_Err_NONE;
}

PF_Err TestHost::SendUserChange(int index) {
  std::vector<PF_ParamDef> values = StoreCopy(nullptr);
  std::vector<PF_ParamDef*> pointers;
  for (PF_ParamDef& def : values) pointers.push_back(&def);
  PF_UserChangedParamExtra extra{index};
  const PF_Err err = Call(PF_Cmd_USER_CHANGED_PARAM, &extra, FrameSettings(), pointers.data());
  // The host keeps the values the effect marked changed, whatever the result.
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 1; i < values.size() && i < params_.size(); ++i) {
    // Only values are taken back, by index. UI changes reach params_ directly through
    // UpdateParamUI.
    if (values[i].uu.change_flags & PF_ChangeFlag_CHANGED_VALUE) params_[i].u = values[i].u;
  }
  return err;
}

PF_Err TestHost::ChangeSlider(int index, A_long value) {
  // Each setter writes one member of the value union, chosen by the method; the stored param_type
  // is not consulted.
  return ChangeParam(index, [&](PF_ParamDefUnion* u) { u->sd.value = value; });
}

PF_Err TestHost::ChangeFloatSlider(int index, double value) {
  return ChangeParam(index, [&](PF_ParamDefUnion* u) { u->fs_d.value = value; });
}

PF_Err TestHost::ChangePopup(int index, A_long value) {
  return ChangeParam(index, [&](PF_ParamDefUnion* u) { u->pd.value = value; });
}

PF_Err TestHost::ChangeCheckbox(int index, bool on) {
  return ChangeParam(index, [&](PF_ParamDefUnion* u) { u->bd.value = on ? 1 : 0; });
}

PF_Err TestHost::ChangeColor(int index, PF_Pixel color) {
  return ChangeParam(index, [&](PF_ParamDefUnion* u) { u->cd.value = color; });
}

PF_Err TestHost::UpdateParamsUI() {
  std::vector<PF_ParamDef> values = StoreCopy(nullptr);
  std::vector<PF_ParamDef*> pointers;
  for (PF_ParamDef& def : values) pointers.push_back(&def);
  // The effect gets value copies, while its UI changes come back through UpdateParamUI onto
  // params_ itself.
  return Call(PF_Cmd_UPDATE_PARAMS_UI, nullptr, FrameSettings(), pointers.data());
}

PF_Err TestHost::PreRender(PF_PreRenderInput* input, PF_PreRenderOutput* output,
                           const HostWorld& in, const FrameSettings& frame) {
  PF_PreRenderExtra extra{input, output, &g_pre_render_callbacks};
  // Runs with the input as the layer and no parameter array or output world.
  return Call(PF_Cmd_SMART_PRE_RENDER, &extra, frame, nullptr, nullptr, &in, nullptr);
}

PF_Err TestHost::SmartRenderCommand(PF_Cmd cmd, PF_SmartRenderInput* input, const HostWorld* in,
                                    HostWorld* out, const FrameSettings& frame,
                                    std::set<A_long> allowed_ids) {
  CallState call;
  call.host = this;
  call.in = in;
  call.out = out;
  // Pixel check-outs are limited to the ids the caller passes, normally those the pre-render
  // checked out.
  call.allowed_pixel_ids = std::move(allowed_ids);
  PF_SmartRenderExtra extra{input, &g_smart_render_callbacks};
  return Run(&call, cmd, &extra, frame, nullptr, nullptr);
}

namespace {

// The layer check-outs of a pre-render, whose pixels the smart render may take.
std::set<A_long> CheckedOutIds(const CallRecord& pre_render) {
  std::set<A_long> ids;
  // Ids checked out more than once collapse to one entry.
  for (const CallRecord::LayerCheckout& c : pre_render.layer_checkouts) ids.insert(c.checkout_id);
  return ids;
}

// The smart render's input after a pre-render: the same request, device and block.
PF_SmartRenderInput SmartInputAfter(const PF_PreRenderInput& pre_input,
                                    const PF_PreRenderOutput& pre_output) {
  // Zeroed first, so fields the pre-render does not supply start at zero.
  PF_SmartRenderInput smart_input;
  std::memset(&smart_input, 0, sizeof smart_input);
  smart_input.output_request = pre_input.output_request;
  smart_input.bitdepth = pre_input.bitdepth;
  smart_input.pre_render_data = pre_output.pre_render_data;
  smart_input.gpu_data = pre_input.gpu_data;
  smart_input.what_gpu = pre_input.what_gpu;
  smart_input.device_index = pre_input.device_index;
  return smart_input;
}

}  // namespace

SmartRenderResult TestHost::SmartRenderRegion(const HostWorld& input, const PF_LRect& region,
                                              std::unique_ptr<HostWorld>* output,
                                              const FrameSettings& frame) {
  SmartRenderResult result;
  PF_PreRenderInput pre_input;
  std::memset(&pre_input, 0, sizeof pre_input);
  pre_input.output_request.rect = region;
  pre_input.output_request.field = frame.field;
  pre_input.output_request.channel_mask = PF_ChannelMask_ARGB;
  pre_input.bitdepth = BitDepthOf(input.format());
  pre_input.what_gpu = PF_GPU_Framework_NONE;
  PF_PreRenderOutput& pre_output = result.pre_render_output;
  std::memset(&pre_output, 0, sizeof pre_output);
  result.pre_render_error = PreRender(&pre_input, &pre_output, input, frame);
  // Call left this pre-render's record in last_call_.
  result.pre_render = last_call_;
  if (pre_output.pre_render_data != nullptr) ++blocks_received_;

  const PF_LRect answered = pre_output.result_rect;
  const bool holds_region = region.left >= answered.left && region.top >= answered.top &&
                            region.right <= answered.right && region.bottom <= answered.bottom &&
                            region.right > region.left && region.bottom > region.top;
  // The region must be non-empty and lie inside what the effect answered. For region {10,10,50,50}
  // and answer {0,0,64,64}, the input is cropped to 64x64, the render fills a 64x64 world, and the
  // output is that world cropped at {10,10,50,50}. An answer of {20,0,64,64} fails the check.
  if (result.pre_render_error == PF_Err_NONE && holds_region) {
    const std::unique_ptr<HostWorld> pixels = input.Crop(answered);
    HostWorld rendered(answered.right - answered.left, answered.bottom - answered.top,
                       input.format());
    PF_SmartRenderInput smart_input = SmartInputAfter(pre_input, pre_output);
    result.render_error = SmartRenderCommand(PF_Cmd_SMART_RENDER, &smart_input, pixels.get(),
                                             &rendered, frame, CheckedOutIds(result.pre_render));
    result.render = last_call_;
    *output = rendered.Crop(PF_LRect{region.left - answered.left, region.top - answered.top,
                                     region.right - answered.left, region.bottom - answered.top});
  } else if (result.pre_render_error == PF_Err_NONE) {
    // The effect answered with less than the host needs: nothing to show.
    result.render_error = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  // The block is deleted on every path once the effect has produced one, and the delete is counted
  // against blocks_received_.
  if (pre_output.pre_render_data != nullptr && pre_output.delete_pre_render_data_func != nullptr) {
    pre_output.delete_pre_render_data_func(pre_output.pre_render_data);
    ++blocks_deleted_;
  }
  return result;
}

SmartRenderResult TestHost::SmartRender(const HostWorld& input, std::unique_ptr<HostWorld>* output,
                                        const FrameSettings& frame, int gpu_device) {
  SmartRenderResult result;
  PF_PreRenderInput pre_input;
  std::memset(&pre_input, 0, sizeof pre_input);
  pre_input.output_request.rect = PF_LRect{0, 0, input.width(), input.height()};
  pre_input.output_request.field = frame.field;
  pre_input.output_request.channel_mask = PF_ChannelMask_ARGB;
  pre_input.bitdepth = BitDepthOf(input.format());
  pre_input.what_gpu = PF_GPU_Framework_NONE;
  // The host offers its GPU for float frames only.
  HostGPUDevice* device = devices_.device(gpu_device);
  // The GPU is offered only when that device exists and the input has 16 bytes per pixel.
  if (device != nullptr && input.bytes_per_pixel() == 16) {
    pre_input.gpu_data = gpu_data(gpu_device);
    pre_input.what_gpu = device->framework();
    pre_input.device_index = static_cast<A_u_long>(gpu_device);
  } else {
    device = nullptr;
  }
  PF_PreRenderOutput& pre_output = result.pre_render_output;
  std::memset(&pre_output, 0, sizeof pre_output);

  CallState pre;
  pre.host = this;
  pre.in = &input;
  PF_PreRenderExtra pre_extra{&pre_input, &pre_output, &g_pre_render_callbacks};
  // Run is called directly so the record can be read from pre.record rather than from last_call_.
  result.pre_render_error = Run(&pre, PF_Cmd_SMART_PRE_RENDER, &pre_extra, frame, nullptr, nullptr);
  result.pre_render = pre.record;
  if (pre_output.pre_render_data != nullptr) ++blocks_received_;

  // When the pre-render fails, no render is attempted, and output and render_error keep their
  // prior values.
  if (result.pre_render_error == PF_Err_NONE) {
    std::set<A_long> allowed_ids = CheckedOutIds(pre.record);
    PF_SmartRenderInput smart_input = SmartInputAfter(pre_input, pre_output);
    // The device path is taken only when the effect declares in its pre-render that it can render
    // on the GPU.
    if (device != nullptr && (pre_output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0) {
      RenderOnDevice(gpu_device, input, smart_input, std::move(allowed_ids), output, frame, &result);
    } else {
      const PF_LRect& r = pre_output.result_rect;
      const int width = r.right > r.left ? r.right - r.left : 0;
      // A reversed or empty answer gives a 0-wide or 0-high output.
      const int height = r.bottom > r.top ? r.bottom - r.top : 0;
      output->reset(new HostWorld(width, height, input.format()));
      CallState render;
      render.host = this;
      render.in = &input;
      render.out = output->get();
      render.allowed_pixel_ids = std::move(allowed_ids);
      // The CPU render sees no GPU, even if a GPU was offered during the pre-render.
      smart_input.gpu_data = nullptr;
      smart_input.what_gpu = PF_GPU_Framework_NONE;
      smart_input.device_index = 0;
      PF_SmartRenderExtra extra{&smart_input, &g_smart_render_callbacks};
      result.render_error = Run(&render, PF_Cmd_SMART_RENDER, &extra, frame, nullptr, nullptr);
      result.render = render.record;
    }
  }
  // The block is the host's now, whatever happened; it goes back through the effect.
  if (pre_output.pre_render_data != nullptr && pre_output.delete_pre_render_data_func != nullptr) {
    pre_output.delete_pre_render_data_func(pre_output.pre_render_data);
    ++blocks_deleted_;
  }
  return result;
}

void TestHost::RenderOnDevice(int index, const HostWorld& input,
                              const PF_SmartRenderInput& smart_input, std::set<A_long> allowed_ids,
                              std::unique_ptr<HostWorld>* output, const FrameSettings& frame,
                              SmartRenderResult* result) {
  // Set even if the render fails before running, so the result shows the device path was chosen.
  result->gpu = true;
  HostGPUDevice* device = devices_.device(index);
  // The layer as the host holds it on the device; its rows and the output's are padded
  // differently, as two worlds of a host may be.
  std::unique_ptr<HostWorld> on_device;
  const HostWorld* in = &input;
  // An input already on this device is used as it is; otherwise its float pixels are copied into a
  // device world and uploaded.
  if (input.device() != device) {
    on_device.reset(new HostWorld(input.width(), input.height(), device, 12));
    if (!on_device->ok() || !HostWorld::CopyFloatPixels(input, on_device.get()) ||
        !on_device->Upload()) {
      result->render_error = PF_Err_OUT_OF_MEMORY;
      return;
    }
    in = on_device.get();
  }
  const PF_LRect& r = result->pre_render_output.result_rect;
  const int width = r.right > r.left ? r.right - r.left : 0;
  const int height = r.bottom > r.top ? r.bottom - r.top : 0;
  // Sized to the pre-render's result_rect, like the CPU path, with rows padded unlike the input's.
  output->reset(new HostWorld(width, height, device, 40));
  if (!(*output)->ok()) {
    result->render_error = PF_Err_OUT_OF_MEMORY;
    return;
  }
  CallState render;
  render.host = this;
  render.in = in;
  render.out = output->get();
  render.allowed_pixel_ids = std::move(allowed_ids);
  PF_SmartRenderInput gpu_input = smart_input;
  PF_SmartRenderExtra extra{&gpu_input, &g_smart_render_callbacks};
  result->render_error = Run(&render, PF_Cmd_SMART_RENDER_GPU, &extra, frame, nullptr, nullptr);
  result->render = render.record;
  // Download runs only after a successful render; a failed download turns success into
  // INTERNAL_STRUCT_DAMAGED.
  if (result->render_error == PF_Err_NONE && !(*output)->Download()) {
    result->render_error = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

PF_Err TestHost::Render(const HostWorld& input, HostWorld* output, const FrameSettings& frame) {
  // The copies carry the input world at index 0, and the effect receives the output world as its
  // output layer.
  std::vector<PF_ParamDef> values = StoreCopy(&input);
  std::vector<PF_ParamDef*> pointers;
  for (PF_ParamDef& def : values) pointers.push_back(&def);
  return Call(PF_Cmd_RENDER, nullptr, frame, pointers.data(), output->world(), &input, output);
}

PF_Err TestHost::GPUDeviceSetup(PF_GPU_Framework what_gpu, A_u_long device_index, void** gpu_data) {
  PF_GPUDeviceSetupInput input{what_gpu, device_index};
  PF_GPUDeviceSetupOutput output{nullptr};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  const PF_Err err = Call(PF_Cmd_GPU_DEVICE_SETUP, &extra);
  *gpu_data = output.gpu_data;
  return err;
}

PF_Err TestHost::GPUDeviceSetdown(void* gpu_data, PF_GPU_Framework what_gpu, A_u_long device_index) {
  PF_GPUDeviceSetdownInput input{gpu_data, what_gpu, device_index};
  PF_GPUDeviceSetdownExtra extra{&input};
  return Call(PF_Cmd_GPU_DEVICE_SETDOWN, &extra);
}

int TestHost::AddGPUDevice(PF_GPU_Framework framework, std::string* error) {
  std::string reason;
  std::unique_ptr<HostGPUDevice> device = MakeHostGPUDevice(framework, &reason);
  if (!device) {
    // Returns -1 on failure, and the reason is passed on only when error is non-null.
    if (error != nullptr) *error = reason;
    return -1;
  }
  return AddGPUDevice(std::move(device));
}

int TestHost::AddGPUDevice(std::unique_ptr<HostGPUDevice> device) {
  const int index = devices_.Add(std::move(device));
  std::lock_guard<std::mutex> lock(mutex_);
  // Grown so that gpu_setups_[index] exists for SetUpGPUDevice and gpu_data.
  gpu_setups_.resize(static_cast<size_t>(index) + 1);
  return index;
}

PF_Err TestHost::SetUpGPUDevice(int index) {
  HostGPUDevice* device = devices_.device(index);
  if (device == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  void* data = nullptr;
  const PF_Err err = GPUDeviceSetup(device->framework(), static_cast<A_u_long>(index), &data);
  std::lock_guard<std::mutex> lock(mutex_);
  GPUSetup& setup = gpu_setups_[index];
  // Marked as set up even when the command failed, so SetDownGPUDevices still sends a setdown for
  // it.
  setup.set_up = true;
  setup.gpu_data = data;
  // The flags are read from the out_data_ that this setup command left.
  setup.out_flags2 = out_data_.out_flags2;
  return err;
}

void* TestHost::gpu_data(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 0 && index < static_cast<int>(gpu_setups_.size()) ? gpu_setups_[index].gpu_data
                                                                     : nullptr;
}

A_u_long TestHost::gpu_out_flags2(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 0 && index < static_cast<int>(gpu_setups_.size()) ? gpu_setups_[index].out_flags2
                                                                     : 0;
}

PF_Err TestHost::SetDownGPUDevices() {
  PF_Err first = PF_Err_NONE;
  for (int i = 0; i < devices_.size(); ++i) {
    GPUSetup setup;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The entry is taken and reset under the lock, so a later call, such as the destructor's,
      // sends no second setdown. The lock is not held across the command, which locks mutex_
      // itself.
      setup = gpu_setups_[i];
      gpu_setups_[i] = GPUSetup();
    }
    if (!setup.set_up) continue;
    const PF_Err err = GPUDeviceSetdown(setup.gpu_data, devices_.device(i)->framework(),
                                        static_cast<A_u_long>(i));
    // Keeps the first error but still sets down the remaining devices.
    if (first == PF_Err_NONE) first = err;
  }
  return first;
}

int TestHost::suite_acquisitions(const std::string& name) const {
  std::lock_guard<std::mutex> lock(suites_mutex_);
  auto it = suite_totals_.find(name);
  // A name never acquired gives 0.
  return it != suite_totals_.end() ? it->second.first : 0;
}

int TestHost::suite_releases(const std::string& name) const {
  std::lock_guard<std::mutex> lock(suites_mutex_);
  auto it = suite_totals_.find(name);
  return it != suite_totals_.end() ? it->second.second : 0;
}

int TestHost::effect_ref_mismatches() const {
  // Includes the stray suite calls counted for the whole process, so every host reports them.
  return effect_ref_mismatches_.load() + g_stray_suite_calls.load();
}
