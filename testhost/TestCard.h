// The built-in test card: colour bars, a grey ramp and fine detail.
#pragma once

#include "PngIO.h"

RgbaImage MakeTestCard(int width, int height);
