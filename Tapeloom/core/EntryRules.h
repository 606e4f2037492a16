// The rules every command of the entry point shares: which host is calling, the frame
// time, the downsample factors, the quality and the geometry of the output world, and
// the performance report after a render.
#pragma once

#include <cstdint>

#include "HostSDK.h"
#include "RenderContext.h"
#include "TapeloomPerformance.h"

#ifdef TAPELOOM_TARGET_WINDOWS
inline constexpr bool kTapeloomWindowsBuild = true;
#else
inline constexpr bool kTapeloomWindowsBuild = false;
#endif

// The editing host calls the same entry; its application id tells it apart.
bool IsPremiereHost(const PF_InData* in_data);

// "Premiere" or "AfterEffects", for the performance record.
const char* HostLabel(const PF_InData* in_data);

// current_time / time_scale in single precision; 0 when the scale is 0.
float HostTimeSeconds(A_long current_time, A_u_long time_scale);

// One axis of the host's downsample factor, kept within [0.0001, 16]; 1 for a zero
// denominator.
float DownsampleFactor(const PF_RationalScale& factor);

// Fills the context's time, downsample factors and quality from the host's record.
void ApplyHostFrameRules(const PF_InData* in_data, RenderContext* ctx);

// The context of a smart render (processor or GPU): the pre-render snapshot, the two
// worlds, the output's pixel format, and the frame and geometry rules.
void FillSmartRenderContext(const PF_InData* in_data, const TapeloomInfo& snapshot,
                            PF_LayerDef* input, PF_LayerDef* output, uint32_t pixel_format,
                            RenderContext* ctx);

// A world the frame driver can write: present, with pixels when it has any.
bool IsWritableWorld(const PF_LayerDef* world);

// Fills the context's size fields and average render scale from the output world.
void ApplyGeometryRule(const PF_LayerDef* output, RenderContext* ctx);

// A performance record, all zero but for the command's own fields: host, backend,
// size and format of the output, ok, time, and the set-up time since t0.
TapeloomPerformanceRecord StartPerformanceRecord(const PF_InData* in_data, const char* backend,
                                                 const PF_LayerDef* output, uint32_t pixel_format,
                                                 float time, double t0);

// The frame's performance line (the Windows build fills the record and reports nothing).
void ReportFramePerformance(const TapeloomPerformanceRecord* record);

// The GPU framework a GPU smart render of this build renders for the host's framework
// code, with its performance label; false for a code the build does not render.
bool GPUFrameworkForHostCode(PF_GPU_Framework what_gpu, int32_t* framework, const char** label);
