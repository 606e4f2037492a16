// The optional colour grade on the processor.
#pragma once

#include "RenderContext.h"

// The graded pixel; alpha is never changed. Unchanged when the raw view is shown, when
// the style is neither "Vintage Tape" nor "Soft Film", or when the amount is not above 0.
VHSPixel ApplyColorGrade(const RenderContext* ctx, VHSPixel pixel);
