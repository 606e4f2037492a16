// Everything of the stand-in host interface, for the one include point of the plug-in.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "PF_Base.h"
#include "PF_Effect.h"
#include "PF_GPU.h"
#include "PF_ParamUtilsSuite.h"
#include "PF_Params.h"
#include "PF_PixelFormatSuite.h"
#include "PF_SmartRender.h"
#include "PF_World.h"
#include "PF_WorldSuite.h"
#include "PrGPUFilter.h"
#include "PrSDKSuites.h"
#include "PrSDKTypes.h"
#include "SPBasic.h"
