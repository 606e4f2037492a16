// The Metal renderer's per-device resources on the stand-in: shared by the renderers of a
// device and rebuilt after the last is gone, every build failure with its one line and
// nothing left behind, the float-filtering warning, and the texture-set pool with its
// two frame slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "support/MetalSession.h"

namespace {

using Resources = MetalSession;

// Both renderers get one resources object. Building it made one pipeline per library function, let
// go of the library, and allocated only the grade table's buffer.
TEST_F(Resources, RenderersOfADeviceShareOneBuildAndTheNextBuildReplacesAnExpiredEntry) {
  std::unique_ptr<MetalRenderer> a = MakeRenderer();
  std::unique_ptr<MetalRenderer> b = MakeRenderer();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Resources(), b->Resources());
  EXPECT_EQ(kMetalFunctionCount, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
  EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Library));  // let go once built
  EXPECT_EQ(1, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));   // the grade table
  EXPECT_EQ(1293732u, a->Resources()->GradeLUT()->length());

  // A weak pointer watches the resources without keeping them alive. They outlive the first
  // renderer and go with the last, pipelines and all.
  std::weak_ptr<MetalDeviceResources> first = a->Resources();
  a.reset();
  EXPECT_FALSE(first.expired());
  b.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
  // The cache still holds the expired entry. The next build must take its place rather than add
  // one, so building and releasing on a device doesn't grow the cache.
  const size_t entries = MetalResourceCacheEntries();

  std::unique_ptr<MetalRenderer> c = MakeRenderer();
  ASSERT_TRUE(c);
  EXPECT_EQ(kMetalFunctionCount, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
  EXPECT_EQ(entries, MetalResourceCacheEntries());  // replaced, not added
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Resources, BuildFailuresWriteTheirLineAndLeaveNothing) {
  struct Case {
    const char* what;
    void (*knobs)(MTLStandIn::Knobs*);
    bool otherDevicesQueue;
    const char* line;  // null: no line
  };
  const Case cases[] = {
      {"library missing", [](MTLStandIn::Knobs* k) { k->noLibrary = true; }, false,
       "Tapeloom: Metal: default.metallib missing from plug-in bundle: no library found at "},
      {"function missing", [](MTLStandIn::Knobs* k) { k->missingFunction = "tapeloom_decode"; }, false,
       "Tapeloom: Metal: kernel tapeloom_decode missing"},
      {"pipeline failing",
       [](MTLStandIn::Knobs* k) {
         k->failingPipeline = "tapeloom_finish_rgba";
         k->pipelineError = "Compiler encountered an internal error";
       },
       false, "Tapeloom: Metal: pipeline tapeloom_finish_rgba failed: Compiler encountered an internal error"},
      {"pipeline failing without an error", [](MTLStandIn::Knobs* k) { k->failingPipeline = "tapeloom_encode"; },
       false, "Tapeloom: Metal: pipeline tapeloom_encode failed: unknown"},
      {"grade buffer failing", [](MTLStandIn::Knobs* k) { k->failBufferAllocations = 1; }, false, nullptr},
      {"queue of another device", [](MTLStandIn::Knobs*) {}, true,
       "Tapeloom: Metal: host queue belongs to a different device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLines();
    MTLStandIn::Knobs k;
    c.knobs(&k);
    MTLStandIn::SetKnobs(k);
    // A second device and queue are made in every case. They are released before the counts below,
    // which then show only what the failed creation left.
    NS::SharedPtr<MTL::Device> other = NS::TransferPtr(MTLStandIn::NewDevice());
    NS::SharedPtr<MTL::CommandQueue> otherQueue = NS::TransferPtr(other->newCommandQueue());
    EXPECT_EQ(nullptr, VHSPrCreateMetal(HostDevice(c.otherDevicesQueue ? otherQueue.get() : nullptr)));
    const std::vector<std::string> lines = Lines();
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(1u, lines.size());
      // A find result of 0 means the line starts with the expected text. The library case's line
      // goes on with the path that was searched.
      EXPECT_EQ(0u, lines[0].find(c.line)) << lines[0];
    }
    otherQueue.reset();
    other.reset();
    // Zero of each kind: a creation that fails part way releases every pipeline, library, buffer
    // and function it had made.
    EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
    EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Library));
    EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));
    EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Function));
    // A failure is not cached: with the fault gone the device gets its renderer.
    MTLStandIn::ResetKnobs();
    EXPECT_TRUE(MakeRenderer());
  }
}

