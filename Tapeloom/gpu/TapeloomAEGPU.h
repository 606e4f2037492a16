// The bridge between the compositing host's own GPU rendering and the effect's GPU
// renderers: one device state per GPU device the host sets up, held by the host as
// its gpu_data.
#pragma once

#include <cstdint>

#include "HostSDK.h"
#include "TapeloomUniforms.h"
#include "VHSPrRenderer.h"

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
