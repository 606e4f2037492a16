// The compositing host's GPU devices: a state with a renderer per device the host sets
// up, and the renders on it. The flavours differ only in which devices get a renderer
// and which renderer that is; the state keeps the host's framework number either way.
#include "TapeloomAEGPU.h"

#include <exception>

// The renderer's memory callbacks route through this state, so the reset above must come before
// the suite is released. The release runs only when gpuDeviceSuite is set. MakeDeviceState sets it
// only after a successful, non-null acquisition, and gives back a null one itself, so each
// acquisition the host counted is returned once.
DeviceState::~DeviceState() {
  // The renderer frees its blocks through the suite, so it goes while the suite is held.
  renderer.reset();
  if (gpuDeviceSuite != nullptr) basicSuite->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
}

// Value-initialised, so any field not set below starts zeroed. owner is this state, and the four
// static callbacks receive it back. The state must therefore outlive any renderer built from this
// device, which the destructor's order ensures.
VHSPrDevice DeviceState::NativeDevice() {
  VHSPrDevice device{};
  device.context = deviceInfo.contextPV;
  device.device = deviceInfo.devicePV;
  device.queue = deviceInfo.command_queuePV;
  device.owner = this;
  device.allocDevice = &DeviceState::AllocDeviceMemory;
  device.freeDevice = &DeviceState::FreeDeviceMemory;
  device.allocHost = &DeviceState::AllocHostMemory;
  device.freeHost = &DeviceState::FreeHostMemory;
  return device;
}

// The host's error code becomes null, so a renderer sees only a pointer or null. The call uses the
// current effectRef, which set-up, set-down and each render refresh before the renderer can
// allocate.
void* DeviceState::AllocDeviceMemory(void* owner, uint64_t bytes) {
  DeviceState* state = static_cast<DeviceState*>(owner);
  void* memory = nullptr;
  const PF_Err err = state->gpuDeviceSuite->AllocateDeviceMemory(
      state->effectRef, state->deviceIndex, static_cast<size_t>(bytes), &memory);
  return err == PF_Err_NONE ? memory : nullptr;
}

// No result is checked. The memory goes back on the same device index it was allocated from.
void DeviceState::FreeDeviceMemory(void* owner, void* memory) {
  DeviceState* state = static_cast<DeviceState*>(owner);
  state->gpuDeviceSuite->FreeDeviceMemory(state->effectRef, state->deviceIndex, memory);
}

void* DeviceState::AllocHostMemory(void* owner, uint64_t bytes) {
  DeviceState* state = static_cast<DeviceState*>(owner);
  void* memory = nullptr;
  const PF_Err err = state->gpuDeviceSuite->AllocateHostMemory(
      state->effectRef, state->deviceIndex, static_cast<size_t>(bytes), &memory);
  return err == PF_Err_NONE ? memory : nullptr;
}

void DeviceState::FreeHostMemory(void* owner, void* memory) {
  DeviceState* state = static_cast<DeviceState*>(owner);
  state->gpuDeviceSuite->FreeHostMemory(state->effectRef, state->deviceIndex, memory);
}

#ifndef TAPELOOM_TARGET_WINDOWS
// The cases are the host's PF_GPU_Framework values. The Windows build of this file skips this
// function and goes through RendererFor instead.
std::unique_ptr<VHSPrRenderer> CreateRenderer(int framework, const VHSPrDevice& device) {
  switch (framework) {
    case PF_GPU_Framework_OPENCL:
      return VHSPrCreateOpenCL(device);
    case PF_GPU_Framework_METAL:
      return VHSPrCreateMetal(device);
    default:
      return nullptr;
  }
}

#endif

namespace {

#ifdef TAPELOOM_TARGET_WINDOWS
// Anything this accepts that RendererFor does not recognise as DirectX is given the OpenCL
// renderer, so the two lists must stay in step.
bool IsAcceptedFramework(PF_GPU_Framework framework) {
  return framework == PF_GPU_Framework_DIRECTX || framework == PF_GPU_Framework_OPENCL;
}

std::unique_ptr<VHSPrRenderer> RendererFor(PF_GPU_Framework framework, const VHSPrDevice& device) {
  return framework == PF_GPU_Framework_DIRECTX ? VHSPrCreateDX12(device)
                                               : VHSPrCreateOpenCL(device);
}
#else
// An accepted framework can still end without a renderer when CreateRenderer returns null, as the
// factory that builds none always does. Set-up then reports no GPU support.
bool IsAcceptedFramework(PF_GPU_Framework framework) {
  return framework == PF_GPU_Framework_OPENCL || framework == PF_GPU_Framework_METAL;
}

std::unique_ptr<VHSPrRenderer> RendererFor(PF_GPU_Framework framework, const VHSPrDevice& device) {
  return CreateRenderer(framework, device);
}
#endif

// The state of an accepted device with its renderer, or null: nothing is then held.
std::unique_ptr<DeviceState> MakeDeviceState(const PF_InData* in_data,
                                             const PF_GPUDeviceSetupInput& request) {
  // Fields are filled before any check so the destructor, which runs on every early return, sees a
  // consistent state. gpuDeviceSuite stays null until the suite is really held.
  std::unique_ptr<DeviceState> state(new DeviceState);
  state->basicSuite = in_data->pica_basicP;
  state->effectRef = in_data->effect_ref;
  state->deviceIndex = request.device_index;
  state->framework = request.what_gpu;

  SPBasicSuite* basic = state->basicSuite;
  if (basic == nullptr || basic->AcquireSuite == nullptr) return nullptr;
  const void* suite = nullptr;
  if (basic->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &suite) != 0) {
    return nullptr;
  }
  if (suite == nullptr) {
    // An acquisition the host counted, with nothing to call: it still goes back.
    basic->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
    return nullptr;
  }
  state->gpuDeviceSuite = static_cast<const PF_GPUDeviceSuite1*>(suite);

