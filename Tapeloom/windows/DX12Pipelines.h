// What every Direct3D 12 renderer on a device shares: the two constant blocks the shaders
// read, the root signature and the five compute pipelines (built once per device and held
// weakly by a process-wide cache), and the device helpers of the staging renderer.
#pragma once

#include <cstdint>
#include <memory>

#include "DX12ShaderBytecode.h"
#include "TapeloomComRef.h"
#include "TapeloomD3D12.h"
#include "TapeloomUniforms.h"

// Constant buffer b0: the frame's uniform record and its size in pixels.
struct TapeloomConstants {
  TapeloomUniforms uniforms;
  int32_t render_width;
  int32_t render_height;
};
static_assert(sizeof(TapeloomConstants) == 352, "b0 is 352 bytes");
static_assert(offsetof(TapeloomConstants, render_width) == 344, "render_width at 344");

// Constant buffer b1: the host frame's layout.
struct PrFrameConstants {
  uint32_t prInputRowBytes;
  uint32_t prOutputRowBytes;
  uint32_t prHalf;
  uint32_t prPadding;
};
static_assert(sizeof(PrFrameConstants) == 16, "b1 is 16 bytes");

// Pipeline indexes.
enum TapeloomDXPipeline {
  kDXPipelineLoad = 0,
  kDXPipelineEncode = 1,
  kDXPipelineDecode = 2,
  kDXPipelineFinish = 3,
  kDXPipelineStore = 4
};

// One device's root signature and pipelines. Members go in reverse order: the pipelines
// from 4 down to 0, the root signature, then the device key.
struct Pipelines {
  TapeloomComRef<IUnknown> deviceKey;
  TapeloomComRef<ID3D12RootSignature> rootSignature;
  TapeloomComRef<ID3D12PipelineState> pipelineStates[kTapeloomDXShaderCount];
};

// The device's shared pipelines, built on first use; empty when the device is removed or a
// piece can't be made.
std::shared_ptr<Pipelines> AcquirePipelines(ID3D12Device* device);
// Drops the cache (its weak references and its nodes); run when the plug-in unloads.
void DestroyPipelineCache();
// Entries the cache holds now, expired ones included (for tests).
size_t PipelineCacheEntries();

// Whether a device child (queue, resource) belongs to the device; `device` is never null.
bool BelongsToDevice(ID3D12DeviceChild* object, ID3D12Device* device);

// The first hardware adapter, in high-performance order where the factory offers it, that
// gives a device at feature level 11_0; null when none does.
TapeloomComRef<ID3D12Device> CreateHighPerformanceDevice();

// One committed buffer of `bytes` on a heap of the given type, in that heap's flags and
// initial state; null when it can't be made.
TapeloomComRef<ID3D12Resource> CreateCommittedBuffer(ID3D12Device* device, uint64_t bytes,
                                                     D3D12_HEAP_TYPE heapType);
