// The Direct3D 12 renderer through the stand-in's command and validation logs: the barrier
// sequence of every mode, the refusals, the grade table's upload, the failures the renderer
// handles and what later frames do, the wait loop, and device removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RenderContext.h"
#include "Win32StandInControl.h"
#include "support/DX12Host.h"
#include "support/LookSets.h"
#include "support/PassLooks.h"
#include "support/Win32Harness.h"

namespace {

// Standard info at the given size. The flag picks whether encode and decode are expected to run.
TapeloomUniforms Look(bool signal, int width, int height) {
  TapeloomInfo info = StandardInfo();
  if (!signal) info.tape_style = 2;  // Cinematic, both raw views off: the finish pass alone
  return UniformsFor(info, width, height);
}

// The commands that matter to the order: transitions, copies, barriers, constants and
// dispatches with their views.
std::vector<std::string> Recorded() {
  std::vector<std::string> kept;
  // rfind(kind, 0) == 0 is a prefix test; the break keeps a line from being pushed once per
  // matching kind.
  for (const std::string& line : d3d::CommandLog()) {
    for (const char* kind : {"transition", "copy", "uav-barrier", "dispatch", "root-cbv"}) {
      if (line.rfind(kind, 0) == 0) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

// Builds the exact command sequence one frame should record. For 20 x 18 the pixel count n is 360,
// packed is 5760 bytes at 16 per pixel, and groups rounds each side up to 16 pixels, giving 2x2x1.
std::vector<std::string> Expected(bool staging, bool lutUploaded, bool signal, int w, int h, uint64_t inBytes,
                                  uint64_t outBytes) {
  const std::string n = std::to_string(static_cast<uint64_t>(w) * h);
  const std::string packed = std::to_string(static_cast<uint64_t>(w) * h * 16);
  const std::string groups = std::to_string((w + 15) / 16) + "x" + std::to_string((h + 15) / 16) + "x1";
  const std::string in = staging ? "staging-in" : "input";
  const std::string out = staging ? "staging-out" : "output";
  const char* C = "COMMON";
  const char* R = "NON_PIXEL_SHADER_RESOURCE";
  const char* U = "UNORDERED_ACCESS";
  auto t = [](const std::string& r, const char* a, const char* b) { return "transition " + r + " " + a + " -> " + b; };
  std::vector<std::string> e;
  // Before any frame completes, the table is copied from offset 1024 of the upload block into lut.
  // Once uploaded, lut only moves from COMMON to shader resource.
  if (!lutUploaded) {
    e = {t("lut", C, "COPY_DEST"), "copy upload+1024 -> lut+0 (1293732 bytes)", t("lut", "COPY_DEST", R)};
  } else {
    e = {t("lut", C, R)};
  }
  // Staging mode copies the packed input straight into rgba. Normal mode leaves rgba writable for
  // the load pass, which reads the host's input.
  if (staging) {
    e.insert(e.end(), {t("rgba", C, "COPY_DEST"), "copy " + in + "+0 -> rgba+0 (" + packed + " bytes)",
                       t("rgba", "COPY_DEST", R)});
  } else {
    e.insert(e.end(), {t(in, C, R), t(out, C, U), t("rgba", C, U)});
  }
  // The two constant views sit at upload offsets 0 and 512, below the table's copy source at 1024.
  e.insert(e.end(), {t("stage0", C, U), t("stage1", C, U), t("finished", C, U), "root-cbv 0 upload+0",
                     "root-cbv 1 upload+512"});
  if (!staging) {
    // The load and store passes see the host buffers as raw 4-byte words, so their counts are the
    // buffer bytes divided by 4.
    e.push_back("dispatch tapeloom_dx_pr_load " + groups + " t4=" + in + "[raw 4x" + std::to_string(inBytes / 4) +
                "] u4=rgba[s16x" + n + "]");
    e.push_back(t("rgba", U, R));
  }
  // Encode and decode appear only with the signal passes, but stage0 and stage1 change state
  // either way, so the finish always reads stage1 as a shader resource.
  if (signal) e.push_back("dispatch tapeloom_dx_encode " + groups + " t0=rgba[s16x" + n + "] u0=stage0[s4x" + n + "]");
  e.push_back(t("stage0", U, R));
  if (signal) e.push_back("dispatch tapeloom_dx_decode " + groups + " t1=stage0[s4x" + n + "] u1=stage1[s16x" + n + "]");
  e.push_back(t("stage1", U, R));
  e.push_back("dispatch tapeloom_dx_finish " + groups + " t0=rgba[s16x" + n + "] t2=stage1[s16x" + n +
              "] t3=lut[s4x323433] u2=finished[s16x" + n + "]");
  if (staging) {
    e.insert(e.end(), {t("finished", U, "COPY_SOURCE"), "copy finished+0 -> " + out + "+0 (" + packed + " bytes)",
                       t("finished", "COPY_SOURCE", C)});
  } else {
    // The UAV barrier makes the finish pass's writes to finished visible to the store pass, which
    // reads it through a UAV rather than a transition.
    e.push_back("uav-barrier finished");
    e.push_back("dispatch tapeloom_dx_pr_store " + groups + " u2=finished[s16x" + n + "] u3=" + out + "[raw 4x" +
                std::to_string(outBytes / 4) + "]");
    e.insert(e.end(), {t(in, R, C), t(out, U, C), t("finished", U, C)});
  }
  // Every resource the frame touched ends in COMMON, whatever the mode.
  e.insert(e.end(), {t("rgba", R, C), t("stage0", R, C), t("stage1", R, C), t("lut", R, C)});
  return e;
}

class DX12RendererTest : public ::testing::Test {
 protected:
  void TearDown() override {
    renderer_.reset();
    host_.reset();
    scope_.reset();
    DestroyPipelineCache();
    EXPECT_EQ(0, d3d::LiveObjects());
  }

  // A renderer on a host of the first adapter.
  DX12Renderer* Make(D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT) {
    // VHSPrCreateDX12 can return null (see the init tests), and renderer_ then holds null too.
    host_.reset(new DX12Host(type));
    std::unique_ptr<VHSPrRenderer> made = VHSPrCreateDX12(host_->Record());
    renderer_.reset(static_cast<DX12Renderer*>(made.release()));
    return renderer_.get();
  }

  // Two default adapters, so tests can make a device of the second one as a foreign device. The
  // unique_ptr lets the failure test rebuild the scope for each row.
  std::unique_ptr<D3D12StandInScope> scope_{new D3D12StandInScope({d3d::AdapterConfig(), d3d::AdapterConfig()})};
  ScopedWin32Knobs win32_;
  std::unique_ptr<DX12Host> host_;
  std::unique_ptr<DX12Renderer> renderer_;
};

TEST_F(DX12RendererTest, BarrierSequenceOfEveryMode) {
  // All eight combinations of staging, table state, and signal passes, each on a fresh renderer.
  for (int staging = 0; staging < 2; staging++) {
    for (int uploaded = 0; uploaded < 2; uploaded++) {
      for (int signal = 0; signal < 2; signal++) {
        SCOPED_TRACE(std::string(staging ? "staging" : "normal") + (uploaded ? ", table uploaded" : ", first frame") +
                     (signal ? ", signal passes" : ", finish only"));
        DX12Renderer* r = Make();
        ASSERT_NE(nullptr, r);
        const int w = 20, h = 18;
        DX12Host::Frame normal = host_->MakeFrame(w, h, 16);
        std::vector<float> packed(static_cast<size_t>(w) * h * 4, 0.5f);
        TapeloomComRef<ID3D12Resource> stagingIn = host_->d.Upload(packed.data(), packed.size() * 4, "staging-in");
        TapeloomComRef<ID3D12Resource> stagingOut =
            host_->d.Buffer(packed.size() * 4, D3D12_HEAP_TYPE_READBACK, "staging-out");
        VHSPrFrame frame = normal.frame;
        // In staging mode each row is w * 16 bytes of packed floats, 320 bytes for 20 pixels, in
        // both buffers.
        if (staging) frame = VHSPrFrame{stagingIn.Get(), stagingOut.Get(), w, h, w * 16, w * 16, 0};
        const TapeloomUniforms u = Look(signal != 0, w, h);
        // A first frame uploads the table; clearing the logs afterwards keeps only the second
        // frame for comparison.
        if (uploaded) {
          std::lock_guard<std::mutex> lock(r->mutex());
          ASSERT_TRUE(r->Run(u, frame, staging != 0));
        }
        d3d::ClearLogs();
        {
          std::lock_guard<std::mutex> lock(r->mutex());
          ASSERT_TRUE(r->Run(u, frame, staging != 0));
        }
        // The byte counts are the frame's row bytes times its 18 rows.
        EXPECT_EQ(Expected(staging != 0, uploaded != 0, signal != 0, w, h, frame.inputRowBytes * uint64_t{18},
                           frame.outputRowBytes * uint64_t{18}),
                  Recorded());
        EXPECT_TRUE(d3d::ValidationLog().empty());
        // The host's normal output is back in COMMON after the frame.
        EXPECT_EQ(D3D12_RESOURCE_STATE_COMMON, d3d::CurrentState(normal.output.Get()));
        renderer_.reset();
      }
    }
  }
}

// Refused frames must record no command at all. No refusal may leave the renderer unhealthy.
TEST_F(DX12RendererTest, Refusals) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  const int w = 8, h = 4;
  const TapeloomUniforms u = Look(true, w, h);
  DX12Host::Frame good = host_->MakeFrame(w, h);
  TapeloomComRef<ID3D12Resource> readback = host_->d.Buffer(w * h * 16, D3D12_HEAP_TYPE_READBACK, "readback");
  TapeloomComRef<ID3D12Resource> upload = host_->d.Upload(good.inputBytes.data(), good.inputBytes.size(), "upload-in");
  // 4 bytes shorter than the 8 x 4 frame's 512 bytes of four floats per pixel.
  TapeloomComRef<ID3D12Resource> shortBuffer = host_->Filled(std::vector<uint8_t>(w * h * 16 - 4), "short");
  // A buffer of the second adapter's device.
  TapeloomComRef<IDXGIFactory1> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())));
  TapeloomComRef<IDXGIAdapter1> second;
  ASSERT_EQ(S_OK, factory->EnumAdapters1(1, second.Put()));
  TapeloomComRef<ID3D12Device> otherDevice;
  ASSERT_EQ(S_OK, D3D12CreateDevice(second.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(otherDevice.Put())));
  TapeloomComRef<ID3D12Resource> foreign = CreateCommittedBuffer(otherDevice.Get(), w * h * 16, D3D12_HEAP_TYPE_DEFAULT);

