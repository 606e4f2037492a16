// The Metal renderer's creation and the per-device objects: the cache that finds a
// device's resources (held weakly, so they go with the last renderer and frame), the
// build of the library's pipelines and the grade table, and the texture-set pool with its
// two frame slots.
#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string>

#include "MetalRenderer.h"
#include "TapeloomColorTables.h"
#include "TapeloomLog.h"

namespace {

// A device's resources by the device's address; weak, so an entry never keeps them.
std::mutex g_resourceMutex;
// Pruned only in Init; a device address reused after its resources expired gets a fresh build.
std::map<const void*, std::weak_ptr<MetalDeviceResources>> g_resourceCache;

const char* const kFunctionNames[kMetalFunctionCount] = {
#define TAPELOOM_METAL_FUNCTION_NAME(name) #name,
    TAPELOOM_METAL_FUNCTIONS(TAPELOOM_METAL_FUNCTION_NAME)
#undef TAPELOOM_METAL_FUNCTION_NAME
};

// Used only for log text; a null error prints "unknown".
const char* Describe(const NS::Error* error) {
  return error != nullptr ? error->localizedDescription()->utf8String() : "unknown";
}

// The full mip chain of a width x height image.
uint32_t FullChain(int32_t width, int32_t height) {
  // Counts one level per halving of the longer side down to 1: 1920×1080 gives 1920, 960, 480,
  // 240, 120, 60, 30, 15, 7, 3, 1, so 11 levels.
  uint32_t levels = 1;
  for (int32_t side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

NS::SharedPtr<MTL::Texture> MakeTexture(MTL::Device* device, MTL::PixelFormat format, int32_t width,
                                        int32_t height, bool mipmapped) {
  MTL::TextureDescriptor* d = MTL::TextureDescriptor::texture2DDescriptor(
      format, static_cast<NS::UInteger>(width), static_cast<NS::UInteger>(height), mipmapped);
  if (d == nullptr) return {};
  // A mipmapped texture gets the full chain capped at kTapeloomMaxMipLevels; otherwise one level.
  d->setMipmapLevelCount(mipmapped ? std::min(FullChain(width, height), kTapeloomMaxMipLevels) : 1);
  d->setUsage(static_cast<MTL::TextureUsage>(MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite));
  d->setStorageMode(MTL::StorageModePrivate);
  return NS::TransferPtr(device->newTexture(d));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Renderer creation

MetalRenderer::MetalRenderer(MTL::Device* device, MTL::CommandQueue* queue)
    : device_(NS::RetainPtr(device)), queue_(NS::RetainPtr(queue)) {}

// The device's shared resources are dropped first, then the queue and device references.
MetalRenderer::~MetalRenderer() {
  resources_.reset();
  queue_.reset();
  device_.reset();
}

bool MetalRenderer::Init() {
  // The resources are built per device, so a queue from another device would run pipelines made
  // for the wrong one.
  if (queue_->device() != device_.get()) {
    TAPELOOM_LOG_SITE("Metal: host queue belongs to a different device");
    return false;
  }
  std::shared_ptr<MetalDeviceResources> resources;
  {
    std::lock_guard<std::mutex> lock(g_resourceMutex);
    // Expired entries are erased on every Init, so the cache holds only devices with a live
    // renderer or frame plus any expired since.
    for (auto it = g_resourceCache.begin(); it != g_resourceCache.end();) {
      it = it->second.expired() ? g_resourceCache.erase(it) : std::next(it);
    }
    auto found = g_resourceCache.find(device_.get());
    if (found != g_resourceCache.end()) resources = found->second.lock();
    // The build happens under g_resourceMutex, so two renderers on one device build its pipelines
    // once.
    if (resources == nullptr) {
      {
        TapeloomAutoreleaseScope scope;
        resources = BuildDeviceResources(device_.get());
      }
      if (resources != nullptr) g_resourceCache[device_.get()] = resources;
    }
  }
  resources_ = std::move(resources);
  return resources_ != nullptr;
}

// Null device or queue, a failed Init, or a standard exception all give null.
std::unique_ptr<VHSPrRenderer> VHSPrCreateMetal(const VHSPrDevice& device) {
  try {
    TapeloomAutoreleaseScope scope;
    if (device.device == nullptr || device.queue == nullptr) return nullptr;
    auto renderer = std::make_unique<MetalRenderer>(static_cast<MTL::Device*>(device.device),
                                                    static_cast<MTL::CommandQueue*>(device.queue));
    if (!renderer->Init()) return nullptr;
    return renderer;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Device resources

MetalDeviceResources::MetalDeviceResources(MTL::Device* device) : device_(NS::RetainPtr(device)) {
  // The pool never exceeds two sets, so inserting in ReleaseSet never reallocates under the lock.
  pool_.reserve(2);
}

std::shared_ptr<MetalDeviceResources> BuildDeviceResources(MTL::Device* device) {
  auto resources = std::make_shared<MetalDeviceResources>(device);
  NS::Error* error = nullptr;
  NS::SharedPtr<MTL::Library> library =
      NS::TransferPtr(device->newDefaultLibrary(TapeloomPluginBundle(), &error));
  if (!library) {
    TAPELOOM_LOG_SITE("Metal: default.metallib missing from plug-in bundle: %s", Describe(error));
    return nullptr;
  }
  for (int i = 0; i < kMetalFunctionCount; ++i) {
    NS::SharedPtr<MTL::Function> function = NS::TransferPtr(
        library->newFunction(NS::String::string(kFunctionNames[i], NS::UTF8StringEncoding)));
    if (!function) {
      TAPELOOM_LOG_SITE("Metal: kernel %s missing", kFunctionNames[i]);
      return nullptr;
    }
    // Cleared before each pipeline so a failure never reports an earlier error.
    error = nullptr;
    resources->pipelines_[i] = NS::TransferPtr(device->newComputePipelineState(function.get(), &error));
    if (!resources->pipelines_[i]) {
      TAPELOOM_LOG_SITE("Metal: pipeline %s failed: %s", kFunctionNames[i], Describe(error));
      return nullptr;
    }
  }
  resources->gradeLUT_ = NS::TransferPtr(device->newBuffer(
      kTapeloomVintageTapeLUT, sizeof kTapeloomVintageTapeLUT, MTL::ResourceStorageModeShared));
  if (!resources->gradeLUT_) return nullptr;
  // Without 32-bit float filtering the textures get no mip chain; it is logged, not fatal.
  resources->mipLevels_ = device->supports32BitFloatFiltering();
  if (!resources->mipLevels_) {
    TAPELOOM_LOG_SITE("Metal: %s lacks 32-bit float filtering; output may differ from CPU",
                      device->name()->utf8String());
  }
  return resources;
}

// The count can include expired entries not yet pruned by an Init.
size_t MetalResourceCacheEntries() {
  std::lock_guard<std::mutex> lock(g_resourceMutex);
  return g_resourceCache.size();
}

NS::Bundle* TapeloomPluginBundle() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&TapeloomPluginBundle), &info) != 0 && info.dli_fname != nullptr) {
    // The executable lies in Contents/MacOS: two components up is the bundle's Contents.
    std::string path = info.dli_fname;
    for (int i = 0; i < 2 && !path.empty(); ++i) {
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    if (!path.empty()) {
      NS::Bundle* bundle =
          NS::Bundle::bundle(NS::String::string(path.c_str(), NS::UTF8StringEncoding));
      if (bundle != nullptr) return bundle;
    }
  }
  // Falls back to the main bundle when the address lookup fails or the path runs out.
  return NS::Bundle::mainBundle();
}

std::unique_ptr<TextureSet> MetalDeviceResources::AcquireSet(int32_t width, int32_t height,
                                                             bool signalPasses) {
  std::unique_ptr<TextureSet> evicted;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // At most two sets are out at once; each successful AcquireSet must be matched by a
    // ReleaseSet, which gives the slot back.
    condition_.wait(lock, [&] { return inFlight_ < 2; });
    ++inFlight_;
    for (auto it = pool_.begin(); it != pool_.end(); ++it) {
      const TextureSet& s = **it;
      // A reused set must match width, height and whether the signal textures exist.
      if (s.width == width && s.height == height && s.signalPasses == signalPasses) {
        std::unique_ptr<TextureSet> set = std::move(*it);
        pool_.erase(it);
        return set;
      }
    }
    // No match: the least recently returned set goes, even when it is the only one.
    if (!pool_.empty()) {
      evicted = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  // The evicted textures are freed outside the lock, before the new set is made.
  evicted.reset();

  auto giveSlotBack = [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --inFlight_;
    }
    condition_.notify_one();
  };
  std::unique_ptr<TextureSet> set;
  try {
    TapeloomAutoreleaseScope scope;
    set = std::make_unique<TextureSet>();
    // Mip chains are only made when the signal passes run and the device filters 32-bit floats.
    const bool mipmapped = signalPasses && mipLevels_;
    set->source = MakeTexture(device_.get(), MTL::PixelFormatRGBA32Float, width, height, mipmapped);
    if (signalPasses) {
      set->signal = MakeTexture(device_.get(), MTL::PixelFormatR32Float, width, height, false);
      set->decoded = MakeTexture(device_.get(), MTL::PixelFormatRGBA32Float, width, height, mipmapped);
    }
    set->width = width;
    set->height = height;
    set->signalPasses = signalPasses;
  } catch (...) {
    set.reset();
    giveSlotBack();
    throw;
  }
  // Any missing texture gives null with the slot returned; no half-built set is handed out.
  if (!set->source || (signalPasses && (!set->signal || !set->decoded))) {
    set.reset();
    giveSlotBack();
    return nullptr;
  }
  return set;
}

// A null set only frees the slot; otherwise it goes to the front, and at two pooled sets the
// oldest, at the back, is evicted.
void MetalDeviceResources::ReleaseSet(std::unique_ptr<TextureSet> set) {
  std::unique_ptr<TextureSet> evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    if (set != nullptr) {
      if (pool_.size() >= 2) {
        evicted = std::move(pool_.back());
        pool_.pop_back();
      }
      pool_.insert(pool_.begin(), std::move(set));
    }
  }
  condition_.notify_one();
  evicted.reset();  // its textures go outside the lock
}

// The pointers stay valid only while those sets remain pooled.
std::vector<const TextureSet*> MetalDeviceResources::PooledSets() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const TextureSet*> sets;
  for (const auto& s : pool_) sets.push_back(s.get());
  return sets;
}

int32_t MetalDeviceResources::InFlight() {
  std::lock_guard<std::mutex> lock(mutex_);
  return inFlight_;
}
