// The processor passes in batch form: several pixels of a row at a time, as vector code
// where the processor has it. Each pixel equals its scalar pixel function's result.
#pragma once

#include <cstdint>

#include "RenderContext.h"

// Whether a frame's images can be indexed as the batch passes index them (32 bits).
bool BatchPassesFit(const RenderContext* ctx);

// The size of the source planes that the batch encode reads (the output's pixels, and
// those of the input beyond them that its taps reach) into width and height; false when
// the output doesn't fit the batch passes or such planes would take more than twice the
// output's pixels and 2^18 more, or more than 32-bit indexes can reach. The encode then
// reads the input pixel by pixel.
bool BatchSourcePlanesSize(const RenderContext* ctx, int32_t* width, int32_t* height);

// The encode over rows [first_row, end_row); reads the source planes (ctx->source_planes).
void EncodeRowsBatch(const RenderContext* ctx, int first_row, int end_row);

// The decode over rows [first_row, end_row).
void DecodeRowsBatch(const RenderContext* ctx, int first_row, int end_row);

// The Classic finish (or the raw view) of pixels [x_begin, x_end) of row y before the
// grade: three floats a pixel.
void FinishRowBatch(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb);