  auto with = [&](void* in, void* out) {
    VHSPrFrame f = good.frame;
    f.input = in;
    f.output = out;
    return f;
  };
  const struct {
    const char* what;
    VHSPrFrame frame;
    bool staging;
    bool renders;
  } rows[] = {
      {"output without unordered access, normal mode", with(good.input.Get(), readback.Get()), false, false},
      {"output without unordered access, staging mode", with(upload.Get(), readback.Get()), true, true},
      {"input equal to output", with(good.input.Get(), good.input.Get()), false, false},
      {"input shorter than its rows", with(shortBuffer.Get(), good.output.Get()), false, false},
      {"output shorter than its rows", with(good.input.Get(), shortBuffer.Get()), false, false},
      {"input of another adapter's device", with(foreign.Get(), good.output.Get()), false, false},
      {"output of another adapter's device", with(good.input.Get(), foreign.Get()), false, false},
      {"a frame the frame rule refuses", with(nullptr, good.output.Get()), false, false},
      {"a good frame", good.frame, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    d3d::ClearLogs();
    bool rendered;
    {
      std::lock_guard<std::mutex> lock(r->mutex());
      rendered = r->Run(u, row.frame, row.staging);
    }
    EXPECT_EQ(row.renders, rendered);
    if (!row.renders) {
      EXPECT_TRUE(d3d::CommandLog().empty());
    }
    EXPECT_TRUE(d3d::ValidationLog().empty());
    EXPECT_TRUE(r->healthy());
  }
}

TEST_F(DX12RendererTest, InitRefusesQueuesItCannotUse) {
  // A copy queue.
  EXPECT_EQ(nullptr, Make(D3D12_COMMAND_LIST_TYPE_COPY));
  // A compute queue is fine.
  EXPECT_NE(nullptr, Make(D3D12_COMMAND_LIST_TYPE_COMPUTE));
  renderer_.reset();
  // A queue of another device.
  Make();
  renderer_.reset();
  TapeloomComRef<IDXGIFactory1> factory;
  ASSERT_EQ(S_OK, CreateDXGIFactory1(IID_PPV_ARGS(factory.Put())));
  TapeloomComRef<IDXGIAdapter1> second;
  ASSERT_EQ(S_OK, factory->EnumAdapters1(1, second.Put()));
  TapeloomComRef<ID3D12Device> other;
  ASSERT_EQ(S_OK, D3D12CreateDevice(second.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(other.Put())));
  TapeloomComRef<ID3D12CommandQueue> otherQueue;
  D3D12_COMMAND_QUEUE_DESC desc = {};
  ASSERT_EQ(S_OK, other->CreateCommandQueue(&desc, IID_PPV_ARGS(otherQueue.Put())));
  // A queue of the second adapter's device is refused, as is a null allocDevice. Nothing the host
  // counts as live may remain afterwards.
  VHSPrDevice device = host_->Record();
  device.queue = otherQueue.Get();
  EXPECT_EQ(nullptr, VHSPrCreateDX12(device));
  device = host_->Record();
  device.allocDevice = nullptr;
  EXPECT_EQ(nullptr, VHSPrCreateDX12(device));
  EXPECT_EQ(0, host_->live);
}

// A 17 x 1 frame: 2 x 1 groups, and the threads past the frame write nothing, so the bytes
// after each row's pixels keep what they held. Effect amount 0: the frame comes back as it went.
TEST_F(DX12RendererTest, SeventeenByOneLeavesThePaddingAlone) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  for (int half = 0; half < 2; half++) {
    SCOPED_TRACE(half ? "halves" : "floats");
    DX12Host::Frame f = host_->MakeFrame(17, 1, 48, half != 0);
    TapeloomUniforms u = Look(true, 17, 1);
    u.all_effects = 0.0f;
    d3d::ClearLogs();
    ASSERT_TRUE(r->Render(u, f.frame));
    bool twoByOne = false;
    // 17 pixels across round up to two 16-wide groups.
    for (const std::string& line : d3d::CommandLog()) twoByOne = twoByOne || line.rfind("dispatch tapeloom_dx_pr_store 2x1x1", 0) == 0;
    EXPECT_TRUE(twoByOne);
    const std::vector<uint8_t> out = host_->Contents(f.output.Get());
    // Pixel bytes in the single row: 17 x 8 = 136 for halves, 17 x 16 = 272 for floats. Every byte
    // after them must still hold the fill 0xA5.
    const size_t pixels = 17u * (half ? 8u : 16u);
    EXPECT_EQ(0, std::memcmp(out.data(), f.inputBytes.data(), pixels));
    for (size_t i = pixels; i < out.size(); i++) ASSERT_EQ(0xA5, out[i]) << i;
  }
}

