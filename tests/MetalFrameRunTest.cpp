// Frames on a Metal renderer, on the stand-in: the refusals with their lines, what each
// kind of frame encodes, the pass-through copies, the thread groups, GPU failures waited
// for and not, allocations failing in a frame, timing, two frames in flight and a renderer
// destroyed under its frames.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Passes.h"
#include "support/MetalSession.h"
#include "support/PassLooks.h"
#include "support/StageFrame.h"
#include "support/StandardLook.h"

// Allocation faults for this program: while the count is armed on a thread, the
// allocation of the plug-in's code that brings it to 0 throws there. The stand-in's own
// allocations are left alone (the platform's calls throw nothing) unless a test counts
// them too, as an allocation that a call makes on the plug-in's behalf may be; other
// threads (the queues' workers) and an unarmed thread are left alone.
namespace {
thread_local long t_allocationsUntilFailure = 0;
thread_local bool t_standInAllocationsToo = false;

bool FromTheStandIn(const void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "TapeloomMetalStandIn") != nullptr;
}

void* Allocate(std::size_t bytes, const void* caller) {
  if (t_allocationsUntilFailure > 0 && (t_standInAllocationsToo || !FromTheStandIn(caller)) &&
      --t_allocationsUntilFailure == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes, __builtin_return_address(0)); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes, __builtin_return_address(0));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kW = 64;
constexpr int kH = 36;
constexpr int32_t kPitch = kW * 16 + 32;  // host rows padded by two pixels
constexpr uint64_t kNeed = kW * 16 + (kH - 1) * static_cast<uint64_t>(kPitch);

const char kGPUFailure[] = "Execution of the command buffer was aborted due to an error during execution.";

class FrameRun : public MetalSession {
 protected:
  void SetUp() override {
    MetalSession::SetUp();
    renderer_ = MakeRenderer();
    ASSERT_TRUE(renderer_);
  }
  void TearDown() override {
    renderer_.reset();
    MetalSession::TearDown();
  }

  static TapeloomUniforms Uniforms(const TapeloomInfo& info, int w = kW, int h = kH) {
    StageFrame frame(w, h, info);
    TapeloomUniforms u;
    BuildUniforms(&frame.ctx, &u);
    return u;
  }
  static TapeloomUniforms PassThrough() {
    TapeloomUniforms u = Uniforms(StandardInfo());
    u.all_effects = 0.0f;
    return u;
  }

  static VHSPrFrame Frame(MTL::Buffer* in, MTL::Buffer* out, int32_t inRowBytes = kPitch,
                          int32_t outRowBytes = kPitch, int32_t half = 0) {
    return VHSPrFrame{in, out, kW, kH, inRowBytes, outRowBytes, half};
  }

  // The finished frame of the processor road and the same source as host BGRA floats.
  struct Reference {
    std::vector<float> bgra;      // host input at `pitch` floats a row
    std::vector<float> expected;  // host BGRA output, tight
    TapeloomUniforms uniforms;
  };
  static Reference Processor(const TapeloomInfo& info, int w, int h, int pitchPixels) {
    StageFrame frame(w, h, info, kPixelFormatARGBFloat, 1.37f);
    frame.Encode();
    frame.Decode();
    Reference r;
    BuildUniforms(&frame.ctx, &r.uniforms);
    std::vector<float> rgba(size_t(w) * h * 4);
    PackSourceRGBA(&frame.ctx, rgba.data(), w);
    r.bgra.assign(size_t(pitchPixels) * h * 4, -7.0f);
    r.expected.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float* s = &rgba[(size_t(y) * w + x) * 4];
        float* b = &r.bgra[(size_t(y) * pitchPixels + x) * 4];
        b[0] = s[2];
        b[1] = s[1];
        b[2] = s[0];
        b[3] = s[3];
        const VHSPixel p = FinishPixel(&frame.ctx, frame.U(x), frame.V(y));
        float* e = &r.expected[(size_t(y) * w + x) * 4];
        e[0] = p.blue;
        e[1] = p.green;
        e[2] = p.red;
        e[3] = p.alpha;
      }
    }
    return r;
  }

  // Floats of the output's frame pixels that differ from the reference's.
  // Rows with a value off by more than 2e-6: the processor evaluates pow, sine and cosine
  // with its own single-precision functions (for its vector passes), which come within a
  // few units in the last place of the library's.
  static size_t Unequal(const MTL::Buffer* out, const std::vector<float>& expected, int w, int h,
                        int pitchPixels) {
    const auto* got = static_cast<const float*>(out->contents());
    size_t unequal = 0;
    for (int y = 0; y < h; ++y) {
      const float* g = &got[size_t(y) * pitchPixels * 4];
      const float* e = &expected[size_t(y) * w * 4];
      bool row = false;
      for (int i = 0; i < w * 4; ++i) row |= !(std::fabs(g[i] - e[i]) <= 2e-6f);
      unequal += row;
    }
    return unequal;
  }

  std::vector<std::string> Operations(const MTLStandIn::CommittedBuffer& b) {
    std::vector<std::string> ops;
    for (const auto& c : b.commands) ops.push_back(c.operation == "dispatch" ? c.function : c.operation);
    return ops;
  }

  std::unique_ptr<MetalRenderer> renderer_;
};

