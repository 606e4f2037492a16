// Interim processor form of the Cinematic model: the source pixel unchanged. The shared
// Cinematic header replaces this file.
#ifndef TAPELOOM_CINEMATIC_SHARED_H
#define TAPELOOM_CINEMATIC_SHARED_H

#include "PixelFormats.h"

typedef struct VHSCinePixel {
  float r, g, b, a;
} VHSCinePixel;

static inline VHSCinePixel vhs_cinematic_pixel(const RenderContext* ctx, float px, float py) {
  const VHSPixel s = SamplePixelFormat(ctx, (int)px, (int)py);
  VHSCinePixel p = {s.red, s.green, s.blue, s.alpha};
  return p;
}

#endif
