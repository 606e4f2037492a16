// The Direct3D 12 renderer: one frame held in Direct3D 12 buffers rendered with the five
// compute shaders on the device and queue it was given, recorded into one command list,
// submitted, and waited for. In staging mode (the staging renderer's) plain copies take
// the place of the load and store passes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "DX12Pipelines.h"
#include "TapeloomComRef.h"
#include "TapeloomD3D12.h"
#include "VHSPrRenderer.h"

// Bytes of the grade table, and of the upload block: constants, then the table at 1024.
constexpr uint64_t kDX12LutBytes = 1293732;
constexpr uint64_t kDX12UploadBytes = 1024 + kDX12LutBytes;
constexpr uint64_t kDX12FrameConstantsOffset = 512;
constexpr uint64_t kDX12LutOffset = 1024;

class DX12Renderer final : public VHSPrRenderer {
 public:
  explicit DX12Renderer(const VHSPrDevice& device);
  ~DX12Renderer() override;
  DX12Renderer(const DX12Renderer&) = delete;
  DX12Renderer& operator=(const DX12Renderer&) = delete;

  bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) override;
  bool Init();
  // One frame; the caller holds mutex().
  bool Run(const TapeloomUniforms& uniforms, const VHSPrFrame& frame, bool staging);

  std::mutex& mutex() { return mutex_; }
  bool healthy() const { return healthy_; }
  ID3D12Device* device() const { return d3dDevice_.Get(); }

 private:
  bool Refuses(const VHSPrFrame& frame, bool staging);
  bool WriteUploadBlock(const TapeloomUniforms& uniforms, const VHSPrFrame& frame);
  void Record(const TapeloomUniforms& uniforms, const VHSPrFrame& frame, bool staging);
  void WriteDescriptors(const VHSPrFrame& frame, bool staging);
  bool WaitForFrame();
  bool Fail();
  void SettleUnfinishedList();

  VHSPrDevice prDevice_;
  TapeloomComRef<ID3D12Device> d3dDevice_;
  TapeloomComRef<ID3D12CommandQueue> commandQueue_;
  TapeloomComRef<ID3D12CommandAllocator> commandAllocator_;
  TapeloomComRef<ID3D12GraphicsCommandList> commandList_;
  std::shared_ptr<Pipelines> pipelines_;
  TapeloomComRef<ID3D12DescriptorHeap> descriptorHeap_;
  uint32_t descriptorSize_ = 0;
  TapeloomComRef<ID3D12Fence> fence_;
  VHSPrMemory uploadBuffer_;
  HANDLE fenceEvent_ = nullptr;
  uint64_t fenceValue_ = 0;
  VHSPrMemory rgbaBuffer_;
  VHSPrMemory stage0Buffer_;
  VHSPrMemory stage1Buffer_;
  VHSPrMemory finishedBuffer_;
  VHSPrMemory lutBuffer_;
  bool lutUploaded_ = false;
  bool healthy_ = true;
  // A submitted list whose completion no fence value shows (its signal failed), and the
  // frame buffers it uses, held until destruction settles it.
  bool unfinished_ = false;
  TapeloomComRef<ID3D12Resource> unfinishedInput_;
  TapeloomComRef<ID3D12Resource> unfinishedOutput_;
  std::mutex mutex_;
};
