// The processor grade: the shared grading arithmetic over the snapshot's controls.
#include "ColorGrade.h"

#include "TapeloomColorGradeShared.h"
#include "TapeloomColorTables.h"

VHSPixel ApplyColorGrade(const RenderContext* ctx, VHSPixel pixel) {
  const TapeloomInfo& info = ctx->info;
  // The test !(amount > 0) also returns the pixel unchanged for a NaN amount, because any
  // comparison with NaN is false.
  if (info.output_raw_signal || !vhs_grade_enabled(info.grade_style) || !(info.grade_amount > 0.0f)) {
    return pixel;
  }
  // Only red, green and blue pass through the grade with the vintage table; alpha is copied
  // straight into the result.
  const VHSGradeRGB graded =
      vhs_grade_apply(vhs_grade_rgb(pixel.red, pixel.green, pixel.blue), kTapeloomVintageTapeLUT,
                      info.grade_style, info.grade_amount, info.grade_red_gain, info.grade_green_gain,
                      info.grade_blue_gain, info.grade_saturation, info.grade_contrast);
  return {graded.r, graded.g, graded.b, pixel.alpha};
}
