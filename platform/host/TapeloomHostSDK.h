// Everything of the stand-in host interface, for the one include point of the plug-in.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "PF_Base.h"
#include "PF_Effect.h"
#include "PF_ParamUtilsSuite.h"
#include "PF_Params.h"
#include "PF_World.h"
#include "SPBasic.h"
