// The Metal renderer and the per-device objects its frames share: the library's
// pipelines, the grade table on the GPU, and a pool of intermediate texture sets with at
// most two frames in flight per device.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "TapeloomMetalFunctions.h"
#include "TapeloomMetalPlatform.h"
#include "VHSPrRenderer.h"

// The library's functions, by pipeline index.
enum TapeloomMetalFunction : int {
#define TAPELOOM_METAL_FUNCTION_INDEX(name) kMetal_##name,
  TAPELOOM_METAL_FUNCTIONS(TAPELOOM_METAL_FUNCTION_INDEX)
#undef TAPELOOM_METAL_FUNCTION_INDEX
      kMetalFunctionCount
};

// The intermediate images of one frame size and mode. The source and decoded images carry
// mip levels only on a device that can filter 32-bit floats: the functions read level 0
// alone, and the platform leaves the levels' generation undefined for a format the device
// cannot filter.
struct TextureSet {
  NS::SharedPtr<MTL::Texture> source;   // RGBA32Float; with levels when signalPasses
  NS::SharedPtr<MTL::Texture> signal;   // R32Float; only when signalPasses
  NS::SharedPtr<MTL::Texture> decoded;  // RGBA32Float, with levels; only when signalPasses
  int32_t width = 0;
  int32_t height = 0;
  bool signalPasses = false;
};

// Levels of a mipmapped intermediate: the full chain for the size, at most this many.
constexpr uint32_t kTapeloomMaxMipLevels = 5;

class MetalDeviceResources {
 public:
  explicit MetalDeviceResources(MTL::Device* device);
  MetalDeviceResources(const MetalDeviceResources&) = delete;
  MetalDeviceResources& operator=(const MetalDeviceResources&) = delete;

  // A set for the frame and a frame slot, waiting while two frames of the device hold
  // one; nothing (and no slot) when the textures cannot be made.
  std::unique_ptr<TextureSet> AcquireSet(int32_t width, int32_t height, bool signalPasses);
  // Takes a set back into the pool and gives its frame slot back.
  void ReleaseSet(std::unique_ptr<TextureSet> set);

  MTL::Device* Device() const { return device_.get(); }
  // Whether the device can filter 32-bit floats, so that the sets carry mip levels.
  bool MipLevels() const { return mipLevels_; }
  MTL::ComputePipelineState* Pipeline(TapeloomMetalFunction f) const { return pipelines_[f].get(); }
  MTL::Buffer* GradeLUT() const { return gradeLUT_.get(); }

  // What the pool holds, most recently returned first, and the frames holding a slot.
  std::vector<const TextureSet*> PooledSets();
  int32_t InFlight();

 private:
  friend std::shared_ptr<MetalDeviceResources> BuildDeviceResources(MTL::Device* device);

  // Declared first, released last: the pipelines, textures and buffer belong to it.
  NS::SharedPtr<MTL::Device> device_;
  NS::SharedPtr<MTL::ComputePipelineState> pipelines_[kMetalFunctionCount];
  NS::SharedPtr<MTL::Buffer> gradeLUT_;
  bool mipLevels_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<std::unique_ptr<TextureSet>> pool_;  // under mutex_; at most 2
  int32_t inFlight_ = 0;                           // under mutex_; 0 to 2
};

// Loads the library from the plug-in's bundle and builds the device's objects; nothing
// on failure, with nothing left behind.
std::shared_ptr<MetalDeviceResources> BuildDeviceResources(MTL::Device* device);

// Entries of the process-wide resource cache, expired ones included (until the next
// renderer's Init purges them).
size_t MetalResourceCacheEntries();

// The plug-in's own bundle, or the host's main bundle when it cannot be found.
NS::Bundle* TapeloomPluginBundle();

class MetalRenderer : public VHSPrRenderer {
 public:
  // The frame as Run sees it. format 0: host BGRA floats (16 bytes a pixel); 1: host BGRA
  // halves (8 bytes a pixel); 2: packed RGBA floats of the staged backend.
  struct Layout {
    MTL::Buffer* input;
    uint64_t inputRowBytes;
    MTL::Buffer* output;
    uint64_t outputRowBytes;
    int32_t format;
  };
  // GPU milliseconds of the load, decode and finish command buffers, and the wall time
  // from the first commit to the last wait.
  struct StageTiming {
    double encodeMs;
    double decodeMs;
    double finishMs;
    double wallMs;
  };

  MetalRenderer(MTL::Device* device, MTL::CommandQueue* queue);
  ~MetalRenderer() override;

  // Checks the frame and commits it to the queue without waiting.
  bool Render(const TapeloomUniforms& uniforms, const VHSPrFrame& frame) override;
  // Shares the device's resources, building them when no live renderer has.
  bool Init();
  // Without wait: true once committed. With wait: true when every command buffer of the
  // frame completed without error; timing (three command buffers) filled then.
  bool Run(const TapeloomUniforms& uniforms, int32_t width, int32_t height, const Layout& layout,
           bool wait, StageTiming* timing);

  const std::shared_ptr<MetalDeviceResources>& Resources() const { return resources_; }

 private:
  bool RunPassthrough(int32_t width, int32_t height, const Layout& layout, bool wait);

  // Released in the reverse order: the resources' share, the queue, the device.
  NS::SharedPtr<MTL::Device> device_;
  NS::SharedPtr<MTL::CommandQueue> queue_;
  std::shared_ptr<MetalDeviceResources> resources_;
};

// A renderer on the host's Metal device and queue (the device and queue handles of the
// record); nothing when either is missing or the device's resources cannot be built.
std::unique_ptr<VHSPrRenderer> VHSPrCreateMetal(const VHSPrDevice& device);