// The finish shader passes the source through only when the amount is at or below 0.001,
// so a NaN amount is finished from stage 1: encode and decode must have written it.
// A pass-through frame and a Cinematic one without raw views are both the finish alone
// here: the finish copies the source or reads it.
TEST_F(DX12RendererTest, SignalPassesFollowTheLook) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  DX12Host::Frame f = host_->MakeFrame(8, 8);
  for (const PassLook& c : kPassLooks) {
    SCOPED_TRACE(c.what);
    TapeloomUniforms u = Look(true, 8, 8);
    c.ApplyTo(&u);
    d3d::ClearLogs();
    ASSERT_TRUE(r->Render(u, f.frame));
    int signalPasses = 0;
    for (const std::string& line : d3d::CommandLog()) {
      signalPasses += line.rfind("dispatch tapeloom_dx_encode", 0) == 0 || line.rfind("dispatch tapeloom_dx_decode", 0) == 0;
    }
    // Two signal dispatches for a look whose passes are kSignal, none otherwise.
    EXPECT_EQ(c.passes == FramePasses::kSignal ? 2 : 0, signalPasses);
  }
}

bool CopiedTheTable() {
  for (const std::string& line : d3d::CommandLog()) {
    if (line == "copy upload+1024 -> lut+0 (1293732 bytes)") return true;
  }
  return false;
}

