// The staging renderer and the memory it gives its Direct3D 12 renderer: committed buffers
// on its own device. Nothing here logs; every failure is a false result or null.
#include "DX12StagingRenderer.h"

#include <cstring>
#include <exception>
#include <mutex>

#include "DX12Pipelines.h"
#include "DX12Renderer.h"

namespace {

// Largest width or height accepted. At this bound, width * 16 row bytes is 16776960.
constexpr int64_t kMaxSide = 1048560;       // 0xFFFF0
// Largest pixel count accepted. At 16 bytes per pixel, it keeps the staging size at 4294967280
// bytes at most.
constexpr int64_t kMaxPixels = 268435455;   // 0x0FFFFFFF

// Owns a device and a direct queue, an upload and a readback buffer, and a DX12Renderer run in
// staging mode on them. mutex_ serialises Render and IsReady.
class DX12StagingRenderer final : public VHSDX12StagingRenderer {
 public:
  DX12StagingRenderer() = default;
  DX12StagingRenderer(const DX12StagingRenderer&) = delete;
  DX12StagingRenderer& operator=(const DX12StagingRenderer&) = delete;

  bool Init();
  bool IsReady() override;
  bool Render(const TapeloomUniforms& uniforms, const float* src, int32_t width, int32_t height,
              float* dst) override;

 private:
  static void* AllocDeviceMemory(void* owner, uint64_t bytes);
  static void* AllocHostMemory(void* owner, uint64_t bytes);
  static void FreeMemory(void* owner, void* handle);
  bool Refuses(const float* src, int32_t width, int32_t height, const float* dst);
  bool KeepStagingBuffers(uint64_t bytes);

  // Released in reverse: the renderer first (it frees its blocks through the callbacks
  // while the device is still held), then the buffers, the queue and the device.
  TapeloomComRef<ID3D12Device> d3dDevice_;
  TapeloomComRef<ID3D12CommandQueue> commandQueue_;
  TapeloomComRef<ID3D12Resource> uploadBuffer_;
  TapeloomComRef<ID3D12Resource> readbackBuffer_;
  uint64_t stagingBytes_ = 0;
  std::mutex mutex_;
  std::unique_ptr<DX12Renderer> renderer_;
};

// Detach hands the new reference to the renderer's block, which gives it back through FreeMemory.
void* DX12StagingRenderer::AllocDeviceMemory(void* owner, uint64_t bytes) {
  auto* self = static_cast<DX12StagingRenderer*>(owner);
  return CreateCommittedBuffer(self->d3dDevice_.Get(), bytes, D3D12_HEAP_TYPE_DEFAULT).Detach();
}

void* DX12StagingRenderer::AllocHostMemory(void* owner, uint64_t bytes) {
  auto* self = static_cast<DX12StagingRenderer*>(owner);
  return CreateCommittedBuffer(self->d3dDevice_.Get(), bytes, D3D12_HEAP_TYPE_UPLOAD).Detach();
}

// Drops the reference handed out by either allocation callback; the owner isn't needed for that.
void DX12StagingRenderer::FreeMemory(void*, void* handle) {
  if (handle != nullptr) static_cast<ID3D12Resource*>(handle)->Release();
}

bool DX12StagingRenderer::Init() {
  d3dDevice_ = CreateHighPerformanceDevice();
  if (!d3dDevice_) return false;
  D3D12_COMMAND_QUEUE_DESC queue = {};
  queue.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  queue.Priority = D3D12_COMMAND_QUEUE_PRIORITY_NORMAL;
  queue.Flags = D3D12_COMMAND_QUEUE_FLAG_NONE;
  queue.NodeMask = 0;
  if (FAILED(d3dDevice_->CreateCommandQueue(&queue, IID_PPV_ARGS(commandQueue_.Put())))) return false;
  const VHSPrDevice device = {nullptr,           d3dDevice_.Get(), commandQueue_.Get(), this,
                              AllocDeviceMemory, FreeMemory,       AllocHostMemory,     FreeMemory};
  // Releases any earlier renderer before the new one is made.
  renderer_.reset();
  renderer_.reset(new DX12Renderer(device));
  return renderer_->Init();
}

bool DX12StagingRenderer::IsReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A false result makes the backend throw away this whole staging renderer and make a new one.
  return renderer_ && renderer_->healthy() && SUCCEEDED(renderer_->device()->GetDeviceRemovedReason());
}