TEST_F(FrameRun, RefusalsWriteTheirLine) {
  NS::SharedPtr<MTL::Device> other = NS::TransferPtr(MTLStandIn::NewDevice());
  struct Case {
    const char* what;
    VHSPrFrame (*frame)(MTL::Buffer* in, MTL::Buffer* out, MTL::Buffer* foreign, MTL::Buffer* shortIn);
    bool passThrough;
    void (*knobs)(MTLStandIn::Knobs*);
    std::string line;
  };
  const Case cases[] = {
      {"invalid frame",
       [](MTL::Buffer* in, MTL::Buffer* out, MTL::Buffer*, MTL::Buffer*) {
         VHSPrFrame f = Frame(in, out);
         f.width = 0;
         return f;
       },
       false, [](MTLStandIn::Knobs*) {}, "Metal: invalid frame 0x36 rowbytes 1056/1056 half=0"},
      {"buffer of another device",
       [](MTL::Buffer* in, MTL::Buffer*, MTL::Buffer* foreign, MTL::Buffer*) { return Frame(in, foreign); },
       false, [](MTLStandIn::Knobs*) {}, "Metal: frame buffers are on a different MTLDevice than the renderer"},
      {"input one byte short",
       [](MTL::Buffer*, MTL::Buffer* out, MTL::Buffer*, MTL::Buffer* shortIn) { return Frame(shortIn, out); },
       false, [](MTLStandIn::Knobs*) {}, "Metal: buffer too small in=37983/37984 out=37984/37984"},
      {"no command buffer for a pass-through",
       [](MTL::Buffer* in, MTL::Buffer* out, MTL::Buffer*, MTL::Buffer*) { return Frame(in, out); }, true,
       [](MTLStandIn::Knobs* k) { k->nullCommandBuffers = 1; }, "Metal: host queue returned no command buffer"},
      {"textures failing",
       [](MTL::Buffer* in, MTL::Buffer* out, MTL::Buffer*, MTL::Buffer*) { return Frame(in, out); }, false,
       [](MTLStandIn::Knobs* k) { k->failTextureAllocations = 1; }, "Metal: texture allocation failed for 64x36"},
      {"no command buffer for a full frame",
       [](MTL::Buffer* in, MTL::Buffer* out, MTL::Buffer*, MTL::Buffer*) { return Frame(in, out); }, false,
       [](MTLStandIn::Knobs* k) { k->nullCommandBuffers = 1; }, "Metal: host queue returned no command buffer"},
      {"no temporary for a pass-through in place",
       [](MTL::Buffer* in, MTL::Buffer*, MTL::Buffer*, MTL::Buffer*) { return Frame(in, in, kPitch, kW * 16); },
       true, [](MTLStandIn::Knobs* k) { k->failBufferAllocations = 1; },
       "Metal: pass-through temporary of 36864 bytes failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLines();
    NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
    NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
    NS::SharedPtr<MTL::Buffer> foreign = NS::TransferPtr(other->newBuffer(kNeed, MTL::ResourceStorageModeShared));
    NS::SharedPtr<MTL::Buffer> shortIn = Buffer(kNeed - 1);
    MTLStandIn::Knobs k;
    c.knobs(&k);
    MTLStandIn::SetKnobs(k);
    const TapeloomUniforms u = c.passThrough ? PassThrough() : Uniforms(StandardInfo());
    EXPECT_FALSE(renderer_->Render(u, c.frame(in.get(), out.get(), foreign.get(), shortIn.get())));
    MTLStandIn::ResetKnobs();
    MTLStandIn::WaitUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"Tapeloom: " + c.line}, Lines());
    EXPECT_EQ(0, renderer_->Resources()->InFlight());  // no slot kept
  }
  // Exactly long enough: the last row needs no padding.
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
  EXPECT_TRUE(renderer_->Render(Uniforms(StandardInfo()), Frame(in.get(), out.get())));
}

