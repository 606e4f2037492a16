// Stand-in for the world suite: the pixel format of a world the host handed over.
#pragma once

#include "PF_Base.h"
#include "PF_World.h"

#define kPFWorldSuite "PF World Suite"
enum : int32_t { kPFWorldSuiteVersion2 = 2 };

struct PF_WorldSuite2 {
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};
