// The staged Metal backend. g_stagingMutex is held for a whole frame, the GPU wait
// included, so staged frames run one at a time; it comes before the resource cache's lock
// (the first creation) and the device resources' lock (inside the frame run). The context
// is tried once per process: a failure stays final, and a context once made lives for the
// process, its renderer holding the default device's resources with it.
#include "MetalStaged.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "MetalRenderer.h"

namespace {

struct MetalStaging {
  NS::SharedPtr<MTL::Device> device;
  NS::SharedPtr<MTL::CommandQueue> queue;
  std::unique_ptr<MetalRenderer> renderer;
  NS::SharedPtr<MTL::Buffer> inputBuffer;
  NS::SharedPtr<MTL::Buffer> outputBuffer;
  uint64_t bufferBytes = 0;
};

// The largest frame side the staged frames take.
constexpr int32_t kMaxStagedSide = 1048560;

std::mutex g_stagingMutex;
// Never released: the context lives for the process once made.
MetalStaging* g_staging = nullptr;
// 0 not tried, 1 ready (g_staging exists), -1 creation failed; set once, under the lock.
std::atomic<int32_t> g_stagingState{0};

bool MetalStagingReadyLocked() {
  if (g_stagingState.load() != 0) return g_staging != nullptr;
  try {
    auto staging = std::make_unique<MetalStaging>();
    {
      TapeloomAutoreleaseScope scope;
      staging->device = NS::TransferPtr(MTL::CreateSystemDefaultDevice());
      if (staging->device) staging->queue = NS::TransferPtr(staging->device->newCommandQueue());
      if (staging->queue) {
        staging->renderer = std::make_unique<MetalRenderer>(staging->device.get(), staging->queue.get());
        if (!staging->renderer->Init()) staging->renderer.reset();
      }
    }
    if (staging->renderer) g_staging = staging.release();
  } catch (const std::exception&) {
  }
  g_stagingState.exchange(g_staging != nullptr ? 1 : -1);
  return g_staging != nullptr;
}

}  // namespace

int32_t MetalStagedIsAvailable() {
  const int32_t state = g_stagingState.load();
  if (state != 0) return state == 1 ? 1 : 0;
  std::lock_guard<std::mutex> lock(g_stagingMutex);
  return MetalStagingReadyLocked() ? 1 : 0;
}

int32_t MetalStagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width,
                          int32_t height, float* dst, TapeloomGPUStats* stats) {
  if (width <= 0 || height <= 0 || uniforms == nullptr || src == nullptr || dst == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_stagingMutex);
  try {
    if (!MetalStagingReadyLocked()) return 0;
    if (width > kMaxStagedSide || height > kMaxStagedSide) return 0;
    const uint64_t bytes = static_cast<uint64_t>(width) * 16 * static_cast<uint64_t>(height);
    TapeloomAutoreleaseScope scope;
    MetalStaging& s = *g_staging;
    // Buffers of the same byte size serve any shape.
    if (bytes != s.bufferBytes) {
      s.inputBuffer.reset();
      s.outputBuffer.reset();
      s.bufferBytes = 0;
      s.inputBuffer = NS::TransferPtr(s.device->newBuffer(bytes, MTL::ResourceStorageModeShared));
      if (s.inputBuffer) {
        s.outputBuffer = NS::TransferPtr(s.device->newBuffer(bytes, MTL::ResourceStorageModeShared));
      }
      if (!s.inputBuffer || !s.outputBuffer) {
        s.inputBuffer.reset();
        s.outputBuffer.reset();
        return 0;
      }
      s.bufferBytes = bytes;
    }
    std::memcpy(s.inputBuffer->contents(), src, bytes);
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 16;
    const MetalRenderer::Layout layout{s.inputBuffer.get(), rowBytes, s.outputBuffer.get(), rowBytes, 2};
    MetalRenderer::StageTiming timing{0.0, 0.0, 0.0, 0.0};
    if (!s.renderer->Run(*uniforms, width, height, layout, true, &timing)) return 0;
    std::memcpy(dst, s.outputBuffer->contents(), bytes);
    if (stats != nullptr) {
      stats->usedFramework = kGPUFrameworkMetal;
      stats->encodeMs = timing.encodeMs;
      stats->decodeMs = timing.decodeMs;
      stats->finishMs = timing.finishMs;
      stats->gpuMs = timing.wallMs;
    }
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}
