// Stand-in for the compositing host's GPU interface: framework codes, the device
// information record, the GPU device set-up and set-down records and the GPU device
// suite. Only what the effect calls is declared.
#pragma once

#include <cstddef>

#include "PF_Base.h"
#include "PF_World.h"

typedef A_long PF_GPU_Framework;
enum : PF_GPU_Framework {
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
  PF_GPU_Framework_DIRECTX = 4,
};

struct PF_GPUDeviceInfo {
  PF_GPU_Framework device_framework;
  PF_Boolean compatibleB;
  void* platformPV;
  void* devicePV;
  void* contextPV;
  void* command_queuePV;
  void* offscreen_opengl_contextPV;
  void* offscreen_opengl_devicePV;
};

struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetupOutput {
  void* gpu_data;  // the effect's per-device state, handed back with every GPU command
};

struct PF_GPUDeviceSetupExtra {
  PF_GPUDeviceSetupInput* input;
  PF_GPUDeviceSetupOutput* output;
};

struct PF_GPUDeviceSetdownInput {
  void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetdownExtra {
  PF_GPUDeviceSetdownInput* input;
};

#define kPFGPUDeviceSuite "PF GPU Device Suite"
enum : int32_t { kPFGPUDeviceSuiteVersion1 = 1 };

struct PF_GPUDeviceSuite1 {
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index,
                          PF_GPUDeviceInfo* device_info);
  PF_Err (*AllocateDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t size,
                                 void** memory);
  PF_Err (*FreeDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, void* memory);
  PF_Err (*AllocateHostMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t size,
                               void** memory);
  PF_Err (*FreeHostMemory)(PF_ProgPtr effect_ref, A_u_long device_index, void* memory);
  // The device buffer behind a GPU world.
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data);
};
