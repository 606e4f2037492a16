// The processor passes that the frame driver runs over row bands, and the processor
// forms of the shared pixel functions that other code calls by name.
#pragma once

#include "RenderContext.h"

// Composite encode: source -> stage 0.
void EncodeRows(const RenderContext* ctx, int first_row, int end_row);

// Composite decode: stage 0 -> stage 1.
void DecodeRows(const RenderContext* ctx, int first_row, int end_row);

// The finished, graded pixel at the normalised output position (u, v).
VHSPixel FinishPixel(const RenderContext* ctx, float u, float v);

// A pixel of the Classic finish (or of the raw view) as the finish pass stores it: alpha
// 1, graded unless it is the raw view.
VHSPixel GradeFinished(const RenderContext* ctx, float red, float green, float blue);

// Whether the finish runs the Cinematic model (no stage images) rather than the Classic
// finish or the raw view.
bool FinishIsCinematic(const TapeloomInfo& info);

// Golden-angle spiral blur of the source around (u, v); alpha 1. The tap count follows
// strength_mult up to the encode tap cap scaled by sample_budget (0..1).
VHSPixel VHSSpiralBlur(const RenderContext* ctx, float u, float v, float strength_mult,
                       float threshold, float gamma, float sample_budget);

// Fractal sum of value noise over min(octaves, 8) octaves; 0 for no octave.
float VHSFbm(float x, float y, float t, int octaves, float lacunarity, float gain);

// Golden-angle spiral blur of stage 1 around (u, v); alpha 1.
VHSPixel VHSSpiralBlurStage1(const RenderContext* ctx, float u, float v, float strength);
