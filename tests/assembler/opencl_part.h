/* Defines OPENCL_PART as 1. shared.h includes it when TAPELOOM_GRADE_OPENCL is defined and
   __METAL_VERSION__ is not. */
#define OPENCL_PART 1
