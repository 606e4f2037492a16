// The OpenCL program texts. They are assembled from the shared pixel headers and the
// kernel files when the plug-in is built (tools/assemble_opencl_source) and embedded
// here as NUL-terminated character arrays.
#pragma once

// The encode, decode and finish kernels with every pixel function they call.
extern const char kTapeloomOpenCLSource[];

// The two kernels that turn a host GPU frame into a packed RGBA float image and back.
// It relies on nothing of the main text and may be built with it in one program.
extern const char kTapeloomPrOpenCLSource[];