TEST_F(FrameRun, AFrameAgreesWithTheProcessorRoad) {
  const int pitch = kW + 3;
  const Reference r = Processor(StandardInfo(), kW, kH, pitch);
  NS::SharedPtr<MTL::Buffer> in = Buffer(r.bgra.size() * 4, r.bgra.data());
  NS::SharedPtr<MTL::Buffer> out = Buffer(size_t(kW) * kH * 16);
  ASSERT_TRUE(renderer_->Render(r.uniforms, VHSPrFrame{in.get(), out.get(), kW, kH, pitch * 16, kW * 16, 0}));
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ(0u, Unequal(out.get(), r.expected, kW, kH, kW));
}

// Mip levels are made and generated only on a device that can filter 32-bit floats; the
// frame agrees with the processor road either way, as the functions read level 0 alone.
TEST_F(FrameRun, MipLevelsOnlyWhereTheDeviceFiltersFloats) {
  const struct {
    bool floatFiltering;
    std::vector<std::string> operations;
    NS::UInteger levels;
  } rows[] = {
      {true,
       {"tapeloom_host_load_bgra", "generateMipmaps", "tapeloom_encode", "tapeloom_decode", "generateMipmaps",
        "tapeloom_finish_bgra"},
       5},
      {false, {"tapeloom_host_load_bgra", "tapeloom_encode", "tapeloom_decode", "tapeloom_finish_bgra"}, 1},
  };
  const int pitch = kW + 3;
  const Reference r = Processor(StandardInfo(), kW, kH, pitch);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.floatFiltering ? "filters floats" : "does not filter floats");
    renderer_.reset();
    queue_.reset();
    MTLStandIn::DeviceOptions options;
    options.floatFiltering = row.floatFiltering;
    device_ = MTLStandIn::InstallSystemDevice(options);
    queue_ = NS::TransferPtr(device_->newCommandQueue());
    renderer_ = MakeRenderer();
    ASSERT_TRUE(renderer_);
    MTLStandIn::ClearCommitLog();
    NS::SharedPtr<MTL::Buffer> in = Buffer(r.bgra.size() * 4, r.bgra.data());
    NS::SharedPtr<MTL::Buffer> out = Buffer(size_t(kW) * kH * 16);
    ASSERT_TRUE(renderer_->Render(r.uniforms, VHSPrFrame{in.get(), out.get(), kW, kH, pitch * 16, kW * 16, 0}));
    MTLStandIn::WaitUntilIdle();
    EXPECT_EQ(0u, Unequal(out.get(), r.expected, kW, kH, kW));
    const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(row.operations, Operations(log[0]));
    const std::vector<const TextureSet*> sets = renderer_->Resources()->PooledSets();
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(row.levels, sets[0]->source->mipmapLevelCount());
    EXPECT_EQ(row.levels, sets[0]->decoded->mipmapLevelCount());
  }
}