TEST_F(DX12RendererTest, GradeTableCopiedUntilAFrameCompletes) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  DX12Host::Frame f = host_->MakeFrame(8, 8);
  const TapeloomUniforms u = Look(true, 8, 8);
  // A first frame that fails before completion (the upload block can't be mapped).
  d3d::FailCall(d3d::Call::Map);
  EXPECT_FALSE(r->Render(u, f.frame));
  EXPECT_TRUE(r->healthy());
  for (bool copies : {true, false, false}) {
    d3d::ClearLogs();
    ASSERT_TRUE(r->Render(u, f.frame));
    EXPECT_EQ(copies, CopiedTheTable());
  }
}

struct FailureRow {
  const char* what;
  void (*inject)(DX12Host*, ID3D12Device*);
  // True when the failure leaves the renderer unhealthy.
  bool unhealthy;  // cleared for good: later frames refused at once
};

TEST_F(DX12RendererTest, FrameFailures) {
  const FailureRow rows[] = {
      {"a frame block can't be resized", [](DX12Host* h, ID3D12Device*) { h->failDeviceAllocation = 3; }, false},
      {"the upload block can't be mapped", [](DX12Host*, ID3D12Device*) { d3d::FailCall(d3d::Call::Map); }, false},
      {"the device is removed before the frame",
       [](DX12Host*, ID3D12Device* d) { d3d::RemoveDevice(d, d3d::Removal::kNow); }, false},
      {"allocator reset", [](DX12Host*, ID3D12Device*) { d3d::FailCall(d3d::Call::ResetAllocator); }, true},
      {"list reset", [](DX12Host*, ID3D12Device*) { d3d::FailCall(d3d::Call::ResetList); }, true},
      {"list close", [](DX12Host*, ID3D12Device*) { d3d::FailCall(d3d::Call::CloseList); }, true},
      {"queue signal", [](DX12Host*, ID3D12Device*) { d3d::FailCall(d3d::Call::Signal); }, true},
      {"removed during the submission",
       [](DX12Host*, ID3D12Device* d) { d3d::RemoveDevice(d, d3d::Removal::kDuringNextSubmission); }, true},
      {"removed right after the fence",
       [](DX12Host*, ID3D12Device* d) { d3d::RemoveDevice(d, d3d::Removal::kAfterFenceReached); }, true},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    scope_.reset();
    scope_.reset(new D3D12StandInScope({d3d::AdapterConfig(), d3d::AdapterConfig()}));
    DX12Renderer* r = Make();
    ASSERT_NE(nullptr, r);
    DX12Host::Frame f = host_->MakeFrame(8, 8);
    const TapeloomUniforms u = Look(true, 8, 8);
    // Removal rows expect the next frame to fail even where health survives. For "removed before
    // the frame", unhealthy is false but the next render is still refused.
    const bool removed = std::string(row.what).find("removed") != std::string::npos;
    row.inject(host_.get(), host_->d.device());
    EXPECT_FALSE(r->Render(u, f.frame));
    EXPECT_EQ(!row.unhealthy, r->healthy());
    EXPECT_TRUE(d3d::ValidationLog().empty());
    // What the next frame does: renders again, or is refused at once without any GPU work.
    d3d::ClearLogs();
    // Taken before the next frame, so a refused frame is shown to ask the host for no memory.
    const int allocations = host_->deviceAllocations;
    const bool next = r->Render(u, f.frame);
    EXPECT_EQ(!row.unhealthy && !removed, next);
    if (!next) {
      EXPECT_TRUE(d3d::CommandLog().empty());
      EXPECT_EQ(allocations, host_->deviceAllocations);
    }
    renderer_.reset();
    host_.reset();
  }
}

