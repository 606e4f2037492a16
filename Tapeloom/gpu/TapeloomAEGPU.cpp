// No GPU renderer exists in this build yet, so no device is ever given a state: set-up
// answers that the device gets no GPU rendering, and nothing claims a GPU frame.
#include "TapeloomAEGPU.h"

PF_Err VHSAEGPUSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (in_data == nullptr || out_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  out_data->out_flags2 = 0;
  extra->output->gpu_data = nullptr;
  return PF_Err_NONE;
}

PF_Err VHSAEGPUSetdown(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Set-up never hands out a state, so anything but null is not ours to destroy.
  return extra->input->gpu_data == nullptr ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

bool VHSAEGPUCanRender(const void* gpu_data, int what_gpu, uint32_t device_index) {
  (void)gpu_data;
  (void)what_gpu;
  (void)device_index;
  return false;
}

bool VHSAEGPURender(PF_InData* in_data, const PF_SmartRenderInput* input,
                    const PF_GPUDeviceInfo& info, const TapeloomUniforms& uniforms,
                    const VHSPrFrame& frame) {
  (void)in_data;
  (void)input;
  (void)info;
  (void)uniforms;
  (void)frame;
  return false;
}
