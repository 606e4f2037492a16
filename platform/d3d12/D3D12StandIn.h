// Direct3D 12 and DXGI on the processor: the objects, calls, records and constants that
// the plug-in's Direct3D 12 code uses, declared for this machine. A real or cross build
// takes the platform's own headers in place of this file (through TapeloomD3D12.h).
// Work submitted to a queue runs on a worker thread of the stand-in; shader bytecode is a
// tagged blob that names one of the plug-in's compute shaders, which run as C++.
// Control of the stand-in (adapters, failure knobs, the gate, logs, live counts) is in
// D3D12StandInControl.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The Windows base types the records use; the same typedefs as the Win32 stand-in's, so
// the two headers can meet in one translation unit.
typedef int INT;
// DWORD and LONG use fixed 32-bit types, so records such as LUID keep 32-bit fields whatever the
// width of long is on this compiler.
typedef unsigned int UINT;
typedef uint16_t UINT16;
typedef unsigned long ULONG;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int BOOL;
typedef void* HANDLE;

// The GCC/Clang visibility attribute keeps the entry points below exported from the shared object
// even when the build hides symbols by default.
#define TAPELOOM_D3D12_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint64_t UINT64;
typedef size_t SIZE_T;
typedef wchar_t WCHAR;

// Any non-negative code counts as success, including positive ones, not just S_OK.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
// Each error code below has its top bit set, so the cast to the signed 32-bit HRESULT makes it
// negative and FAILED reports it.
#define E_FAIL ((HRESULT)0x80004005u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001u)
#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002u)
#define DXGI_ERROR_DEVICE_REMOVED ((HRESULT)0x887A0005u)

// Interface identities: our own values, one per interface of the stand-in.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef const IID& REFIID;
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; i++) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// Gives an interface a static StandInIid() that returns a reference to a function-local static, so
// the REFIID stays valid after the call. The IID depends only on n. For example, n = 3 gives Data1
// 0x7a9e0003 and Data4[7] = 3. Each interface below redeclares the macro, which hides its base's
// StandInIid; an interface without it would share its base's identity. The numbers used here (1 to
// 5 and 10 to 23) are all distinct, and a new interface needs an unused n.
#define TAPELOOM_STANDIN_IID(n) \
  static REFIID StandInIid() {  \
    static const IID iid = {0x7a9e0000u + (n), 0x5d3c, 0x4e12, {0x9b, 0x21, 0, 0, 0, 0, 0, (n)}}; \
    return iid;                 \
  }

// Deduces T from the pointer-to-pointer type. For ID3D12Device* d, IID_PPV_ARGS(&d) expands to the
// two arguments TapeloomStandInIidOf(&d) and (void**)&d, which gives T = ID3D12Device and the IID
// built from n = 23.
template <class T>
REFIID TapeloomStandInIidOf(T**) {
  return T::StandInIid();
}
#define IID_PPV_ARGS(pp) TapeloomStandInIidOf(pp), reinterpret_cast<void**>(pp)

struct IUnknown {
  TAPELOOM_STANDIN_IID(1)
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // The destructor is protected, so an interface pointer cannot be deleted directly; an object's
  // lifetime goes through AddRef and Release instead.
  virtual ~IUnknown() = default;
};

// ---- DXGI ------------------------------------------------------------------------------

enum DXGI_FORMAT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_R32_FLOAT = 41
};
// DXGI_ADAPTER_DESC1::Flags is a plain UINT, so these values are tested with a bitwise AND, for
// example desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE, rather than compared for equality.
enum DXGI_ADAPTER_FLAG { DXGI_ADAPTER_FLAG_NONE = 0, DXGI_ADAPTER_FLAG_REMOTE = 1, DXGI_ADAPTER_FLAG_SOFTWARE = 2 };
enum DXGI_GPU_PREFERENCE {
  DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
  DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
  DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2
};

// A 64-bit adapter identity split into two halves; two LUIDs match only when both LowPart and
// HighPart match.
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct DXGI_ADAPTER_DESC1 {
  // WCHAR is wchar_t, whose width depends on the compiler, so the byte size of this array is not
  // fixed across platforms.
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

struct IDXGIObject : IUnknown {
  TAPELOOM_STANDIN_IID(2)
};
struct IDXGIAdapter1 : IDXGIObject {
  TAPELOOM_STANDIN_IID(3)
  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};
struct IDXGIFactory1 : IDXGIObject {
  TAPELOOM_STANDIN_IID(4)
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};
// EnumAdapterByGpuPreference returns its adapter through riid/void** and so takes IID_PPV_ARGS,
// while EnumAdapters1 takes a typed out-pointer. A caller holding an IDXGIFactory1 reaches this
// interface through QueryInterface.
struct IDXGIFactory6 : IDXGIFactory1 {
  TAPELOOM_STANDIN_IID(5)
  virtual HRESULT EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference,
                                             REFIID riid, void** adapter) = 0;
};

