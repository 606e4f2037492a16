// Interim: the grade leaves every pixel as it is until the colour tables land.
#include "ColorGrade.h"

VHSPixel ApplyColorGrade(const RenderContext*, VHSPixel pixel) { return pixel; }
