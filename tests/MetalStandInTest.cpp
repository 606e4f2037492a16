// The Metal stand-in where the renderer's tests lean on it: commit order and completed
// handlers on the queue's worker, the gate, what a command buffer keeps alive, encoding
// mistakes (resources of another device among them) and faults of a function failing the
// command buffer, handlers run after the wait returns, and the halves of the library's
// processor form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "MetalHalf.h"
#include "support/MetalSession.h"

namespace {

class StandIn : public MetalSession {
 protected:
  NS::SharedPtr<MTL::ComputePipelineState> Pipeline(const char* name) {
    NS::Error* error = nullptr;
    NS::SharedPtr<MTL::Library> library =
        NS::TransferPtr(device_->newDefaultLibrary(TapeloomPluginBundle(), &error));
    EXPECT_TRUE(library) << (error ? error->localizedDescription()->utf8String() : "");
    if (!library) return {};
    NS::SharedPtr<MTL::Function> f =
        NS::TransferPtr(library->newFunction(NS::String::string(name, NS::UTF8StringEncoding)));
    EXPECT_TRUE(f) << name;
    return NS::TransferPtr(device_->newComputePipelineState(f.get(), &error));
  }
};

TEST_F(StandIn, CommitOrderAndHandlersOnTheQueueWorker) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  MTLStandIn::HoldQueues();
  std::vector<MTL::CommandBuffer*> buffers;
  for (int i = 0; i < 3; ++i) {
    MTL::CommandBuffer* b = queue_->commandBuffer();
    ASSERT_NE(nullptr, b);
    b->addCompletedHandler([&, i](MTL::CommandBuffer* done) {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      EXPECT_EQ(MTL::CommandBufferStatusCompleted, done->status());
    });
    b->commit();
    buffers.push_back(b);
  }
  EXPECT_EQ(3, MTLStandIn::CommittedNotRun());
  EXPECT_EQ(MTL::CommandBufferStatusCommitted, buffers[0]->status());
  MTLStandIn::ReleaseQueues();
  for (MTL::CommandBuffer* b : buffers) b->waitUntilCompleted();
  MTLStandIn::WaitUntilIdle();  // a wait's return says nothing of the handlers
  EXPECT_EQ(0, MTLStandIn::CommittedNotRun());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
  ASSERT_EQ(3u, threads.size());
  EXPECT_NE(std::this_thread::get_id(), threads[0]);
  EXPECT_EQ(threads[0], threads[2]);
  for (MTL::CommandBuffer* b : buffers) {
    EXPECT_GT(b->GPUStartTime(), 0.0);
    EXPECT_GE(b->GPUEndTime(), b->GPUStartTime());
  }
}

TEST_F(StandIn, CommandBufferKeepsWhatIsBoundUntilItCompletes) {
  NS::SharedPtr<MTL::ComputePipelineState> copy = Pipeline("tapeloom_host_copy128");
  ASSERT_TRUE(copy);
  NS::SharedPtr<MTL::Buffer> in = Buffer(64 * 16);
  NS::SharedPtr<MTL::Buffer> out = Buffer(64 * 16);
  static_cast<float*>(in->contents())[5] = 7.0f;
  MTLStandIn::HoldQueues();
  MTL::CommandBuffer* b = queue_->commandBuffer();
  MTL::ComputeCommandEncoder* e = b->computeCommandEncoder();
  const int extent[4] = {64, 1, 64, 64};
  e->setComputePipelineState(copy.get());
  e->setBuffer(in.get(), 0, 0);
  e->setBuffer(out.get(), 0, 1);
  e->setBytes(extent, sizeof extent, 2);
  e->dispatchThreadgroups(MTL::Size{2, 1, 1}, MTL::Size{32, 1, 1});
  e->endEncoding();
  b->commit();
  MTL::Buffer* raw_out = out.get();
  raw_out->retain();
  in.reset();
  out.reset();
  copy.reset();
  EXPECT_EQ(2, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));
  EXPECT_EQ(1, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
  MTLStandIn::ReleaseQueues();
  b->waitUntilCompleted();
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ(MTL::CommandBufferStatusCompleted, b->status());
  EXPECT_EQ(7.0f, static_cast<float*>(raw_out->contents())[5]);
  EXPECT_EQ(1, MTLStandIn::LiveObjects(NS::ObjectKind::Buffer));
  EXPECT_EQ(0, MTLStandIn::LiveObjects(NS::ObjectKind::ComputePipelineState));
  raw_out->release();
}