TEST_F(DX12RendererTest, InitFailuresLeaveNothing) {
  const struct {
    const char* what;
    d3d::Call call;
  } rows[] = {
      {"allocator", d3d::Call::CreateCommandAllocator}, {"list", d3d::Call::CreateCommandList},
      {"list close", d3d::Call::CloseList},             {"fence", d3d::Call::CreateFence},
      {"pipelines", d3d::Call::CreateRootSignature},    {"descriptor heap", d3d::Call::CreateDescriptorHeap},
  };
  // Each creation step the renderer needs fails in turn, and each failure must make creation
  // return null.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    host_.reset(new DX12Host());
    d3d::FailCall(row.call);
    EXPECT_EQ(nullptr, VHSPrCreateDX12(host_->Record()));
  }
  // The event creation and host allocation failures come last. After them, neither host objects
  // nor events may remain live.
  host_.reset(new DX12Host());
  win32_standin::Knobs noEvent;
  noEvent.eventCreationFails.nth = 1;
  win32_standin::SetKnobs(noEvent);
  EXPECT_EQ(nullptr, VHSPrCreateDX12(host_->Record()));
  win32_standin::Reset();
  host_->failHostAllocation = true;
  EXPECT_EQ(nullptr, VHSPrCreateDX12(host_->Record()));
  EXPECT_EQ(0, host_->live);
  EXPECT_EQ(0, win32_standin::LiveEvents());
}

