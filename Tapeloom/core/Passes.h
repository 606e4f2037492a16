// The processor passes that the frame driver runs over row bands.
#pragma once

#include "RenderContext.h"

// Composite encode: source -> stage 0.
void EncodeRows(const RenderContext* ctx, int first_row, int end_row);

// Composite decode: stage 0 -> stage 1.
void DecodeRows(const RenderContext* ctx, int first_row, int end_row);

// The finished, graded pixel at the normalised output position (u, v).
VHSPixel FinishPixel(const RenderContext* ctx, float u, float v);
