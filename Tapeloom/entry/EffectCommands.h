// The handlers of the entry point's commands. Each returns the host error code and may
// throw: an integer host code, std::bad_alloc, or another exception, which EffectMain
// maps.
#pragma once

#include "HostSDK.h"

PF_Err AboutCommand(PF_OutData* out_data);
PF_Err GlobalSetupCommand(PF_InData* in_data, PF_OutData* out_data);
PF_Err RenderCommand(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err UserChangedParamCommand(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                               const PF_UserChangedParamExtra* extra);
PF_Err SmartPreRenderCommand(PF_InData* in_data, PF_PreRenderExtra* extra);
PF_Err SmartRenderCommand(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);

// The compositing host's GPU commands.
PF_Err SmartRenderGPUCommand(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
PF_Err GPUDeviceSetupCommand(PF_InData* in_data, PF_OutData* out_data,
                             PF_GPUDeviceSetupExtra* extra);
PF_Err GPUDeviceSetdownCommand(PF_InData* in_data, PF_GPUDeviceSetdownExtra* extra);
