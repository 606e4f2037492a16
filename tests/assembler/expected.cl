
#define TAPELOOM_GRADE_OPENCL 1
#ifndef SHARED_H
#define SHARED_H
/* A backend chain: only the OpenCL branch is opened.
#include "not_a_directive.h" */
#if defined(__METAL_VERSION__)
#include <metal_stdlib>
#elif defined(TAPELOOM_GRADE_OPENCL)
#define OPENCL_PART 1
#elif defined(TAPELOOM_GRADE_HLSL)
#include "hlsl_only.h"
#else /* processor */
#include <math.h>
#include "processor_only.h"
#endif
#ifndef SOMETHING_THE_COMPILER_MAY_DEFINE
#define MAYBE 1
#endif
#if !defined(__METAL_VERSION__) && defined(TAPELOOM_GRADE_OPENCL)
#define COMMON 1
#endif
float shared_fn(void) { return 1.0f; }
#endif
__kernel void k(void) {}