// Each row encodes one dispatch of the copy with something wrong; the command buffer must
// end in error with a description that says what.
TEST_F(StandIn, EncodingMistakesAndFaultsFailTheCommandBuffer) {
  enum Foreign { kNone, kOutput, kTexture, kBlitSource, kMipmaps };  // of another device
  struct Case {
    const char* what;
    bool bindOutput;
    uint64_t inputBytes;
    bool pipeline;
    bool secondEncoder;
    Foreign foreign;
    const char* expected;
  };
  const Case cases[] = {
      {"output not bound", false, 64 * 16, true, false, kNone, "not bound"},
      {"input one pixel short", true, 63 * 16, true, false, kNone, "outside the buffer"},
      {"no pipeline", true, 64 * 16, false, false, kNone, "without a compute pipeline"},
      {"encoder left open", true, 64 * 16, true, true, kNone, "before the previous one ended"},
      {"output of another device", true, 64 * 16, true, false, kOutput, "a buffer of another device"},
      {"texture of another device", true, 64 * 16, true, false, kTexture, "a texture of another device"},
      {"blit from a buffer of another device", true, 64 * 16, true, false, kBlitSource,
       "a buffer of another device"},
      {"mip levels of another device's texture", true, 64 * 16, true, false, kMipmaps,
       "a texture of another device"},
  };
  NS::SharedPtr<MTL::ComputePipelineState> copy = Pipeline("tapeloom_host_copy128");
  ASSERT_TRUE(copy);
  NS::SharedPtr<MTL::Device> other = NS::TransferPtr(MTLStandIn::NewDevice());
  auto texture = [](MTL::Device* device) {
    return NS::TransferPtr(device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA32Float, 64, 1, true)));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NS::SharedPtr<MTL::Buffer> in = Buffer(c.inputBytes);
    NS::SharedPtr<MTL::Buffer> out =
        c.foreign == kOutput ? NS::TransferPtr(other->newBuffer(64 * 16, MTL::ResourceStorageModeShared))
                             : Buffer(64 * 16);
    NS::SharedPtr<MTL::Texture> ours = texture(device_);
    NS::SharedPtr<MTL::Texture> theirs = texture(other.get());
    NS::SharedPtr<MTL::Buffer> theirBuffer =
        NS::TransferPtr(other->newBuffer(64 * 16, MTL::ResourceStorageModeShared));
    MTL::CommandBuffer* b = queue_->commandBuffer();
    if (c.foreign == kBlitSource || c.foreign == kMipmaps) {
      // The blit first, whole and ended: the dispatch after it is sound.
      MTL::BlitCommandEncoder* blit = b->blitCommandEncoder();
      if (c.foreign == kBlitSource) {
        blit->copyFromBuffer(theirBuffer.get(), 0, 64 * 16, 64 * 16, MTL::Size{64, 1, 1}, ours.get(), 0, 0,
                             MTL::Origin{0, 0, 0});
      } else {
        blit->generateMipmaps(theirs.get());
      }
      blit->endEncoding();
    }
    MTL::ComputeCommandEncoder* e = b->computeCommandEncoder();
    const int extent[4] = {64, 1, 64, 64};
    if (c.pipeline) e->setComputePipelineState(copy.get());
    e->setBuffer(in.get(), 0, 0);
    if (c.bindOutput) e->setBuffer(out.get(), 0, 1);
    e->setBytes(extent, sizeof extent, 2);
    if (c.foreign == kTexture) e->setTexture(theirs.get(), 0);
    e->dispatchThreadgroups(MTL::Size{2, 1, 1}, MTL::Size{32, 1, 1});
    if (c.secondEncoder) b->blitCommandEncoder()->endEncoding();
    e->endEncoding();
    b->commit();
    b->waitUntilCompleted();
    EXPECT_EQ(MTL::CommandBufferStatusError, b->status());
    const char* text = b->error() != nullptr ? b->error()->localizedDescription()->utf8String() : "(no error)";
    EXPECT_NE(nullptr, std::strstr(text, c.expected)) << text;
  }
}