// A device record with either handle null is refused, and silently.
TEST_F(Resources, MissingHandlesGiveNothingAndNoLine) {
  VHSPrDevice d = HostDevice();
  d.queue = nullptr;
  EXPECT_EQ(nullptr, VHSPrCreateMetal(d));
  d = HostDevice();
  d.device = nullptr;
  EXPECT_EQ(nullptr, VHSPrCreateMetal(d));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(Resources, ADeviceWithoutFloatFilteringWarnsAndStillRenders) {
  MTLStandIn::DeviceOptions options;
  options.name = "Plain GPU";
  options.floatFiltering = false;
  // The queue goes before the device is replaced, and a new queue comes from the new device, so
  // the session's pair belong together when the renderer is made.
  queue_.reset();
  device_ = MTLStandIn::InstallSystemDevice(options);
  queue_ = NS::TransferPtr(device_->newCommandQueue());
  std::unique_ptr<MetalRenderer> r = MakeRenderer();
  ASSERT_TRUE(r);
  // The warning is the only line logged, and it names the device. The renderer is still made.
  EXPECT_EQ((std::vector<std::string>{
                "Tapeloom: Metal: Plain GPU lacks 32-bit float filtering; output may differ from CPU"}),
            Lines());
}

// The library file must exist in the resource folder of the bundle the plug-in reports.
TEST_F(Resources, TheLibraryLiesInTheResourcesOfTheBundleTwoFoldersAboveThePlugin) {
  NS::Bundle* bundle = TapeloomPluginBundle();
  ASSERT_NE(nullptr, bundle);
  const std::string file = std::string(bundle->resourcePath()->utf8String()) + "/default.metallib";
  struct stat st;
  EXPECT_EQ(0, stat(file.c_str(), &st)) << file;
}

// Mip chains are capped at 5 levels; frames without the signal passes get one level and
// no signal or decoded texture.
TEST_F(Resources, TextureSetsHoldTheTexturesTheFrameNeeds) {
  std::unique_ptr<MetalRenderer> r = MakeRenderer();
  ASSERT_TRUE(r);
  MetalDeviceResources& res = *r->Resources();
  struct Case {
    int w;
    int h;
    bool signalPasses;
    NS::UInteger levels;
  };
  // Expected levels: 1x1 has one. 4x3 halves to 2x1 and then 1x1, three levels. 64x64 would have
  // seven and is held to five. Without signal passes, 64x64 gets one.
  const Case cases[] = {{1, 1, true, 1}, {64, 64, true, 5}, {4, 3, true, 3}, {64, 64, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::unique_ptr<TextureSet> set = res.AcquireSet(c.w, c.h, c.signalPasses);
    ASSERT_TRUE(set);
    EXPECT_EQ(c.levels, set->source->mipmapLevelCount());
    EXPECT_EQ(MTL::PixelFormatRGBA32Float, set->source->pixelFormat());
    EXPECT_EQ(MTL::StorageModePrivate, set->source->storageMode());
    EXPECT_EQ(MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite, set->source->usage());
    EXPECT_EQ(c.signalPasses, static_cast<bool>(set->signal));
    EXPECT_EQ(c.signalPasses, static_cast<bool>(set->decoded));
    if (c.signalPasses) {
      EXPECT_EQ(MTL::PixelFormatR32Float, set->signal->pixelFormat());
      EXPECT_EQ(1u, set->signal->mipmapLevelCount());
      EXPECT_EQ(c.levels, set->decoded->mipmapLevelCount());
    }
    res.ReleaseSet(std::move(set));
  }
}

TEST_F(Resources, PoolReusesExactMatchesAndEvictsTheLeastRecentlyReturned) {
  std::unique_ptr<MetalRenderer> r = MakeRenderer();
  ASSERT_TRUE(r);
  MetalDeviceResources& res = *r->Resources();
  // Live textures, counted across pooled and in-flight sets alike.
  auto textures = [] { return MTLStandIn::LiveObjects(NS::ObjectKind::Texture); };

  std::unique_ptr<TextureSet> a = res.AcquireSet(64, 36, true);
  const TextureSet* aAddress = a.get();
  res.ReleaseSet(std::move(a));
  a = res.AcquireSet(64, 36, true);
  // A set returned and asked for again at the same size and mode comes back as the same object.
  EXPECT_EQ(aAddress, a.get());  // exact match reused
  res.ReleaseSet(std::move(a));

  // One after another, alternating sizes: each frame evicts the only pooled set.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TextureSet> s = res.AcquireSet(i % 2 == 0 ? 97 : 64, i % 2 == 0 ? 31 : 36, true);
    // Three textures make one set with signal passes: its source, signal and decoded textures.
    EXPECT_EQ(3, textures());  // the old set went before the new one was made
    res.ReleaseSet(std::move(s));
    EXPECT_EQ(1u, res.PooledSets().size());
  }
  // Same size, other mode: not a match.
  std::unique_ptr<TextureSet> s = res.AcquireSet(97, 31, false);
  // One texture: a set without signal passes has only its source, and the pooled 97x31 set with
  // them was evicted.
  EXPECT_EQ(1, textures());
  res.ReleaseSet(std::move(s));

  // Two in flight together fill the pool, most recently returned first.
  std::unique_ptr<TextureSet> x = res.AcquireSet(64, 36, true);
  std::unique_ptr<TextureSet> y = res.AcquireSet(97, 31, true);
  const TextureSet* xAddress = x.get();
  const TextureSet* yAddress = y.get();
  EXPECT_EQ(2, res.InFlight());
  res.ReleaseSet(std::move(y));
  res.ReleaseSet(std::move(x));
  // The pool lists the most recently returned first, and x went back last.
  EXPECT_EQ((std::vector<const TextureSet*>{xAddress, yAddress}), res.PooledSets());
  EXPECT_EQ(0, res.InFlight());
  // A third size evicts the least recently returned (y), keeps x.
  std::unique_ptr<TextureSet> z = res.AcquireSet(16, 16, false);
  EXPECT_EQ((std::vector<const TextureSet*>{xAddress}), res.PooledSets());
  res.ReleaseSet(std::move(z));
  EXPECT_EQ(2u, res.PooledSets().size());
  // Four textures: x's three and z's one.
  EXPECT_EQ(4, textures());
}

TEST_F(Resources, TextureFailureGivesTheSlotBack) {
  std::unique_ptr<MetalRenderer> r = MakeRenderer();
  ASSERT_TRUE(r);
  MTLStandIn::Knobs k;
  // Only the first texture allocation fails. That acquire returns nothing and leaves nothing in
  // flight, and the next two succeed.
  k.failTextureAllocations = 1;
  MTLStandIn::SetKnobs(k);
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<TextureSet> s = r->Resources()->AcquireSet(64, 36, true);
    EXPECT_EQ(i != 0, static_cast<bool>(s));
    EXPECT_EQ(i != 0 ? 1 : 0, r->Resources()->InFlight());
    if (s) r->Resources()->ReleaseSet(std::move(s));
  }
  // The live count must be a multiple of three, so the failed acquire freed any textures it had
  // made before the failure.
  EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::Texture) % 3);
}