// Classic runs every pass with mip levels between; Cinematic without raw views loads and
// finishes only, reading the source as both textures.
TEST_F(FrameRun, EachKindOfFrameEncodesItsPasses) {
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
  ASSERT_TRUE(renderer_->Render(Uniforms(StandardInfo()), Frame(in.get(), out.get())));
  TapeloomInfo cinematic = StandardInfo();
  cinematic.tape_style = kTapeStyleCinematic;
  ASSERT_TRUE(renderer_->Render(Uniforms(cinematic), Frame(in.get(), out.get(), kPitch, kPitch, 0)));
  MTLStandIn::WaitUntilIdle();
  const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
  ASSERT_EQ(2u, log.size());

  EXPECT_EQ((std::vector<std::string>{"tapeloom_host_load_bgra", "generateMipmaps", "tapeloom_encode",
                                      "tapeloom_decode", "generateMipmaps", "tapeloom_finish_bgra"}),
            Operations(log[0]));
  const void* source = log[0].commands[1].texture;
  const void* decoded = log[0].commands[4].texture;
  const MTLStandIn::EncodedCommand& finish = log[0].commands[5];
  ASSERT_EQ(6u, finish.bindings.size());
  const struct {
    char kind;
    NS::UInteger index;
    const void* object;
    uint64_t length;
  } want[] = {{'y', 0, nullptr, sizeof(TapeloomUniforms)},
              {'b', 1, renderer_->Resources()->GradeLUT(), 1293732},
              {'b', 2, out.get(), kNeed},
              {'y', 3, nullptr, 4},
              {'t', 0, decoded, 0},
              {'t', 2, source, 0}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].kind, finish.bindings[i].kind);
    EXPECT_EQ(want[i].index, finish.bindings[i].index);
    EXPECT_EQ(want[i].object, finish.bindings[i].object);
    EXPECT_EQ(want[i].length, finish.bindings[i].length);
  }

  EXPECT_EQ((std::vector<std::string>{"tapeloom_host_load_bgra", "tapeloom_finish_bgra"}), Operations(log[1]));
  const MTLStandIn::EncodedCommand& cineFinish = log[1].commands[1];
  ASSERT_EQ(6u, cineFinish.bindings.size());
  EXPECT_EQ(log[1].commands[0].bindings.back().object, cineFinish.bindings[4].object);
  EXPECT_EQ(cineFinish.bindings[4].object, cineFinish.bindings[5].object);
}

// Which passes a frame encodes, by its amount, style and raw-signal switches.
TEST_F(FrameRun, PassesFollowTheLook) {
  const std::vector<std::string> copy = {"tapeloom_host_copy128"};
  const std::vector<std::string> sourceOnly = {"tapeloom_host_load_bgra", "tapeloom_finish_bgra"};
  const std::vector<std::string> every = {"tapeloom_host_load_bgra", "generateMipmaps", "tapeloom_encode",
                                          "tapeloom_decode",         "generateMipmaps", "tapeloom_finish_bgra"};
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
  for (const PassLook& c : kPassLooks) {
    SCOPED_TRACE(c.what);
    TapeloomUniforms u = Uniforms(StandardInfo());
    c.ApplyTo(&u);
    MTLStandIn::ClearCommitLog();
    ASSERT_TRUE(renderer_->Render(u, Frame(in.get(), out.get())));
    MTLStandIn::WaitUntilIdle();
    const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(c.passes == FramePasses::kPassThrough ? copy : c.passes == FramePasses::kSourceOnly ? sourceOnly : every,
              Operations(log[0]));
  }
}

