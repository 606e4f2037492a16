// The frame driver: pass-through, a host-memory GPU attempt, or the processor passes.
#pragma once

#include "RenderContext.h"
#include "TapeloomPerformance.h"

// Renders the frame into ctx's output world and adds its stage times to perf.
// Failures leave as exceptions: std::bad_alloc for memory, std::system_error for threads.
void RenderWithContext(RenderContext* ctx, TapeloomPerformanceRecord* perf);

// One host-memory GPU attempt: 1 rendered, 2 the GPU did not render, 0 nothing tried.
int RenderWithGPUBackend(RenderContext* ctx, int framework, TapeloomPerformanceRecord* perf);

// The label of a staged backend by its framework number ("Unknown-GPU" otherwise).
const char* StagedBackendLabel(int framework);

// The framework that TAPELOOM_GPU_FRAMEWORK names for this frame, or -1 for the
// default order.
int RequestedGPUFramework();
// The framework a value of the variable names (null: unset), or -1 for the default order.
int GPUFrameworkFromText(const char* value);

// The finish row function that stores in the given host pixel format.
TapeloomRowFunction FinishRowsFor(uint32_t pixel_format);

// Finish row functions, one per host pixel format.
void FinishRows8(const RenderContext* ctx, int first_row, int end_row);
void FinishRows16(const RenderContext* ctx, int first_row, int end_row);
void FinishRowsFloat(const RenderContext* ctx, int first_row, int end_row);
void FinishRowsBGRA8(const RenderContext* ctx, int first_row, int end_row);
