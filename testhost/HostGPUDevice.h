// A GPU device of the test host, as the hosts' GPU device suites describe it: its
// framework, its handles, and buffers of device memory the host can fill and read back.
// Each framework brings its own kind of device; the host counts what it hands out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "HostSDK.h"

class HostGPUDevice {
 public:
  // The handles a device suite reports; a framework leaves the ones it lacks null.
  struct Handles {
    void* platform = nullptr;
    void* device = nullptr;
    void* context = nullptr;
    void* queue = nullptr;
  };

  virtual ~HostGPUDevice() = default;

  // The framework in the compositing host's numbering (PF_GPU_Framework).
  virtual PF_GPU_Framework framework() const = 0;
  virtual Handles handles() const = 0;
  // A second queue of the same device and context: what a host reports when the queue
  // behind a device index changed since set-up.
  virtual void* spare_queue() const = 0;

  // A device buffer of `bytes` (at least one byte is made), or null when the device
  // can't make it; Delete takes only what New returned.
  virtual void* NewBuffer(size_t bytes) = 0;
  virtual void DeleteBuffer(void* buffer) = 0;
  // A block of host memory the device reads (at least one byte is made), or null; the
  // heap's by default.
  virtual void* NewHostBlock(size_t bytes);
  virtual void DeleteHostBlock(void* block);
  // Copies between host memory and a buffer; they return once the copy is done.
  virtual bool Write(void* buffer, size_t offset, const void* source, size_t bytes) = 0;
  virtual bool Read(void* buffer, size_t offset, void* destination, size_t bytes) = 0;
};

// The device this machine offers for a framework: an OpenCL device is a PoCL context of
// its own with an out-of-order queue; a Metal device runs on the Metal stand-in, a DirectX
// device on the Direct3D 12 stand-in. Null with the reason in *error when the framework
// has no device here.
std::unique_ptr<HostGPUDevice> MakeHostGPUDevice(PF_GPU_Framework framework, std::string* error);

std::unique_ptr<HostGPUDevice> MakeOpenCLHostDevice(std::string* error);
// A Metal device is the stand-in's system default device, installed for the device's
// life when none is installed, with queues of its own.
std::unique_ptr<HostGPUDevice> MakeMetalHostDevice(std::string* error);
// A Direct3D 12 device on the stand-in, with an adapter installed when there is none.
std::unique_ptr<HostGPUDevice> MakeD3D12HostDevice(std::string* error);
// Installs the stand-in's Direct3D 12 adapter when the machine has none, so that the
// plug-in finds one too; false where there is no Direct3D 12 here at all.
bool EnsureD3D12Adapter();

// The host's name of a framework, for messages.
const char* GPUFrameworkName(PF_GPU_Framework framework);
