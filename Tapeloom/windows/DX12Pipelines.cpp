// The process-wide pipeline cache and the device helpers. Nothing here logs.
#include "DX12Pipelines.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// Maps a device's identity to its pipelines; weak so that the pipelines die with their last
// renderer, leaving an expired entry for AcquirePipelines to sweep.
typedef std::map<IUnknown*, std::weak_ptr<Pipelines>> PipelineCache;

// Keyed by the device's identity (its IUnknown, compared by address); owns no Pipelines.
PipelineCache* g_pipelineCache = nullptr;
// Guards both the pointer g_pipelineCache and the map it points to; every function here that
// touches either takes it.
std::mutex g_pipelineCacheMutex;

// std::atexit takes a plain function with no arguments, hence this wrapper.
void DestroyPipelineCacheAtExit() { DestroyPipelineCache(); }

void CreatePipelineCache() {
  // The atexit hook is registered once per process, even when the cache is destroyed and created
  // again.
  static std::once_flag registered;
  // Runs when the plug-in is unloaded (or the process ends).
  std::call_once(registered, [] { std::atexit(DestroyPipelineCacheAtExit); });
  std::lock_guard<std::mutex> lock(g_pipelineCacheMutex);
  // Recreates the map after DestroyPipelineCache; a cache already present is kept.
  if (g_pipelineCache == nullptr) g_pipelineCache = new PipelineCache();
}

// Two root constant-buffer views (b0, b1), a table of t0-t4 and a table of u0-u4.
bool BuildRootSignature(ID3D12Device* device, Pipelines* p) {
  D3D12_DESCRIPTOR_RANGE ranges[2] = {};
  ranges[0].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
  for (D3D12_DESCRIPTOR_RANGE& r : ranges) {
    r.NumDescriptors = 5;
    r.BaseShaderRegister = 0;
    r.RegisterSpace = 0;
    r.OffsetInDescriptorsFromTableStart = 0;
  }
  // Root parameter order is 0 = b0, 1 = b1, 2 = the SRV table, 3 = the UAV table; root arguments
  // set on a command list refer to these indexes.
  D3D12_ROOT_PARAMETER parameters[4] = {};
  for (UINT i = 0; i < 2; i++) {
    parameters[i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    parameters[i].Descriptor.ShaderRegister = i;
    parameters[i].Descriptor.RegisterSpace = 0;
  }
  for (UINT i = 0; i < 2; i++) {
    parameters[2 + i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameters[2 + i].DescriptorTable.NumDescriptorRanges = 1;
    parameters[2 + i].DescriptorTable.pDescriptorRanges = &ranges[i];
  }
  for (D3D12_ROOT_PARAMETER& r : parameters) r.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  D3D12_ROOT_SIGNATURE_DESC desc = {};
  desc.NumParameters = 4;
  desc.pParameters = parameters;
  desc.NumStaticSamplers = 0;
  desc.pStaticSamplers = nullptr;
  desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_NONE;

  TapeloomComRef<ID3DBlob> blob;
  TapeloomComRef<ID3DBlob> errors;
  // A failed serialization or an empty blob returns false and leaves rootSignature empty.
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.Put(), errors.Put())) ||
      !blob) {
    return false;
  }
  return SUCCEEDED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                               IID_PPV_ARGS(p->rootSignature.Put())));
}

bool BuildPipelineStates(ID3D12Device* device, Pipelines* p) {
  // Pipeline i takes shader bytecode i under the shared root signature; the first failure returns
  // false, leaving the states already made in p to be released with it.
  for (int i = 0; i < kTapeloomDXShaderCount; i++) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = p->rootSignature.Get();
    desc.CS = TapeloomDXShaderBytecode(i);
    desc.NodeMask = 0;
    desc.CachedPSO.pCachedBlob = nullptr;
    desc.CachedPSO.CachedBlobSizeInBytes = 0;
    desc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    if (FAILED(device->CreateComputePipelineState(&desc, IID_PPV_ARGS(p->pipelineStates[i].Put())))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<Pipelines> AcquirePipelines(ID3D12Device* device) {
  // Without bytecode (a build for the platform made without its shader compiler) there is
  // nothing to build pipelines from, and a real device would refuse anything put in the
  // bytecode's place: every acquisition fails before the device is asked anything, so each
  // road declines its Direct3D 12 device as for any pipeline failure.
  if (!TapeloomDXHasShaderBytecode()) return nullptr;
  // Made before the device checks, so the lock below finds a map unless an unload destroys it in
  // between.
  CreatePipelineCache();
  if (device == nullptr || FAILED(device->GetDeviceRemovedReason())) return nullptr;
  TapeloomComRef<IUnknown> key;
  // Under COM's identity rule, querying IUnknown gives the same pointer for every interface of one
  // object, so two interfaces of a device map to one key.
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(key.Put()))) || !key) return nullptr;

  // Held across the build, so that concurrent first uses of a device build it once.
  std::lock_guard<std::mutex> lock(g_pipelineCacheMutex);
  // Destroyed by an unload since CreatePipelineCache above.
  if (g_pipelineCache == nullptr) return nullptr;
  // Expired entries go first, so an address freed by a released device and reused by a new one
  // can't match a stale entry.
  for (auto it = g_pipelineCache->begin(); it != g_pipelineCache->end();) {
    it = it->second.expired() ? g_pipelineCache->erase(it) : std::next(it);
  }
  auto found = g_pipelineCache->find(key.Get());
  if (found != g_pipelineCache->end()) {
    // lock can still fail if the last owner released the pipelines after the sweep, since owners
    // don't take the mutex; the code then builds anew.
    if (std::shared_ptr<Pipelines> shared = found->second.lock()) return shared;
  }

  auto built = std::make_shared<Pipelines>();
  IUnknown* identity = key.Get();
  // The entry's Pipelines holds the key reference, keeping the device's address from being reused
  // while the entry is live.
  built->deviceKey = std::move(key);
  // On failure nothing is cached, so the next call for the device tries again; built and its
  // partial pieces are released here.
  if (!BuildRootSignature(device, built.get()) || !BuildPipelineStates(device, built.get())) {
    return nullptr;
  }
  (*g_pipelineCache)[identity] = built;
  return built;
}