TEST_F(Resources, AThirdSetWaitsForASlot) {
  std::unique_ptr<MetalRenderer> r = MakeRenderer();
  ASSERT_TRUE(r);
  MetalDeviceResources& res = *r->Resources();
  std::unique_ptr<TextureSet> one = res.AcquireSet(64, 36, true);
  std::unique_ptr<TextureSet> two = res.AcquireSet(64, 36, true);
  std::atomic<bool> got{false};
  std::unique_ptr<TextureSet> three;
  // Two sets are in flight, so the third acquire, on its own thread, must block until one is
  // returned.
  std::thread waiter([&] {
    three = res.AcquireSet(64, 36, true);
    got = true;
  });
  // A bounded look for a wrong early return; the wait itself is what the join proves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  // While the third acquire waits, nothing extra is counted in flight.
  EXPECT_EQ(2, res.InFlight());
  res.ReleaseSet(std::move(one));
  // Releasing one set wakes the waiter, and join returns only once it has its set.
  waiter.join();
  EXPECT_TRUE(got.load());
  ASSERT_TRUE(three);
  // The third set took the freed slot, so two are still in flight.
  EXPECT_EQ(2, res.InFlight());
  res.ReleaseSet(std::move(two));
  res.ReleaseSet(std::move(three));
  EXPECT_EQ(0, res.InFlight());
}

}  // namespace
