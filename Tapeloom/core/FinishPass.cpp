// The last processor pass for one pixel: the Cinematic model, the raw-signal view or the
// Classic finish, and the colour grade after the two looks.
#include <cmath>

#include "ColorGrade.h"
#include "Passes.h"
#include "TapeloomPixelShared.h"
#include "TapeloomCinematicShared.h"

VHSPixel FinishPixel(const RenderContext* ctx, float u, float v) {
  const TapeloomInfo& info = ctx->info;
  // The same test as the driver's skip of the signal passes: this branch never finds
  // stage 1, the other two always do.
  if (FinishIsCinematic(info)) {
    const VHSCinePixel c =
        vhs_cinematic_pixel(ctx, std::floor(u * ctx->width), std::floor(v * ctx->height));
    return ApplyColorGrade(ctx, VHSPixel{c.r, c.g, c.b, c.a});
  }
  const VHSFloat4 p = vhs_finish_pixel(ctx, u, v);
  return GradeFinished(ctx, p.x, p.y, p.z);
}

bool FinishIsCinematic(const TapeloomInfo& info) {
  return info.tape_style == kTapeStyleCinematic && !info.input_raw_signal &&
         !info.output_raw_signal;
}

VHSPixel GradeFinished(const RenderContext* ctx, float red, float green, float blue) {
  const VHSPixel finished{red, green, blue, 1.0f};
  if (ctx->info.output_raw_signal) return finished;  // the raw view is never graded
  return ApplyColorGrade(ctx, finished);
}

VHSPixel VHSSpiralBlurStage1(const RenderContext* ctx, float u, float v, float strength) {
  const VHSFloat4 p = vhs_spiral_blur_stage1(ctx, u, v, strength);
  return {p.x, p.y, p.z, 1.0f};
}
