// The bridge between the compositing host's own GPU rendering and the effect's GPU
// renderers: one device state per GPU device the host sets up, held by the host as
// its gpu_data.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "HostSDK.h"
#include "TapeloomUniforms.h"
#include "VHSPrRenderer.h"

// What the effect keeps for one GPU device from set-up to set-down. The host holds only
// the pointer. Destroying a state destroys the renderer first, while the suite its
// memory callbacks use is still held, then releases the suite.
struct DeviceState {
  SPBasicSuite* basicSuite = nullptr;
  const PF_GPUDeviceSuite1* gpuDeviceSuite = nullptr;  // null when never acquired
  PF_ProgPtr effectRef = nullptr;  // of the latest command that used the state
  uint32_t deviceIndex = 0;
  PF_GPU_Framework framework = 0;
  PF_GPUDeviceInfo deviceInfo{};  // as reported at set-up
  std::mutex mutex;               // one render at a time on the state
  std::unique_ptr<VHSPrRenderer> renderer;

  DeviceState() = default;
  ~DeviceState();
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  // The device a renderer is made from: the reported context, device and queue, and
  // the host's memory through the suite.
  VHSPrDevice NativeDevice();

  static void* AllocDeviceMemory(void* owner, uint64_t bytes);
  static void FreeDeviceMemory(void* owner, void* memory);
  static void* AllocHostMemory(void* owner, uint64_t bytes);
  static void FreeHostMemory(void* owner, void* memory);
};

#ifndef TAPELOOM_TARGET_WINDOWS
// The renderer of a framework (1 OpenCL, 2 Metal) for the device; empty for any other.
// The Windows flavour picks its renderers itself (DirectX 4, OpenCL 1).
std::unique_ptr<VHSPrRenderer> CreateRenderer(int framework, const VHSPrDevice& device);
#endif

// Decides whether the device gets a renderer; sets out_flags2 and the set-up output's
// gpu_data accordingly. 516 for a missing record, else 0.
PF_Err VHSAEGPUSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);

// Destroys the device state the set-down input holds. 516 for a missing record, else 0.
PF_Err VHSAEGPUSetdown(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra);

// Whether gpu_data is a device state that renders for this framework and device index.
bool VHSAEGPUCanRender(const void* gpu_data, int what_gpu, uint32_t device_index);

// Renders one GPU frame on the device state of the smart-render input; true when it did.
bool VHSAEGPURender(PF_InData* in_data, const PF_SmartRenderInput* input,
                    const PF_GPUDeviceInfo& info, const TapeloomUniforms& uniforms,
                    const VHSPrFrame& frame);