// extern "C" keeps the name unmangled so the entry point can be found by name; the factory comes
// back through riid/void**.
extern "C" TAPELOOM_D3D12_EXPORT HRESULT CreateDXGIFactory1(REFIID riid, void** factory);

// ---- Direct3D 12 records -----------------------------------------------------------------

typedef UINT64 D3D12_GPU_VIRTUAL_ADDRESS;

enum D3D_FEATURE_LEVEL { D3D_FEATURE_LEVEL_11_0 = 0xb000, D3D_FEATURE_LEVEL_12_0 = 0xc000 };
enum D3D_ROOT_SIGNATURE_VERSION { D3D_ROOT_SIGNATURE_VERSION_1 = 0x1 };

enum D3D12_COMMAND_LIST_TYPE {
  D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
  D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
  D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
  D3D12_COMMAND_LIST_TYPE_COPY = 3
};
enum D3D12_COMMAND_QUEUE_FLAGS { D3D12_COMMAND_QUEUE_FLAG_NONE = 0 };
enum D3D12_COMMAND_QUEUE_PRIORITY { D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0 };
// Priority is an INT, not the enum, so D3D12_COMMAND_QUEUE_PRIORITY_NORMAL converts to it
// implicitly.
struct D3D12_COMMAND_QUEUE_DESC {
  D3D12_COMMAND_LIST_TYPE Type;
  INT Priority;
  D3D12_COMMAND_QUEUE_FLAGS Flags;
  UINT NodeMask;
};

enum D3D12_FENCE_FLAGS { D3D12_FENCE_FLAG_NONE = 0 };

enum D3D12_DESCRIPTOR_HEAP_TYPE { D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV = 0 };
enum D3D12_DESCRIPTOR_HEAP_FLAGS {
  D3D12_DESCRIPTOR_HEAP_FLAG_NONE = 0,
  D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE = 1
};
struct D3D12_DESCRIPTOR_HEAP_DESC {
  D3D12_DESCRIPTOR_HEAP_TYPE Type;
  UINT NumDescriptors;
  D3D12_DESCRIPTOR_HEAP_FLAGS Flags;
  UINT NodeMask;
};
// The CPU handle holds a SIZE_T and the GPU handle a UINT64. Slot i of a heap lies at start.ptr +
// i * GetDescriptorHandleIncrementSize(type); for example, with an increment of 32, slot 3 is
// start.ptr + 96.
struct D3D12_CPU_DESCRIPTOR_HANDLE {
  SIZE_T ptr;
};
struct D3D12_GPU_DESCRIPTOR_HANDLE {
  UINT64 ptr;
};

// The heap types start at 1, so zero-initialised D3D12_HEAP_PROPERTIES name no listed heap type.
enum D3D12_HEAP_TYPE {
  D3D12_HEAP_TYPE_DEFAULT = 1,
  D3D12_HEAP_TYPE_UPLOAD = 2,
  D3D12_HEAP_TYPE_READBACK = 3
};
enum D3D12_CPU_PAGE_PROPERTY { D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0 };
enum D3D12_MEMORY_POOL { D3D12_MEMORY_POOL_UNKNOWN = 0 };
enum D3D12_HEAP_FLAGS { D3D12_HEAP_FLAG_NONE = 0 };
struct D3D12_HEAP_PROPERTIES {
  D3D12_HEAP_TYPE Type;
  D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
  D3D12_MEMORY_POOL MemoryPoolPreference;
  UINT CreationNodeMask;
  UINT VisibleNodeMask;
};

enum D3D12_RESOURCE_DIMENSION {
  D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D12_RESOURCE_DIMENSION_BUFFER = 1,
  D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3
};
enum D3D12_TEXTURE_LAYOUT { D3D12_TEXTURE_LAYOUT_UNKNOWN = 0, D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1 };
enum D3D12_RESOURCE_FLAGS {
  D3D12_RESOURCE_FLAG_NONE = 0,
  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4
};
struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};
// Width is a UINT64 while Height is a UINT and DepthOrArraySize a UINT16, so the three fields have
// different ranges; DepthOrArraySize tops out at 65535.
struct D3D12_RESOURCE_DESC {
  D3D12_RESOURCE_DIMENSION Dimension;
  UINT64 Alignment;
  UINT64 Width;
  UINT Height;
  UINT16 DepthOrArraySize;
  UINT16 MipLevels;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D12_TEXTURE_LAYOUT Layout;
  D3D12_RESOURCE_FLAGS Flags;
};
// Declared but not defined here, so code built against this header can only pass a pointer to it,
// such as null.
struct D3D12_CLEAR_VALUE;

