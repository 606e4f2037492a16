// Stand-in for the pixel format suite: how an effect tells the editing host which
// processor pixel formats it renders.
#pragma once

#include "PF_Base.h"
#include "PF_World.h"

#define kPFPixelFormatSuite "PF Pixel Format Suite"
enum : int32_t { kPFPixelFormatSuiteVersion1 = 1 };

struct PF_PixelFormatSuite1 {
  PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PF_PixelFormat pixel_format);
  PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
};
