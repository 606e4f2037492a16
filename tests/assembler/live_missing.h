#ifdef TAPELOOM_GRADE_OPENCL
#include "missing.h"
#endif