// With late handlers a wait returns first: here the handler holds on until the waiting
// thread has come back, which without the knob would never happen (the wait would end
// only after the handler, which gives up after a while).
TEST_F(StandIn, LateHandlersRunOnlyAfterTheWaitReturns) {
  MTLStandIn::Knobs k;
  k.lateHandlers = true;
  MTLStandIn::SetKnobs(k);
  std::promise<void> waitReturned;
  std::future<void> returned = waitReturned.get_future();
  std::atomic<bool> handlerSawTheReturn{false};
  MTL::CommandBuffer* b = queue_->commandBuffer();
  ASSERT_NE(nullptr, b);
  b->addCompletedHandler([&](MTL::CommandBuffer*) {
    handlerSawTheReturn = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  b->commit();
  b->waitUntilCompleted();
  EXPECT_EQ(MTL::CommandBufferStatusCompleted, b->status());
  waitReturned.set_value();
  MTLStandIn::WaitUntilIdle();
  EXPECT_TRUE(handlerSawTheReturn.load());
}

TEST_F(StandIn, KnobsFailTheirCalls) {
  MTLStandIn::Knobs k;
  k.nullCommandQueues = 1;
  k.nullCommandBuffers = 1;
  k.failBufferAllocations = 1;
  k.textureByteLimit = 1024;
  k.failOnGPU = 1;
  k.zeroGPUStartTime = true;
  MTLStandIn::SetKnobs(k);
  EXPECT_EQ(nullptr, device_->newCommandQueue());
  EXPECT_EQ(nullptr, queue_->commandBuffer());
  EXPECT_EQ(nullptr, device_->newBuffer(16, MTL::ResourceStorageModeShared));
  EXPECT_TRUE(Buffer(16));  // the count is spent
  MTL::TextureDescriptor* d = MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA32Float, 9, 8, false);
  EXPECT_EQ(nullptr, device_->newTexture(d));  // 1152 bytes, above the limit
  MTL::CommandBuffer* b = queue_->commandBuffer();
  ASSERT_NE(nullptr, b);
  b->commit();
  b->waitUntilCompleted();
  EXPECT_EQ(MTL::CommandBufferStatusError, b->status());
  EXPECT_NE(nullptr, b->error());
  EXPECT_EQ(0.0, b->GPUStartTime());
  EXPECT_EQ(0, MTLStandIn::GetKnobs().failOnGPU);
}

// Whether NS::String::string takes these arguments: the stand-in declares only what the
// platform's Foundation interface declares, so a call it would refuse fails to build here.
template <typename, typename... Args>
struct MakesAString : std::false_type {};
template <typename... Args>
struct MakesAString<std::void_t<decltype(NS::String::string(std::declval<Args>()...))>, Args...>
    : std::true_type {};

TEST(StandInDeclarations, StringsAreMadeFromTextWithItsEncoding) {
  EXPECT_TRUE((MakesAString<void, const char*, NS::StringEncoding>::value));
  EXPECT_FALSE((MakesAString<void, const char*>::value)) << "no form without the encoding";
  TapeloomAutoreleaseScope pool;
  EXPECT_STREQ("tapeloom", NS::String::string("tapeloom", NS::UTF8StringEncoding)->utf8String());
}

TEST(StandInHalves, EveryHalfComesBackUnchangedAndTiesGoToEven) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const auto bits = static_cast<uint16_t>(h);
    const float f = metal_cpu::HalfToFloat(bits);
    if (std::isnan(f)) {
      EXPECT_TRUE(std::isnan(metal_cpu::HalfToFloat(metal_cpu::FloatToHalf(f))));
      continue;
    }
    ASSERT_EQ(bits, metal_cpu::FloatToHalf(f)) << std::hex << h;
  }
  struct Case {
    float in;
    uint16_t out;
  };
  const Case cases[] = {
      {1.0f + 1.0f / 2048.0f, 0x3c00},         // tie between 1 and the next half: even
      {1.0f + 3.0f / 2048.0f, 0x3c02},         // tie, odd below: up
      {65504.0f, 0x7bff},                      // largest half
      {65519.0f, 0x7bff},                      // below the overflow tie
      {65520.0f, 0x7c00},                      // overflow tie: infinity
      {std::ldexp(1.0f, -25), 0x0000},         // half the smallest subnormal: even, 0
      {std::ldexp(3.0f, -26), 0x0001},         // above that tie
      {-std::ldexp(1.0f, -24), 0x8001},        // smallest subnormal, negative
      {std::ldexp(1023.5f, -24), 0x0400},      // subnormal tie rounding into the normals
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, metal_cpu::FloatToHalf(c.in)) << c.in;
}

}  // namespace