void DestroyPipelineCache() {
  std::lock_guard<std::mutex> lock(g_pipelineCacheMutex);
  delete g_pipelineCache;
  g_pipelineCache = nullptr;
}

size_t PipelineCacheEntries() {
  std::lock_guard<std::mutex> lock(g_pipelineCacheMutex);
  return g_pipelineCache == nullptr ? 0 : g_pipelineCache->size();
}

bool BelongsToDevice(ID3D12DeviceChild* object, ID3D12Device* device) {
  if (object == nullptr) return false;
  TapeloomComRef<IUnknown> owner;
  if (FAILED(object->GetDevice(IID_PPV_ARGS(owner.Put())))) return false;
  TapeloomComRef<IUnknown> identity;
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(identity.Put())))) return false;
  // Both sides are compared as IUnknown, the object's identity; an object whose GetDevice fails or
  // yields null doesn't belong.
  return owner && owner.Get() == identity.Get();
}

TapeloomComRef<ID3D12Device> CreateHighPerformanceDevice() {
  TapeloomComRef<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(factory.Put()))) || !factory) return {};
  TapeloomComRef<IDXGIFactory6> preferring;
  // Without IDXGIFactory6 the adapters come in the factory's plain enumeration order.
  if (FAILED(factory->QueryInterface(IID_PPV_ARGS(preferring.Put())))) preferring.Reset();

  // Ends when enumeration fails past the last adapter, returning an empty reference; software
  // adapters and adapters refusing feature level 11_0 are skipped.
  for (UINT index = 0;; index++) {
    TapeloomComRef<IDXGIAdapter1> adapter;
    const HRESULT found =
        preferring ? preferring->EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                            IID_PPV_ARGS(adapter.Put()))
                   : factory->EnumAdapters1(index, adapter.Put());
    if (FAILED(found) || !adapter) return {};
    DXGI_ADAPTER_DESC1 desc = {};
    if (FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
    TapeloomComRef<ID3D12Device> device;
    if (SUCCEEDED(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.Put()))) &&
        device) {
      return device;
    }
  }
}

TapeloomComRef<ID3D12Resource> CreateCommittedBuffer(ID3D12Device* device, uint64_t bytes,
                                                     D3D12_HEAP_TYPE heapType) {
  TapeloomComRef<ID3D12Resource> resource;
  if (device == nullptr) return resource;
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = heapType;
  heap.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  heap.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  heap.CreationNodeMask = 0;
  heap.VisibleNodeMask = 0;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Alignment = 0;
  desc.Width = bytes;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  D3D12_RESOURCE_STATES initial = D3D12_RESOURCE_STATE_COMMON;
  // Default buffers may be bound as UAVs and start in COMMON; upload heaps must start in
  // GENERIC_READ and readback heaps in COPY_DEST; any other heap type returns null without calling
  // the device.
  switch (heapType) {
    case D3D12_HEAP_TYPE_DEFAULT:
      desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
      initial = D3D12_RESOURCE_STATE_COMMON;
      break;
    case D3D12_HEAP_TYPE_UPLOAD:
      desc.Flags = D3D12_RESOURCE_FLAG_NONE;
      initial = D3D12_RESOURCE_STATE_GENERIC_READ;
      break;
    case D3D12_HEAP_TYPE_READBACK:
      desc.Flags = D3D12_RESOURCE_FLAG_NONE;
      initial = D3D12_RESOURCE_STATE_COPY_DEST;
      break;
    default:
      return resource;
  }
  if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initial, nullptr,
                                             IID_PPV_ARGS(resource.Put())))) {
    resource.Reset();
  }
  return resource;
}