  PF_GPUDeviceInfo& info = state->deviceInfo;
  // Devices the host marks incompatible, or whose reported framework differs from the requested
  // one, are declined. The context, device and queue stored in info are compared again on every
  // render.
  if (state->gpuDeviceSuite->GetDeviceInfo(state->effectRef, state->deviceIndex, &info) !=
          PF_Err_NONE ||
      !info.compatibleB || info.device_framework != state->framework) {
    return nullptr;
  }
  // Made last, once the suite is held and deviceInfo is filled, because NativeDevice reads both.
  state->renderer = RendererFor(state->framework, state->NativeDevice());
  if (!state->renderer) return nullptr;
  return state;
}

}  // namespace

// Both outputs are cleared before any decision, so a declined device leaves the host with no flag
// and no gpu_data. Declining is not an error and returns PF_Err_NONE.
PF_Err VHSAEGPUSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (in_data == nullptr || out_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  out_data->out_flags2 = 0;
  extra->output->gpu_data = nullptr;
  if (!IsAcceptedFramework(extra->input->what_gpu)) return PF_Err_NONE;
  std::unique_ptr<DeviceState> state;
  try {
    state = MakeDeviceState(in_data, *extra->input);
  } catch (const std::exception&) {
    // The state went down with the unwinding; the device simply gets no GPU rendering.
    return PF_Err_NONE;
  }
  if (!state) return PF_Err_NONE;
  // From here the host owns the state; VHSAEGPUSetdown deletes it.
  extra->output->gpu_data = state.release();
  out_data->out_flags2 = PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  return PF_Err_NONE;
}

// effectRef is refreshed before the delete so the renderer's frees, run from the destructor, use
// this command's effect reference.
PF_Err VHSAEGPUSetdown(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  DeviceState* state = static_cast<DeviceState*>(extra->input->gpu_data);
  if (state == nullptr) return PF_Err_NONE;
  state->effectRef = in_data->effect_ref;
  delete state;
  // Cleared so a repeated set-down finds null and returns at once.
  extra->input->gpu_data = nullptr;
  return PF_Err_NONE;
}

// A state renders only for the framework and device index it was set up with. VHSAEGPURender calls
// this before touching the state.
bool VHSAEGPUCanRender(const void* gpu_data, int what_gpu, uint32_t device_index) {
  const DeviceState* state = static_cast<const DeviceState*>(gpu_data);
  return state != nullptr && state->renderer != nullptr && state->framework == what_gpu &&
         state->deviceIndex == device_index;
}

bool VHSAEGPURender(PF_InData* in_data, const PF_SmartRenderInput* input,
                    const PF_GPUDeviceInfo& info, const TapeloomUniforms& uniforms,
                    const VHSPrFrame& frame) {
  if (in_data == nullptr || input == nullptr || !IsValidFrame(frame)) return false;
  // The host hands its state back as a constant pointer; renders change only its
  // effectRef and its renderer's resources, under its lock.
  DeviceState* state = static_cast<DeviceState*>(const_cast<void*>(input->gpu_data));
  if (!VHSAEGPUCanRender(state, input->what_gpu, input->device_index)) return false;

  // The lock covers both the device comparison and the effectRef update, so two renders on one
  // state never interleave their effect references or renderer resources.
  std::lock_guard<std::mutex> lock(state->mutex);
  const PF_GPUDeviceInfo& set_up = state->deviceInfo;
  // The device the host passes for this render must be the one recorded at set-up. A different
  // context, device or queue is refused rather than used with resources built for the old one.
  if (info.device_framework != state->framework || !info.compatibleB ||
      info.contextPV != set_up.contextPV || info.devicePV != set_up.devicePV ||
      info.command_queuePV != set_up.command_queuePV) {
    return false;
  }
  state->effectRef = in_data->effect_ref;
  try {
    return state->renderer->Render(uniforms, frame);
  } catch (const std::exception&) {
    return false;
  }
}
