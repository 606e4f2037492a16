// The OpenCL renderer's binding to the system's runtime and its program build, as the
// Windows flavour does them: "OpenCL.dll" from the system directory, the Windows program
// text and the adapters built without options, and a failed build's log on the debugger
// output exactly as the compiler wrote it.
#include "TapeloomOpenCLSource.h"
#include "TapeloomPremiereOpenCL.h"
#include "WindowsOpenCLLibrary.h"

OpenCLAPI* GetAPI() {
  // Bound on first use, once even when two threads ask at the same moment; kept for the
  // process, as is the library.
  static OpenCLAPI table = [] {
    OpenCLAPI bound;
    if (const HMODULE library = LoadSystemOpenCLLibrary()) {
      BindOpenCLAPI(&bound, [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
      });
    }
    return bound;
  }();
  return &table;
}

bool OpenCLRenderer::BuildProgram() {
  const char* texts[] = {kTapeloomOpenCLSource, kTapeloomPrOpenCLSource};
  cl_int err = CL_SUCCESS;
  program_ = api_->clCreateProgramWithSource(static_cast<cl_context>(device_.context), 2, texts,
                                             nullptr, &err);
  if (err != CL_SUCCESS || program_ == nullptr) return false;
  cl_device_id device = static_cast<cl_device_id>(device_.device);
  if (api_->clBuildProgram(program_, 1, &device, "", nullptr, nullptr) == CL_SUCCESS) return true;
  OutputDebugStringA(ReadOpenCLBuildLog(*api_, program_, device).c_str());
  return false;
}