enum D3D12_RESOURCE_STATES {
  D3D12_RESOURCE_STATE_COMMON = 0,
  D3D12_RESOURCE_STATE_UNORDERED_ACCESS = 0x8,
  D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40,
  D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80,
  D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
  D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800,
  D3D12_RESOURCE_STATE_GENERIC_READ = 0xac3
};

struct D3D12_RANGE {
  SIZE_T Begin;
  SIZE_T End;
};

enum D3D12_RESOURCE_BARRIER_TYPE {
  D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0,
  D3D12_RESOURCE_BARRIER_TYPE_ALIASING = 1,
  D3D12_RESOURCE_BARRIER_TYPE_UAV = 2
};
enum D3D12_RESOURCE_BARRIER_FLAGS { D3D12_RESOURCE_BARRIER_FLAG_NONE = 0 };
// All bits set in a UINT, which selects every subresource of a transition barrier.
#define D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES 0xffffffffu
struct ID3D12Resource;
struct D3D12_RESOURCE_TRANSITION_BARRIER {
  ID3D12Resource* pResource;
  UINT Subresource;
  D3D12_RESOURCE_STATES StateBefore;
  D3D12_RESOURCE_STATES StateAfter;
};
struct D3D12_RESOURCE_ALIASING_BARRIER {
  ID3D12Resource* pResourceBefore;
  ID3D12Resource* pResourceAfter;
};
struct D3D12_RESOURCE_UAV_BARRIER {
  ID3D12Resource* pResource;
};
// Type decides which union member is meaningful. A UAV barrier sets Type to
// D3D12_RESOURCE_BARRIER_TYPE_UAV and fills only UAV.pResource; the Transition fields then alias
// the same bytes and must not be read.
struct D3D12_RESOURCE_BARRIER {
  D3D12_RESOURCE_BARRIER_TYPE Type;
  D3D12_RESOURCE_BARRIER_FLAGS Flags;
  union {
    D3D12_RESOURCE_TRANSITION_BARRIER Transition;
    D3D12_RESOURCE_ALIASING_BARRIER Aliasing;
    D3D12_RESOURCE_UAV_BARRIER UAV;
  };
};

#define D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING 0x1688
enum D3D12_SRV_DIMENSION { D3D12_SRV_DIMENSION_UNKNOWN = 0, D3D12_SRV_DIMENSION_BUFFER = 1 };
enum D3D12_BUFFER_SRV_FLAGS { D3D12_BUFFER_SRV_FLAG_NONE = 0, D3D12_BUFFER_SRV_FLAG_RAW = 1 };
// With D3D12_BUFFER_SRV_FLAG_RAW, D3D12 counts FirstElement and NumElements in 4-byte words and
// expects DXGI_FORMAT_R32_TYPELESS as the view format. Structured views count in elements of
// StructureByteStride.
struct D3D12_BUFFER_SRV {
  UINT64 FirstElement;
  UINT NumElements;
  UINT StructureByteStride;
  D3D12_BUFFER_SRV_FLAGS Flags;
};
struct D3D12_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_SRV_DIMENSION ViewDimension;
  UINT Shader4ComponentMapping;
  union {
    D3D12_BUFFER_SRV Buffer;
  };
};
enum D3D12_UAV_DIMENSION { D3D12_UAV_DIMENSION_UNKNOWN = 0, D3D12_UAV_DIMENSION_BUFFER = 1 };
enum D3D12_BUFFER_UAV_FLAGS { D3D12_BUFFER_UAV_FLAG_NONE = 0, D3D12_BUFFER_UAV_FLAG_RAW = 1 };
struct D3D12_BUFFER_UAV {
  UINT64 FirstElement;
  UINT NumElements;
  UINT StructureByteStride;
  // CounterOffsetInBytes only has meaning when CreateUnorderedAccessView is given a counter
  // resource.
  UINT64 CounterOffsetInBytes;
  D3D12_BUFFER_UAV_FLAGS Flags;
};
struct D3D12_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_UAV_DIMENSION ViewDimension;
  union {
    D3D12_BUFFER_UAV Buffer;
  };
};

