// The knobs, logs and counts of the Direct3D 12 stand-in, for tests and the test host. One
// state per process, shared by everything that links the stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "D3D12StandIn.h"

namespace tapeloom_d3d12 {

// The calls a knob can make fail, by name: X(name).
#define TAPELOOM_D3D12_CALLS(X)    \
  X(CreateDXGIFactory1)            \
  X(QueryFactory6)                 \
  X(D3D12CreateDevice)             \
  X(SerializeRootSignature)        \
  X(CreateRootSignature)           \
  X(CreateComputePipelineState)    \
  X(QueryInterface)                \
  X(GetDevice)                     \
  X(CreateCommandQueue)            \
  X(CreateCommandAllocator)        \
  X(CreateCommandList)             \
  X(CreateFence)                   \
  X(CreateDescriptorHeap)          \
  X(CreateCommittedResource)       \
  X(Map)                           \
  X(ResetAllocator)                \
  X(ResetList)                     \
  X(CloseList)                     \
  X(Signal)                        \
  X(SetEventOnCompletion)

enum class Call {
#define TAPELOOM_D3D12_CALL_ENUM(name) name,
  TAPELOOM_D3D12_CALLS(TAPELOOM_D3D12_CALL_ENUM)
#undef TAPELOOM_D3D12_CALL_ENUM
  kCount
};

// An adapter of the machine. None are installed by default, as on this machine.
struct AdapterConfig {
  std::string description = "Tapeloom stand-in adapter";
  bool software = false;         // DXGI_ADAPTER_FLAG_SOFTWARE
  bool describeFails = false;    // GetDesc1 fails
  bool deviceFails = false;      // D3D12CreateDevice on it fails
  int performanceRank = 0;       // high-performance order: lower first, ties in install order
};

// When an asked-for device removal happens.
enum class Removal {
  kNow,
  kDuringNextSubmission,  // the next list the device's queues execute is dropped
  kAfterFenceReached      // right after the device's next fence signal completes
};

#define TAPELOOM_D3D12_CONTROL __attribute__((visibility("default")))

// The machine's adapters, in enumeration order; replaces the earlier set. Devices made
// on the earlier adapters live on.
TAPELOOM_D3D12_CONTROL void InstallAdapters(const std::vector<AdapterConfig>& adapters);
// Calls `nth` to `nth + count - 1` of that kind, counted from now (from 1), fail with `code`.
TAPELOOM_D3D12_CONTROL void FailCall(Call call, uint32_t nth = 1, uint32_t count = 1,
                                     HRESULT code = E_FAIL);
// Calls of that kind made since the last Reset.
TAPELOOM_D3D12_CONTROL uint64_t CallCount(Call call);
TAPELOOM_D3D12_CONTROL void RemoveDevice(ID3D12Device* device, Removal when);

// The gate in front of every queue's worker. Held, a worker waits before each operation
// (an executed list or a signal) until a step lets it through.
TAPELOOM_D3D12_CONTROL void HoldWorkers();
TAPELOOM_D3D12_CONTROL void StepWorkers(uint32_t operations);
TAPELOOM_D3D12_CONTROL void ReleaseWorkers();
// Operations submitted to queues and not yet finished.
TAPELOOM_D3D12_CONTROL uint64_t PendingOperations();

// What broke the platform's rules, one line each; every entry but a map of memory that
// pending work uses also removed the device.
TAPELOOM_D3D12_CONTROL std::vector<std::string> ValidationLog();
// What the queues ran, one line a command, in execution order. Resources appear by the
// label given here (else "resource#N").
TAPELOOM_D3D12_CONTROL std::vector<std::string> CommandLog();
TAPELOOM_D3D12_CONTROL void Label(ID3D12Resource* resource, const std::string& label);
// The state the queues last left a buffer in.
TAPELOOM_D3D12_CONTROL D3D12_RESOURCE_STATES CurrentState(ID3D12Resource* resource);

// Empties both logs.
TAPELOOM_D3D12_CONTROL void ClearLogs();
// Reads of a fence's completed value since the last Reset (how often a wait looked).
TAPELOOM_D3D12_CONTROL uint64_t CompletedValueReads();

// Every object of the stand-in now alive (factories, adapters, devices and their children,
// blobs).
TAPELOOM_D3D12_CONTROL int64_t LiveObjects();

// No adapters, no knobs, an open gate, empty logs and call counts.
TAPELOOM_D3D12_CONTROL void Reset();

}  // namespace tapeloom_d3d12
