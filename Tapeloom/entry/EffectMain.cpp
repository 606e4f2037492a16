/*
 * Routes each host command to its handler through one switch and turns any exception that escapes
 * into a host error code, so every path returns a code. Commands without a handler succeed and do
 * nothing.
 */
#include "EffectMain.h"

#include <new>

#include "EffectCommands.h"
#include "TapeloomControls.h"

namespace {

// extra is cast to the structure type of the given command; for the other commands it goes unused.
PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return AboutCommand(out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetupCommand(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      // Parameter registration and the UI update are null-checked here, before their handlers run.
      if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return RegisterParameters(in_data, out_data);
    case PF_Cmd_RENDER:
      return RenderCommand(in_data, params, output);
    case PF_Cmd_USER_CHANGED_PARAM:
      return UserChangedParamCommand(in_data, out_data, params,
                                     static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI:
      if (in_data == nullptr || params == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
      return UpdateTapeStyleUI(in_data, params);
    case PF_Cmd_SMART_PRE_RENDER:
      return SmartPreRenderCommand(in_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRenderCommand(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER_GPU:
      return SmartRenderGPUCommand(in_data, out_data, static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETUP:
      return GPUDeviceSetupCommand(in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return GPUDeviceSetdownCommand(in_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
    // Any command without a case, including ones the host adds, answers success so the host
    // carries on.
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

// extern "C" keeps the name unmangled, so the host can find the entry point by that name.
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                             PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  // The host can't take an exception: a thrown host code is the result, a failed
  // allocation is out of memory, anything else a damaged structure.
  try {
    return Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