enum D3D12_DESCRIPTOR_RANGE_TYPE {
  D3D12_DESCRIPTOR_RANGE_TYPE_SRV = 0,
  D3D12_DESCRIPTOR_RANGE_TYPE_UAV = 1,
  D3D12_DESCRIPTOR_RANGE_TYPE_CBV = 2,
  D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER = 3
};
struct D3D12_DESCRIPTOR_RANGE {
  D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
  UINT NumDescriptors;
  UINT BaseShaderRegister;
  UINT RegisterSpace;
  UINT OffsetInDescriptorsFromTableStart;
};
// pDescriptorRanges is borrowed and must stay alive until the root signature has been serialized.
struct D3D12_ROOT_DESCRIPTOR_TABLE {
  UINT NumDescriptorRanges;
  const D3D12_DESCRIPTOR_RANGE* pDescriptorRanges;
};
struct D3D12_ROOT_CONSTANTS {
  UINT ShaderRegister;
  UINT RegisterSpace;
  UINT Num32BitValues;
};
struct D3D12_ROOT_DESCRIPTOR {
  UINT ShaderRegister;
  UINT RegisterSpace;
};
enum D3D12_ROOT_PARAMETER_TYPE {
  D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0,
  D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1,
  D3D12_ROOT_PARAMETER_TYPE_CBV = 2,
  D3D12_ROOT_PARAMETER_TYPE_SRV = 3,
  D3D12_ROOT_PARAMETER_TYPE_UAV = 4
};
enum D3D12_SHADER_VISIBILITY { D3D12_SHADER_VISIBILITY_ALL = 0 };
// ParameterType selects the union member: DESCRIPTOR_TABLE uses DescriptorTable, 32BIT_CONSTANTS
// uses Constants, and CBV, SRV and UAV all use Descriptor.
struct D3D12_ROOT_PARAMETER {
  D3D12_ROOT_PARAMETER_TYPE ParameterType;
  union {
    D3D12_ROOT_DESCRIPTOR_TABLE DescriptorTable;
    D3D12_ROOT_CONSTANTS Constants;
    D3D12_ROOT_DESCRIPTOR Descriptor;
  };
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};
struct D3D12_STATIC_SAMPLER_DESC;
enum D3D12_ROOT_SIGNATURE_FLAGS { D3D12_ROOT_SIGNATURE_FLAG_NONE = 0 };
// D3D12_STATIC_SAMPLER_DESC is incomplete here, so no sampler array can be built. That leaves
// NumStaticSamplers at 0 with a null pointer for code using this header.
struct D3D12_ROOT_SIGNATURE_DESC {
  UINT NumParameters;
  const D3D12_ROOT_PARAMETER* pParameters;
  UINT NumStaticSamplers;
  const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
  D3D12_ROOT_SIGNATURE_FLAGS Flags;
};

struct D3D12_SHADER_BYTECODE {
  const void* pShaderBytecode;
  SIZE_T BytecodeLength;
};
struct D3D12_CACHED_PIPELINE_STATE {
  const void* pCachedBlob;
  SIZE_T CachedBlobSizeInBytes;
};
enum D3D12_PIPELINE_STATE_FLAGS { D3D12_PIPELINE_STATE_FLAG_NONE = 0 };
struct ID3D12RootSignature;
struct D3D12_COMPUTE_PIPELINE_STATE_DESC {
  ID3D12RootSignature* pRootSignature;
  D3D12_SHADER_BYTECODE CS;
  UINT NodeMask;
  D3D12_CACHED_PIPELINE_STATE CachedPSO;
  D3D12_PIPELINE_STATE_FLAGS Flags;
};

// ---- Direct3D 12 interfaces ----------------------------------------------------------

struct ID3DBlob : IUnknown {
  TAPELOOM_STANDIN_IID(10)
  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;
};