// Renders on a thread of its own while the test holds the queue's worker.
class HeldFrame {
 public:
  // result_ is -1 while the frame runs, then 1 or 0 for Render's result.
  HeldFrame(DX12Renderer* r, const TapeloomUniforms& u, const VHSPrFrame& f)
      : thread_([=] { result_ = r->Render(u, f) ? 1 : 0; }) {}
  // Joins here when Finish was not called, so a failed assertion cannot leave the thread running.
  ~HeldFrame() {
    if (thread_.joinable()) thread_.join();
  }
  // Until `ready` holds or the frame has ended (a frame that ends early fails the test
  // through its result instead of hanging it).
  void WaitUntil(bool (*ready)()) const {
    // ::WaitUntil is the free helper, not this member.
    EXPECT_TRUE(::WaitUntil([&] { return ready() || result_.load() >= 0; }))
        << "the held frame neither got there nor ended";
  }
  int Finish() {
    thread_.join();
    return result_;
  }

 private:
  // Declared before thread_, so it is already -1 when the thread starts writing it.
  std::atomic<int> result_{-1};
  std::thread thread_;
};

TEST_F(DX12RendererTest, WaitLoop) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  DX12Host::Frame f = host_->MakeFrame(8, 8);
  const TapeloomUniforms u = Look(true, 8, 8);
  const struct {
    const char* what;
    bool eventRequestFails;
    bool waitFails;
    bool sleeps;
  } rows[] = {
      {"turns that time out", false, false, false},
      {"SetEventOnCompletion fails", true, false, true},
      {"the wait fails", false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    win32_standin::Knobs knobs;
    if (row.waitFails) {
      knobs.waitFails.nth = 1;
    } else {
      // Every wait times out at once, so the loop keeps turning without sleeping.
      knobs.waitTimesOut = {1, 0};  // every turn times out at once
    }
    win32_standin::SetKnobs(knobs);
    if (row.eventRequestFails) d3d::FailCall(d3d::Call::SetEventOnCompletion);
    const uint64_t reads = d3d::CompletedValueReads();
    // The predicates are plain function pointers that cannot capture, so the starting count goes
    // through a static.
    static uint64_t s_reads;
    s_reads = reads;
    // Held workers keep the GPU from reaching the fence, so the renderer keeps polling the
    // completed value. Four more reads prove several turns of the loop.
    d3d::HoldWorkers();
    HeldFrame frame(r, u, f.frame);
    // Several rounds of the loop while the GPU can't finish.
    frame.WaitUntil([] { return d3d::CompletedValueReads() >= s_reads + 4; });
    if (row.sleeps) frame.WaitUntil([] { return win32_standin::Sleeps() >= 2; });
    d3d::ReleaseWorkers();
    EXPECT_EQ(1, frame.Finish());
    // Only the rows whose event request or wait fails fall back to sleeping.
    EXPECT_EQ(row.sleeps, win32_standin::Sleeps() > 0);
    EXPECT_TRUE(r->healthy());
    win32_standin::Reset();
  }
}