// One buffer with equal pitches is already the answer; one buffer with two pitches goes
// through a temporary, either way; halves use the 64-bit copy.
TEST_F(FrameRun, PassThroughCopies) {
  struct Case {
    const char* what;
    bool sameBuffer;
    int32_t inRowBytes;
    int32_t outRowBytes;
    int32_t half;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"one buffer, equal pitches", true, kPitch, kPitch, 0, {}},
      {"one buffer, wider output", true, kW * 16, kPitch, 0, {"tapeloom_host_copy128", "tapeloom_host_copy128"}},
      {"one buffer, narrower output", true, kPitch, kW * 16, 0,
       {"tapeloom_host_copy128", "tapeloom_host_copy128"}},
      {"one buffer, halves", true, kW * 8 + 24, kW * 8, 1, {"tapeloom_host_copy64", "tapeloom_host_copy64"}},
      {"two buffers, halves", false, kW * 8, kW * 8 + 8, 1, {"tapeloom_host_copy64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MTLStandIn::ClearCommitLog();
    const uint64_t pixelBytes = c.half ? 8 : 16;
    const uint64_t bytes = std::max(c.inRowBytes, c.outRowBytes) * uint64_t(kH);
    NS::SharedPtr<MTL::Buffer> in = Buffer(bytes);
    NS::SharedPtr<MTL::Buffer> other = Buffer(bytes);
    MTL::Buffer* out = c.sameBuffer ? in.get() : other.get();
    auto* bytesIn = static_cast<uint8_t*>(in->contents());
    for (uint64_t i = 0; i < bytes; ++i) bytesIn[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> original(bytesIn, bytesIn + bytes);
    ASSERT_TRUE(renderer_->Render(PassThrough(), Frame(in.get(), out, c.inRowBytes, c.outRowBytes, c.half)));
    MTLStandIn::WaitUntilIdle();
    const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
    if (c.commands.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(1u, log.size());
      EXPECT_EQ(c.commands, Operations(log[0]));
    }
    size_t wrong = 0;
    const auto* result = static_cast<const uint8_t*>(out->contents());
    for (int y = 0; y < kH; ++y) {
      wrong += std::memcmp(result + size_t(y) * c.outRowBytes, original.data() + size_t(y) * c.inRowBytes,
                           kW * pixelBytes) != 0;
    }
    EXPECT_EQ(0u, wrong) << "rows differ";
  }
  EXPECT_EQ(0, renderer_->Resources()->InFlight());
  EXPECT_TRUE(renderer_->Resources()->PooledSets().empty());  // no set taken
}

TEST_F(FrameRun, ThreadGroupsFollowThePipeline) {
  struct Case {
    NS::UInteger width;
    NS::UInteger maxThreads;
    MTL::Size threads;
    MTL::Size groups;  // for 97 x 31
  };
  const Case cases[] = {{32, 1024, {32, 16, 1}, {4, 2, 1}},
                        {64, 256, {64, 4, 1}, {2, 8, 1}},
                        {0, 1024, {16, 16, 1}, {7, 2, 1}},
                        {64, 32, {32, 1, 1}, {4, 31, 1}},
                        {0, 8, {8, 1, 1}, {13, 31, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.maxThreads));
    renderer_.reset();
    MTLStandIn::Knobs k;
    k.threadExecutionWidth = c.width;
    k.maxThreadsPerThreadgroup = c.maxThreads;
    MTLStandIn::SetKnobs(k);
    renderer_ = MakeRenderer();
    ASSERT_TRUE(renderer_);
    MTLStandIn::ClearCommitLog();
    ClearLines();
    NS::SharedPtr<MTL::Buffer> in = Buffer(97 * 16 * 31);
    NS::SharedPtr<MTL::Buffer> out = Buffer(97 * 16 * 31);
    ASSERT_TRUE(renderer_->Render(Uniforms(StandardInfo(), 97, 31),
                                  VHSPrFrame{in.get(), out.get(), 97, 31, 97 * 16, 97 * 16, 0}));
    MTLStandIn::WaitUntilIdle();
    EXPECT_TRUE(Lines().empty());  // the frame ran: no dispatch beyond the pipeline's limit
    const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
    ASSERT_EQ(1u, log.size());
    for (const MTLStandIn::EncodedCommand& e : log[0].commands) {
      if (e.operation != "dispatch") continue;
      SCOPED_TRACE(e.function);
      EXPECT_EQ(c.threads.width, e.threadsPerGroup.width);
      EXPECT_EQ(c.threads.height, e.threadsPerGroup.height);
      EXPECT_EQ(c.groups.width, e.groups.width);
      EXPECT_EQ(c.groups.height, e.groups.height);
    }
  }
}

TEST_F(FrameRun, GPUFailuresWaitedForAndNot) {
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
  MTLStandIn::Knobs k;
  k.failOnGPU = 1;
  MTLStandIn::SetKnobs(k);
  EXPECT_TRUE(renderer_->Render(Uniforms(StandardInfo()), Frame(in.get(), out.get())));
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ((std::vector<std::string>{std::string("Tapeloom: Metal: frame failed on GPU: ") + kGPUFailure}),
            Lines());
  EXPECT_EQ(0, renderer_->Resources()->InFlight());
  EXPECT_EQ(1u, renderer_->Resources()->PooledSets().size());  // the set came back

  ClearLines();
  MTLStandIn::SetKnobs(k);
  const MetalRenderer::Layout layout{in.get(), kPitch, out.get(), kPitch, 0};
  EXPECT_FALSE(renderer_->Run(Uniforms(StandardInfo()), kW, kH, layout, true, nullptr));
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ((std::vector<std::string>{std::string("Tapeloom: Metal: command buffer status=5 error=") + kGPUFailure}),
            Lines());
  EXPECT_EQ(0, renderer_->Resources()->InFlight());

  // A waited-for pass-through says nothing.
  ClearLines();
  MTLStandIn::SetKnobs(k);
  TapeloomUniforms pass = PassThrough();
  EXPECT_FALSE(renderer_->Run(pass, kW, kH, layout, true, nullptr));
  EXPECT_TRUE(Lines().empty());
}

// Every allocation on the calling thread of a full frame failing in turn, for a frame not
// waited for and a waiting, timed one, with the stand-in's own allocations counted or not:
// the frame either fails with the allocation's exception or goes through, and either way
// its set and frame slot come back, so the frames after it on the device still take a
// slot and render, and nothing it made on the device outlives it.
TEST_F(FrameRun, AnAllocationFailingInAFrameGivesItsSlotBack) {
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> out = Buffer(kNeed);
  NS::SharedPtr<MTL::Buffer> first = Buffer(kNeed);
  const TapeloomUniforms u = Uniforms(StandardInfo());
  ASSERT_TRUE(renderer_->Render(u, Frame(in.get(), first.get())));
  MTLStandIn::WaitUntilIdle();
  const std::string alive = MTLStandIn::LiveObjectReport();
  const MetalRenderer::Layout layout{in.get(), kPitch, out.get(), kPitch, 0};
  for (const bool insideStandIn : {false, true})
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(std::string(wait ? "waiting, timed" : "not waited for") +
                 (insideStandIn ? ", the stand-in's allocations too" : ""));
    int failed = 0;
    for (long n = 1;; ++n) {
      bool rendered = false;
      bool threw = false;
      t_allocationsUntilFailure = n;
      t_standInAllocationsToo = insideStandIn;
      try {
        TapeloomAutoreleaseScope scope;
        MetalRenderer::StageTiming timing{};
        rendered = wait ? renderer_->Run(u, kW, kH, layout, true, &timing) : renderer_->Render(u, Frame(in.get(), out.get()));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool reached = t_allocationsUntilFailure == 0;
      t_allocationsUntilFailure = 0;
      t_standInAllocationsToo = false;
      MTLStandIn::WaitUntilIdle();
      // A slot kept here would leave the next frames waiting for it for ever.
      ASSERT_EQ(0, renderer_->Resources()->InFlight()) << "allocation " << n;
      ASSERT_EQ(alive, MTLStandIn::LiveObjectReport()) << "allocation " << n;
      if (!reached) {
        EXPECT_TRUE(rendered);
        break;
      }
      EXPECT_TRUE(threw || !rendered) << "allocation " << n;
      failed += threw;
    }
    EXPECT_GE(failed, 3);  // the shared set, the handler, its copy in the command buffer
  }
  // Two frames more than the device has slots, then the result of the first frame.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer_->Render(u, Frame(in.get(), out.get())));
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ(0, std::memcmp(first->contents(), out->contents(), kNeed));
}

TEST_F(FrameRun, TimingTakesThreeCommandBuffers) {
  NS::SharedPtr<MTL::Buffer> in = Buffer(size_t(kW) * kH * 16);
  NS::SharedPtr<MTL::Buffer> out = Buffer(size_t(kW) * kH * 16);
  const MetalRenderer::Layout packed{in.get(), kW * 16, out.get(), kW * 16, 2};
  for (const bool zeroStart : {false, true}) {
    SCOPED_TRACE(zeroStart ? "start time 0" : "start time given");
    MTLStandIn::ClearCommitLog();
    MTLStandIn::Knobs k;
    k.zeroGPUStartTime = zeroStart;
    MTLStandIn::SetKnobs(k);
    MetalRenderer::StageTiming t{-1.0, -1.0, -1.0, -1.0};
    ASSERT_TRUE(renderer_->Run(Uniforms(StandardInfo()), kW, kH, packed, true, &t));
    const std::vector<MTLStandIn::CommittedBuffer> log = MTLStandIn::CommitLog();
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ((std::vector<std::string>{"copyFromBuffer", "generateMipmaps", "tapeloom_encode"}), Operations(log[0]));
    EXPECT_EQ((std::vector<std::string>{"tapeloom_decode", "generateMipmaps"}), Operations(log[1]));
    EXPECT_EQ((std::vector<std::string>{"tapeloom_finish_rgba"}), Operations(log[2]));
    for (const double ms : {t.encodeMs, t.decodeMs, t.finishMs}) {
      if (zeroStart) {
        EXPECT_EQ(0.0, ms);
      } else {
        EXPECT_GT(ms, 0.0);
      }
    }
    EXPECT_GT(t.wallMs, 0.0);
  }
  // Without a timing record one command buffer serves every stage.
  MTLStandIn::ClearCommitLog();
  EXPECT_TRUE(renderer_->Run(Uniforms(StandardInfo()), kW, kH, packed, true, nullptr));
  EXPECT_EQ(1u, MTLStandIn::CommitLog().size());
}

// Two frames hold the device's slots while the gate holds the worker: a pass-through
// still goes, a third full frame waits for a slot.
TEST_F(FrameRun, TwoFramesInFlightAndAThirdWaits) {
  NS::SharedPtr<MTL::Buffer> in = Buffer(kNeed);
  std::vector<NS::SharedPtr<MTL::Buffer>> outs;
  for (int i = 0; i < 4; ++i) outs.push_back(Buffer(kNeed));
  const TapeloomUniforms u = Uniforms(StandardInfo());
  MTLStandIn::HoldQueues();
  EXPECT_TRUE(renderer_->Render(u, Frame(in.get(), outs[0].get())));
  EXPECT_TRUE(renderer_->Render(u, Frame(in.get(), outs[1].get())));
  EXPECT_EQ(2, renderer_->Resources()->InFlight());
  EXPECT_TRUE(renderer_->Render(PassThrough(), Frame(in.get(), outs[2].get())));
  EXPECT_EQ(3, MTLStandIn::CommittedNotRun());

  std::atomic<bool> done{false};
  bool third = false;
  std::thread waiter([&] {
    third = renderer_->Render(u, Frame(in.get(), outs[3].get()));
    done = true;
  });
  // A bounded look for a wrong early return; the join below proves the wait ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  MTLStandIn::ReleaseQueues();
  waiter.join();
  EXPECT_TRUE(third);
  MTLStandIn::WaitUntilIdle();
  EXPECT_EQ(0, renderer_->Resources()->InFlight());
  EXPECT_EQ(0, std::memcmp(outs[0]->contents(), outs[3]->contents(), kNeed));
}

TEST_F(FrameRun, ARendererDestroyedUnderItsFramesLeavesThemToFinish) {
  const Reference r = Processor(StandardInfo(), kW, kH, kW);
  NS::SharedPtr<MTL::Buffer> in = Buffer(r.bgra.size() * 4, r.bgra.data());
  NS::SharedPtr<MTL::Buffer> a = Buffer(size_t(kW) * kH * 16);
  NS::SharedPtr<MTL::Buffer> b = Buffer(size_t(kW) * kH * 16);
  MTLStandIn::HoldQueues();
  for (MTL::Buffer* out : {a.get(), b.get()}) {
    EXPECT_TRUE(renderer_->Render(r.uniforms, VHSPrFrame{in.get(), out, kW, kH, kW * 16, kW * 16, 0}));
  }
  std::weak_ptr<MetalDeviceResources> resources = renderer_->Resources();
  renderer_.reset();
  EXPECT_FALSE(resources.expired());  // the frames' handlers hold them
  MTLStandIn::ReleaseQueues();
  MTLStandIn::WaitUntilIdle();
  EXPECT_TRUE(resources.expired());
  EXPECT_EQ(0u, Unequal(a.get(), r.expected, kW, kH, kW));
  EXPECT_EQ(0u, Unequal(b.get(), r.expected, kW, kH, kW));
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
