// Stand-in for the host's parameter utility suite: only the call the effect makes.
#pragma once

#include "PF_Base.h"
#include "PF_Params.h"

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3

struct PF_ParamUtilsSuite3 {
  // Hands the host a changed copy of a parameter's definition (UI flags, flags, name);
  // the host applies it to the control at index. The value is not taken from the copy.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
};