struct ID3D12Object : IUnknown {
  TAPELOOM_STANDIN_IID(11)
};
// GetDevice hands back the creating device through riid/void**, so it takes IID_PPV_ARGS like the
// creation calls.
struct ID3D12DeviceChild : ID3D12Object {
  TAPELOOM_STANDIN_IID(12)
  virtual HRESULT GetDevice(REFIID riid, void** device) = 0;
};
struct ID3D12Pageable : ID3D12DeviceChild {
  TAPELOOM_STANDIN_IID(13)
};
struct ID3D12RootSignature : ID3D12DeviceChild {
  TAPELOOM_STANDIN_IID(14)
};
struct ID3D12PipelineState : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(15)
};
struct ID3D12Resource : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(16)
  virtual HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) = 0;
  virtual void Unmap(UINT subresource, const D3D12_RANGE* writtenRange) = 0;
  // Returns the description by value, so the caller gets its own copy.
  virtual D3D12_RESOURCE_DESC GetDesc() = 0;
  virtual D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() = 0;
};
struct ID3D12CommandAllocator : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(17)
  virtual HRESULT Reset() = 0;
};
// D3D12 fences are used in pairs with ID3D12CommandQueue::Signal. The queue sets the value once
// earlier work is done, and the CPU waits until GetCompletedValue() reaches it, or asks for an
// event through SetEventOnCompletion.
struct ID3D12Fence : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(18)
  virtual UINT64 GetCompletedValue() = 0;
  virtual HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) = 0;
};
// D3D12 only allows the GPU start handle on heaps created with
// D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE.
struct ID3D12DescriptorHeap : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(19)
  virtual D3D12_DESCRIPTOR_HEAP_DESC GetDesc() = 0;
  virtual D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() = 0;
  virtual D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() = 0;
};
struct ID3D12CommandList : ID3D12DeviceChild {
  TAPELOOM_STANDIN_IID(20)
  virtual D3D12_COMMAND_LIST_TYPE GetType() = 0;
};
// In D3D12, a list must be closed before ExecuteCommandLists. Reset reuses the list with an
// allocator whose earlier work has finished on the queue.
struct ID3D12GraphicsCommandList : ID3D12CommandList {
  TAPELOOM_STANDIN_IID(21)
  virtual HRESULT Close() = 0;
  virtual HRESULT Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) = 0;
  virtual void Dispatch(UINT x, UINT y, UINT z) = 0;
  virtual void CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                UINT64 srcOffset, UINT64 bytes) = 0;
  virtual void SetPipelineState(ID3D12PipelineState* state) = 0;
  virtual void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) = 0;
  // D3D12 requires the descriptor heaps to be set before SetComputeRootDescriptorTable, because
  // the GPU handle passed to that call must point into a bound shader-visible heap.
  virtual void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) = 0;
  virtual void SetComputeRootSignature(ID3D12RootSignature* rootSignature) = 0;
  // index is the position of the parameter in the root signature's pParameters array.
  virtual void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE base) = 0;
  virtual void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
};
struct ID3D12CommandQueue : ID3D12Pageable {
  TAPELOOM_STANDIN_IID(22)
  virtual void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) = 0;
  virtual HRESULT Signal(ID3D12Fence* fence, UINT64 value) = 0;
  virtual D3D12_COMMAND_QUEUE_DESC GetDesc() = 0;
};
// Every creation call returns its object through riid/void** and pairs with IID_PPV_ARGS. The view
// calls instead write a descriptor into the slot named by destination and return nothing.
struct ID3D12Device : ID3D12Object {
  TAPELOOM_STANDIN_IID(23)
  virtual HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                     void** queue) = 0;
  virtual HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                         void** allocator) = 0;
  virtual HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                             REFIID riid, void** state) = 0;
  virtual HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                    ID3D12CommandAllocator* allocator,
                                    ID3D12PipelineState* initialState, REFIID riid,
                                    void** list) = 0;
  virtual HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid,
                                       void** heap) = 0;
  // The stride between adjacent descriptors of a heap type, used in the handle arithmetic for slot
  // i.
  virtual UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) = 0;
  virtual HRESULT CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T length,
                                      REFIID riid, void** rootSignature) = 0;
  virtual void CreateShaderResourceView(ID3D12Resource* resource,
                                        const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                        D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
                                         const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                         D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
  virtual HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS flags,
                                          const D3D12_RESOURCE_DESC* desc,
                                          D3D12_RESOURCE_STATES initialState,
                                          const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                          void** resource) = 0;
  virtual HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid,
                              void** fence) = 0;
  virtual HRESULT GetDeviceRemovedReason() = 0;
};

// The adapter is taken as IUnknown*, so an IDXGIAdapter1* converts implicitly; the device comes
// back through riid/void**.
extern "C" TAPELOOM_D3D12_EXPORT HRESULT D3D12CreateDevice(IUnknown* adapter,
                                                           D3D_FEATURE_LEVEL minimumLevel,
                                                           REFIID riid, void** device);
// On success, *blob holds the serialized form that ID3D12Device::CreateRootSignature consumes;
// errors is a second out-pointer for a message blob.
extern "C" TAPELOOM_D3D12_EXPORT HRESULT D3D12SerializeRootSignature(
    const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
    ID3DBlob** errors);
