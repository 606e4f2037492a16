// A host of Direct3D 12 frames for the renderer's tests: a device and queue on the stand-in,
// the four memory callbacks over committed buffers (counted, labelled for the command log,
// with a failure knob), and host frames of BGRA pixels in default-heap buffers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "DX12Renderer.h"
#include "support/D3D12Harness.h"

class DX12Host {
 public:
  explicit DX12Host(D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT) : d(type) {}

  VHSPrDevice Record() {
    return VHSPrDevice{nullptr, d.device(), d.queue(), this, AllocDevice, Free, AllocHost, Free};
  }

  D3D12Device d;
  int deviceAllocations = 0;
  int failDeviceAllocation = 0;  // the n-th device allocation from now fails; 0: none
  bool failHostAllocation = false;
  int live = 0;

  // A host frame: BGRA floats (or halves) with `pad` spare bytes a row; the input holds a
  // pattern, the output 0xA5 in every byte.
  struct Frame {
    TapeloomComRef<ID3D12Resource> input;
    TapeloomComRef<ID3D12Resource> output;
    VHSPrFrame frame;
    std::vector<uint8_t> inputBytes;
  };
  Frame MakeFrame(int width, int height, int pad = 0, bool half = false) {
    Frame f;
    const int rowBytes = width * (half ? 8 : 16) + pad;
    const size_t bytes = static_cast<size_t>(rowBytes) * height;
    f.inputBytes.resize(bytes);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        float bgra[4] = {(y + 0.5f) / height, ((x / 3 + y) % 2) ? 0.8f : 0.15f, (x + 0.5f) / width, 1.0f};
        uint8_t* p = &f.inputBytes[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * (half ? 8 : 16)];
        if (half) {
          for (int c = 0; c < 4; c++) {
            const uint16_t h = HalfOf(bgra[c]);
            std::memcpy(p + 2 * c, &h, 2);
          }
        } else {
          std::memcpy(p, bgra, 16);
        }
      }
    }
    f.input = Filled(f.inputBytes, "input");
    f.output = Filled(std::vector<uint8_t>(bytes, 0xA5), "output");
    f.frame = VHSPrFrame{f.input.Get(), f.output.Get(), width, height, rowBytes, rowBytes, half ? 1 : 0};
    return f;
  }

  // A default-heap buffer holding `bytes`, left in the common state.
  TapeloomComRef<ID3D12Resource> Filled(const std::vector<uint8_t>& bytes, const std::string& label) {
    TapeloomComRef<ID3D12Resource> r = d.Buffer(bytes.size(), D3D12_HEAP_TYPE_DEFAULT, label);
    TapeloomComRef<ID3D12Resource> from = d.Upload(bytes.data(), bytes.size(), label + "-fill");
    d.Submit([&](ID3D12GraphicsCommandList* list) {
      D3D12_RESOURCE_BARRIER b = DXTransition(r.Get(), D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
      list->ResourceBarrier(1, &b);
      list->CopyBufferRegion(r.Get(), 0, from.Get(), 0, bytes.size());
    });
    return r;
  }

  // The bytes of a default-heap buffer, through a readback copy.
  std::vector<uint8_t> Contents(ID3D12Resource* r) {
    const uint64_t bytes = r->GetDesc().Width;
    TapeloomComRef<ID3D12Resource> back = d.Buffer(bytes, D3D12_HEAP_TYPE_READBACK, "contents");
    d.Submit([&](ID3D12GraphicsCommandList* list) {
      D3D12_RESOURCE_BARRIER b = DXTransition(r, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_SOURCE);
      list->ResourceBarrier(1, &b);
      list->CopyBufferRegion(back.Get(), 0, r, 0, bytes);
    });
    return D3D12Device::Read(back.Get());
  }

  static uint16_t HalfOf(float v) {
    // Values of the pattern are exact in eleven bits of mantissa or close; rounding here
    // only has to be some half.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0) return static_cast<uint16_t>(sign);
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | ((bits >> 13) & 0x3ffu));
  }

 private:
  static const char* BlockName(int n) {
    static const char* const names[] = {"rgba", "stage0", "stage1", "finished", "lut"};
    return n < 5 ? names[n] : "block";
  }
  static void* AllocDevice(void* owner, uint64_t bytes) {
    auto* self = static_cast<DX12Host*>(owner);
    const int n = self->deviceAllocations++;
    if (self->failDeviceAllocation > 0 && --self->failDeviceAllocation == 0) return nullptr;
    TapeloomComRef<ID3D12Resource> r = self->d.Buffer(bytes, D3D12_HEAP_TYPE_DEFAULT, BlockName(n));
    if (r) self->live++;
    return r.Detach();
  }
  static void* AllocHost(void* owner, uint64_t bytes) {
    auto* self = static_cast<DX12Host*>(owner);
    if (self->failHostAllocation) return nullptr;
    TapeloomComRef<ID3D12Resource> r = self->d.Buffer(bytes, D3D12_HEAP_TYPE_UPLOAD, "upload");
    if (r) self->live++;
    return r.Detach();
  }
  static void Free(void* owner, void* handle) {
    static_cast<DX12Host*>(owner)->live--;
    static_cast<ID3D12Resource*>(handle)->Release();
  }
};
