// A plug-in whose EffectMain refuses global set-up as a host shows it: the message and
// the missing-suite code. The command line's error path is tested against it.
#include <cstdio>

#include "HostSDK.h"

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData*,
                                                                    PF_OutData* out_data,
                                                                    PF_ParamDef**, PF_LayerDef*,
                                                                    void*) {
  if (cmd != PF_Cmd_GLOBAL_SETUP) return PF_Err_NONE;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s",
                "Not able to acquire AEFX Suite.");
  return A_Err_MISSING_SUITE;
}
