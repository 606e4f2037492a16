// The batch passes compiled for x86-64-v3 (AVX2, FMA and the rest of that level) in a
// translation unit of their own, which the dispatcher in BatchPasses.cpp calls only when
// the processor has that level.
#pragma once

#include "RenderContext.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define TAPELOOM_HAVE_BATCH_V3 1
// Whether this processor has the x86-64-v3 level; read once.
bool ProcessorHasX86_64V3();
void EncodeRowsBatchV3(const RenderContext* ctx, int first_row, int end_row);
void DecodeRowsBatchV3(const RenderContext* ctx, int first_row, int end_row);
void FinishRowBatchV3(const RenderContext* ctx, int y, int x_begin, int x_end, float* rgb);
#endif