bool DX12StagingRenderer::Refuses(const float* src, int32_t width, int32_t height, const float* dst) {
  if (!renderer_ || !renderer_->healthy() || FAILED(renderer_->device()->GetDeviceRemovedReason())) return true;
  if (src == nullptr || dst == nullptr) return true;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return true;
  // A 64-bit product: 20000x20000 is 400000000 pixels and is refused.
  return static_cast<int64_t>(width) * height > kMaxPixels;
}

// Buffers of the same byte count are kept whatever the shape; when a new pair can't be
// made the old one stays.
bool DX12StagingRenderer::KeepStagingBuffers(uint64_t bytes) {
  // For example, 1920x1080 and 1080x1920 frames reuse the same pair of buffers.
  if (bytes == stagingBytes_) return true;
  TapeloomComRef<ID3D12Resource> upload = CreateCommittedBuffer(d3dDevice_.Get(), bytes, D3D12_HEAP_TYPE_UPLOAD);
  TapeloomComRef<ID3D12Resource> readback =
      CreateCommittedBuffer(d3dDevice_.Get(), bytes, D3D12_HEAP_TYPE_READBACK);
  // If either buffer fails, both new references are released and the old pair stays in use.
  if (!upload || !readback) return false;
  uploadBuffer_ = std::move(upload);
  readbackBuffer_ = std::move(readback);
  stagingBytes_ = bytes;
  return true;
}

bool DX12StagingRenderer::Render(const TapeloomUniforms& uniforms, const float* src, int32_t width,
                                 int32_t height, float* dst) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Refuses(src, width, height, dst)) return false;
  // 1920x1080 gives 33177600 bytes.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 16;
  if (!KeepStagingBuffers(bytes)) return false;

  const D3D12_RANGE nothingRead = {0, 0};
  void* mapped = nullptr;
  if (FAILED(uploadBuffer_->Map(0, &nothingRead, &mapped)) || mapped == nullptr) return false;
  std::memcpy(mapped, src, static_cast<size_t>(bytes));
  // The written range tells the driver which bytes the processor wrote.
  const D3D12_RANGE written = {0, static_cast<SIZE_T>(bytes)};
  uploadBuffer_->Unmap(0, &written);

  VHSPrFrame frame;
  frame.input = uploadBuffer_.Get();
  frame.output = readbackBuffer_.Get();
  frame.width = width;
  frame.height = height;
  // Packed rows: 16 bytes per pixel, with no padding.
  frame.inputRowBytes = width * 16;
  frame.outputRowBytes = width * 16;
  frame.isHalf = 0;
  {
    // The renderer's lock is taken inside this one, as Run requires.
    std::lock_guard<std::mutex> rendering(renderer_->mutex());
    if (!renderer_->Run(uniforms, frame, true)) return false;
  }

  // Run waited for the fence before returning, so the readback buffer holds the finished frame.
  const D3D12_RANGE read = {0, static_cast<SIZE_T>(bytes)};
  mapped = nullptr;
  if (FAILED(readbackBuffer_->Map(0, &read, &mapped)) || mapped == nullptr) return false;
  std::memcpy(dst, mapped, static_cast<size_t>(bytes));
  const D3D12_RANGE nothingWritten = {0, 0};
  readbackBuffer_->Unmap(0, &nothingWritten);
  return true;
}

std::unique_ptr<VHSDX12StagingRenderer> CreateStagingRenderer() {
  // Without bytecode no pipeline can be built: no device is made only to learn that.
  if (!TapeloomDXHasShaderBytecode()) return nullptr;
  try {
    std::unique_ptr<DX12StagingRenderer> staging(new DX12StagingRenderer());
    // On failure the unique_ptr deletes the partly set-up renderer.
    if (!staging->Init()) return nullptr;
    return staging;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<VHSDX12StagingRenderer> VHSDX12CreateStagingRenderer() { return CreateStagingRenderer(); }
