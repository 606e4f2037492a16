// The Direct3D 12 host-memory backend. Nothing here logs; a failure lets the frame driver
// fall back to the next road.
#include "DX12StagingBackend.h"

#include <memory>
#include <mutex>

#include "DX12StagingRenderer.h"

namespace {

// Guards the renderer and serialises staged frames: taken before the staging renderer's
// lock, which comes before its Direct3D 12 renderer's.
std::mutex g_stagingMutex;
// Owned, but with no destructor of its own: the runtime's teardown at process exit runs
// under the loader lock, where nothing of Direct3D 12 may be released. Only an unload
// (DestroyDX12StagingRenderer, from the library's entry point) deletes it.
VHSDX12StagingRenderer* g_dx12StagingRenderer = nullptr;

// A renderer that is not ready is replaced; a failed creation is not remembered, so the
// next call walks the adapters again (a build without shader bytecode is refused there
// before any device is made).
bool DX12StagingReadyLocked() {
  if (g_dx12StagingRenderer != nullptr && g_dx12StagingRenderer->IsReady()) return true;
  delete g_dx12StagingRenderer;
  g_dx12StagingRenderer = VHSDX12CreateStagingRenderer().release();
  return g_dx12StagingRenderer != nullptr;
}

}  // namespace

bool DX12StagedAvailable() {
  std::lock_guard<std::mutex> lock(g_stagingMutex);
  return DX12StagingReadyLocked();
}

bool DX12StagedRender(const TapeloomUniforms* uniforms, const float* src, int32_t width, int32_t height,
                      float* dst, TapeloomGPUStats* stats) {
  if (uniforms == nullptr || src == nullptr || dst == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_stagingMutex);
  if (!DX12StagingReadyLocked() || !g_dx12StagingRenderer->Render(*uniforms, src, width, height, dst)) {
    return false;
  }
  if (stats != nullptr) stats->usedFramework = kGPUFrameworkDirectX;
  return true;
}

void DestroyDX12StagingRenderer() {
  std::lock_guard<std::mutex> lock(g_stagingMutex);
  delete g_dx12StagingRenderer;
  g_dx12StagingRenderer = nullptr;
}