TEST_F(DX12RendererTest, RemovalDuringTheWait) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  DX12Host::Frame f = host_->MakeFrame(8, 8);
  const TapeloomUniforms u = Look(true, 8, 8);
  win32_standin::Knobs knobs;
  knobs.waitTimesOut = {1, 0};
  win32_standin::SetKnobs(knobs);
  static uint64_t s_reads;
  s_reads = d3d::CompletedValueReads();
  d3d::HoldWorkers();
  HeldFrame frame(r, u, f.frame);
  // After two polls the device is removed while the workers are still held. The frame ends with 0
  // before the workers are released, so the loop itself noticed the removal.
  frame.WaitUntil([] { return d3d::CompletedValueReads() >= s_reads + 2; });
  d3d::RemoveDevice(host_->d.device(), d3d::Removal::kNow);
  EXPECT_EQ(0, frame.Finish());
  d3d::ReleaseWorkers();
  EXPECT_FALSE(r->healthy());
  d3d::ClearLogs();
  EXPECT_FALSE(r->Render(u, f.frame));
  EXPECT_TRUE(d3d::CommandLog().empty());
}

// A frame whose signal fails leaves its list submitted with no fence value to show its
// end. Neither the host freeing that frame's buffers nor the renderer's destruction may free
// what the list still reads: the destruction waits for a later value on the same queue.
TEST_F(DX12RendererTest, AListWhoseSignalFailedRunsOnWhatItUses) {
  DX12Renderer* r = Make();
  ASSERT_NE(nullptr, r);
  DX12Host::Frame f = host_->MakeFrame(8, 8);
  const TapeloomUniforms u = Look(true, 8, 8);
  // With the workers held, the submitted list cannot run before the failed signal. The host then
  // drops the frame's buffers while the list still uses them.
  d3d::HoldWorkers();
  d3d::FailCall(d3d::Call::Signal);
  EXPECT_FALSE(r->Render(u, f.frame));
  f.input.Reset();
  f.output.Reset();
  d3d::ClearLogs();
  std::atomic<bool> setDown{false};
  // Destruction runs on its own thread because it must wait on the held queue.
  std::thread destroy([&] {
    renderer_.reset();
    setDown = true;
  });
  // Destruction has either ended (freeing under the list) or made its later signal.
  EXPECT_TRUE(WaitUntil([&] { return setDown || d3d::CallCount(d3d::Call::Signal) >= 2; }))
      << "the renderer's destruction neither ended nor made its later signal";
  d3d::ReleaseWorkers();
  destroy.join();
  // The GPU finished, no validation error was raised, and the store dispatch ran, so the list read
  // live buffers to its end. The device was not removed, and nothing the host counts is left.
  ASSERT_TRUE(D3D12QueuesIdle()) << "the queues never finished the frame's list";
  const std::vector<std::string> log = d3d::ValidationLog();
  EXPECT_TRUE(log.empty()) << log.front();
  bool finished = false;
  for (const std::string& line : d3d::CommandLog()) finished = finished || line.rfind("dispatch tapeloom_dx_pr_store", 0) == 0;
  EXPECT_TRUE(finished);
  EXPECT_EQ(S_OK, host_->d.device()->GetDeviceRemovedReason());
  EXPECT_EQ(0, host_->live);
}

}  // namespace
