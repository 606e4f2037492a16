#ifndef SHARED_H
#define SHARED_H
#pragma once
/* A backend chain: only the OpenCL branch is opened.
#include "not_a_directive.h" */
#if defined(__METAL_VERSION__)
#include <metal_stdlib>
#elif defined(TAPELOOM_GRADE_OPENCL)
#include "opencl_part.h"
#elif defined(TAPELOOM_GRADE_HLSL)
#include "hlsl_only.h"
#else /* processor */
#include <math.h>
#include "processor_only.h"
#endif
#ifndef SOMETHING_THE_COMPILER_MAY_DEFINE
#include "maybe.h"
#endif
#if !defined(__METAL_VERSION__) && defined(TAPELOOM_GRADE_OPENCL)
#include "common.h"
#endif
#include "common.h"
float shared_fn(void) { return 1.0f; }
#endif
