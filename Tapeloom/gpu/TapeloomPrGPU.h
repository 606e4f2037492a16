// The editing host's GPU filter: one instance per GPU device, rendering the frames the
// host holds on that device through a renderer of the effect's own.
#pragma once

#include <cstdint>
#include <memory>

#include "HostSDK.h"
#include "TapeloomUniforms.h"
#include "VHSPrRenderer.h"

class TapeloomPremiereGPU : public PrGPUFilterBase {
 public:
  TapeloomPremiereGPU() = default;
  ~TapeloomPremiereGPU() override;
  TapeloomPremiereGPU(const TapeloomPremiereGPU&) = delete;
  TapeloomPremiereGPU& operator=(const TapeloomPremiereGPU&) = delete;

  prSuiteError Initialize(PrGPUFilterInstance* instance) override;
  prSuiteError Render(const PrGPUFilterRenderParams* params, const PPixHand* frames,
                      csSDK_size_t frame_count, PPixHand* out_frame) override;

  // The uniform record of one frame, every control read at the frame's clip time.
  void BuildUniforms(const PrGPUFilterRenderParams* params, int32_t width, int32_t height,
                     TapeloomUniforms* u) const;

  // The renderer's memory callbacks: the host's allocator of this instance's device.
  static void* AllocDeviceMemory(void* owner, uint64_t bytes);
  static void FreeDeviceMemory(void* owner, void* memory);
  static void* AllocHostMemory(void* owner, uint64_t bytes);
  static void FreeHostMemory(void* owner, void* memory);

  std::unique_ptr<VHSPrRenderer> renderer;
  const PrSDKTimeSuite* timeSuite = nullptr;
  PrTime ticksPerSecond = 0;

 private:
  // Acquires a suite through the host's basic suite and remembers it for release.
  prSuiteError AcquireSuite(const char* name, int32_t version, const void** suite);
  SPBasicSuite* BasicSuite() const;
  VHSPrDevice NativeDevice();
  // The renderer of the device's framework; empty when the framework has none.
  std::unique_ptr<VHSPrRenderer> MakeRenderer();

  // The suites acquired, in order, each released once when the object goes.
  struct HeldSuite {
    const char* name;
    int32_t version;
  };
  static constexpr int kMaxHeldSuites = 8;
  HeldSuite held_[kMaxHeldSuites] = {};
  int heldCount_ = 0;
};

extern "C" prSuiteError xGPUFilterEntry(csSDK_uint32 host_interface_version, csSDK_int32* io_index,
                                        prBool is_startup, piSuitesPtr suites,
                                        PrGPUFilter* out_filter, PrGPUFilterInfo* out_info);
