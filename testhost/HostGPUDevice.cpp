/*
 * Gives host blocks from the C heap by default and picks the device maker for a framework. DirectX
 * has a case only when built with TAPELOOM_TESTHOST_D3D12, and otherwise falls to the message, as
 * CUDA does.
 */
#include "HostGPUDevice.h"

#include <cstdlib>

// One byte for a zero request, so a successful call still returns a non-null pointer that the
// table can count.
void* HostGPUDevice::NewHostBlock(size_t bytes) { return std::malloc(bytes > 0 ? bytes : 1); }

void HostGPUDevice::DeleteHostBlock(void* block) { std::free(block); }

std::unique_ptr<HostGPUDevice> MakeHostGPUDevice(PF_GPU_Framework framework, std::string* error) {
  switch (framework) {
    case PF_GPU_Framework_OPENCL:
      return MakeOpenCLHostDevice(error);
    case PF_GPU_Framework_METAL:
      return MakeMetalHostDevice(error);
#ifdef TAPELOOM_TESTHOST_D3D12
    case PF_GPU_Framework_DIRECTX:
      return MakeD3D12HostDevice(error);
#endif
    default:
      *error = std::string("no ") + GPUFrameworkName(framework) + " device on this machine";
      return nullptr;
  }
}

#ifndef TAPELOOM_TESTHOST_D3D12
bool EnsureD3D12Adapter() { return false; }
#endif

const char* GPUFrameworkName(PF_GPU_Framework framework) {
  switch (framework) {
    case PF_GPU_Framework_OPENCL:
      return "OpenCL";
    case PF_GPU_Framework_METAL:
      return "Metal";
    case PF_GPU_Framework_CUDA:
      return "CUDA";
    case PF_GPU_Framework_DIRECTX:
      return "DirectX";
    default:
      return "unknown framework";
  }
}
