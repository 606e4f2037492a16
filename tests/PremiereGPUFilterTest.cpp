// The editing host's GPU filter through the test host's side of the interface, with
// renderers of the test's own behind it, so that every step of the filter runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "PremiereGPUHost.h"
#include "TapeloomAEGPU.h"
#include "TapeloomPrGPU.h"
#include "support/CapturedLog.h"
#include "support/FakeRenderer.h"
#include "support/HostMemoryGPUDevice.h"
#include "support/PremiereFrames.h"
#include "support/StandardLook.h"
#ifndef TAPELOOM_TARGET_WINDOWS
#include "OSLog.h"
#endif

#ifndef TAPELOOM_TARGET_WINDOWS
// Defines the renderer factory that the filter calls, and steers it through g_fake. It throws when
// create_throws is set, returns null for frameworks other than 1 and 2, and otherwise builds a
// FakeRenderer that keeps the device record it was handed. The "renderer set-up throws" case logs
// framework=1 for the OpenCL device, so that device reaches this factory as framework 1.
std::unique_ptr<VHSPrRenderer> CreateRenderer(int framework, const VHSPrDevice& device) {
  // Throws before any FakeRenderer is built, so g_fake.created stays 0, which the throwing init
  // case expects.
  if (g_fake.create_throws) throw std::runtime_error("no context");
  if (framework != 1 && framework != 2) return nullptr;
  return std::unique_ptr<VHSPrRenderer>(new FakeRenderer(device));
}
#endif

namespace {

// The code the filter returns whenever it declines. Because prSuiteError is signed, this value is
// negative.
constexpr prSuiteError kRefused = static_cast<prSuiteError>(0x80000001u);
// Expected when the renderer throws during a render. It is marked maybe-unused because on Windows
// builds the tests that use it are compiled out.
[[maybe_unused]] constexpr prSuiteError kException = static_cast<prSuiteError>(0x80000000u);
// Clip and sequence times are built from this: 1.5 s is kTicks * 3 / 2, which the filter turns
// into uniforms.time 1.5 and "t=1.500s" in the perf line.
[[maybe_unused]] constexpr PrTime kTicks = 254016000000;  // the host's ticks in a second

// Device numbers of the test host, in the editing host's numbering.
enum : csSDK_uint32 { kOpenCL = 0, kMetal = 1, kCUDA = 2, kDirectX = 3, kBelowMinimum = 4 };

// Copies the default ParamArray's definitions into a vector, which the test host serves as the
// effect's parameter store.
std::vector<PF_ParamDef> StandardStore() {
  ParamArray params;
  return std::vector<PF_ParamDef>(params.defs.begin(), params.defs.end());
}

// Fixture with one test host holding five devices. Each test starts from fresh g_fake state and an
// empty captured log, and ExpectNothingHeld checks that every acquired resource came back.
class PremiereFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets the renderer bookkeeping first, so that counts from an earlier test never reach this
    // one.
    g_fake = FakeRenderers();
#ifndef TAPELOOM_TARGET_WINDOWS
    // The sink is installed before Startup, so any line logged while the host starts is captured
    // too.
    TapeloomStandInSetLogSink(&CapturedLog::Sink, &log_);
#endif
    // The order of these calls sets the device indices used by the enum: OpenCL 0, Metal 1, CUDA 2
    // and DirectX 3.
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_OPENCL));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_METAL));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_CUDA));
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_DIRECTX));
    // The device added with false becomes index 4, kBelowMinimum. Creating an instance on it is
    // refused without any log line.
    host_.AddDevice(HostMemoryGPUDevice::Make(PF_GPU_Framework_OPENCL), false);
    host_.SetParams(StandardStore());
    // An ASSERT inside SetUp stops the test at once if the host cannot start.
    ASSERT_EQ(suiteError_NoError, host_.Startup());
  }
  // Detaches the sink so nothing is written into log_ once it is gone. Because log_ is declared
  // after host_, it is destroyed first.
  void TearDown() override {
#ifndef TAPELOOM_TARGET_WINDOWS
    TapeloomStandInSetLogSink(nullptr, nullptr);
#endif
  }

  // Every instance gone: each suite released as often as acquired, memory given back,
  // no suite called after its release, every renderer destroyed.
  void ExpectNothingHeld() {
    EXPECT_TRUE(host_.counts().Balanced());
    EXPECT_EQ(0, host_.memory_outstanding());
    EXPECT_EQ(0, host_.devices().bad_frees());
    EXPECT_EQ(0, host_.calls_without_suite());
    // Holds whether no renderer was made or several were.
    EXPECT_EQ(g_fake.created, g_fake.destroyed);
  }

  // Swaps the lines out under the log's mutex, leaving the log empty. Each call therefore returns
  // only the lines written since the previous call, and a bare call discards setup output.
  std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(log_.mutex);
    std::vector<std::string> lines;
    lines.swap(log_.lines);
    return lines;
  }

  // The host drives the filter only through the entry point it is given here.
  PremiereGPUHost host_{&xGPUFilterEntry};
  CapturedLog log_;
};

// Runs the entry with 1 as the third argument (startup) and filter indices 0, 1 and -3. The table
// is filled in every case, but only index 0 is refused-free and gets the info record. The index
// comes back unchanged for 0 and 1, while -3 comes back as -2.
TEST(PremiereEntry, StartupFillsTheTableForEveryIndexAndAcceptsOnlyFilterZero) {
  struct Case {
    csSDK_int32 index;
    prSuiteError expected;
    csSDK_int32 index_after;
  };
  const Case cases[] = {{0, suiteError_NoError, 0}, {1, kRefused, 1}, {-3, suiteError_NoError, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // The record sits in a larger block so that a write beyond it shows.
    unsigned char block[sizeof(PrGPUFilterInfo) + 32];
    // Fills the block with 0xA5 so that any byte the entry leaves untouched can be recognised.
    std::memset(block, 0xA5, sizeof block);
    auto* info = reinterpret_cast<PrGPUFilterInfo*>(block);
    // The table is value-initialised, so a null pointer shows that an entry was never filled.
    PrGPUFilter table{};
    csSDK_int32 index = c.index;
    EXPECT_EQ(c.expected, xGPUFilterEntry(1, &index, 1, nullptr, &table, info));
    EXPECT_EQ(c.index_after, index);
    EXPECT_NE(nullptr, table.CreateInstance);
    EXPECT_NE(nullptr, table.DisposeInstance);
    EXPECT_NE(nullptr, table.GetFrameDependencies);
    EXPECT_NE(nullptr, table.Precompute);
    EXPECT_NE(nullptr, table.Render);
    // When the index is accepted, the record gets interface version 2 and null names. When it is
    // refused, the record keeps its 0xA5 bytes.
    if (c.expected == suiteError_NoError) {
      EXPECT_EQ(2u, info->outInterfaceVersion);
      EXPECT_EQ(nullptr, info->outMatchName);
      EXPECT_EQ(nullptr, info->outDisplayName);
    } else {
      EXPECT_EQ(0xA5A5A5A5u, info->outInterfaceVersion);
    }
    // Every byte past sizeof(PrGPUFilterInfo) must still hold 0xA5, which proves the entry wrote
    // nothing beyond the record.
    for (size_t k = sizeof(PrGPUFilterInfo); k < sizeof block; ++k) EXPECT_EQ(0xA5, block[k]) << k;
    // Both callbacks answer NotImplemented when called with all-null arguments.
    EXPECT_EQ(suiteError_NotImplemented, table.GetFrameDependencies(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(suiteError_NotImplemented, table.Precompute(nullptr, nullptr, 0, nullptr));
  }
}

// A third argument of 0 is shutdown. It returns no error and leaves the index, the table and the
// info record with their 0x5A fill.
TEST(PremiereEntry, ShutdownTouchesNothing) {
  PrGPUFilter table;
  std::memset(&table, 0x5A, sizeof table);
  PrGPUFilterInfo info;
  std::memset(&info, 0x5A, sizeof info);
  csSDK_int32 index = 4;
  EXPECT_EQ(suiteError_NoError, xGPUFilterEntry(1, &index, 0, nullptr, &table, &info));
  EXPECT_EQ(4, index);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(&table);
  for (size_t k = 0; k < sizeof table; ++k) EXPECT_EQ(0x5A, t[k]);
  EXPECT_EQ(0x5A5A5A5Au, info.outInterfaceVersion);
}

#ifndef TAPELOOM_TARGET_WINDOWS

// ---- Initialize ----

struct InitCase {
  const char* what;
  csSDK_uint32 device;
  // Adjusts the host's faults before the instance is created. NoFault leaves them at their
  // defaults.
  void (*inject)(PremiereGPUFaults*);
  prSuiteError expected;
  const char* line;  // the one log line, or null for none
  int renderers;     // renderers made (and destroyed with the object)
};

void NoFault(PremiereGPUFaults*) {}

// Each case creates an instance that must come back null, with the case's code, log line and
// renderer count. The suites the instance acquired must balance, and nothing may stay held.
TEST_F(PremiereFilter, InitializeDeclinesAndLeavesNothingHeld) {
  // The renderer counts show the order of initialisation. Missing or null device, PPix and video
  // segment suites and a failing device-info call all decline before any renderer exists.
  // Time-suite and tick faults decline after one renderer was made, and that renderer must then be
  // destroyed. CUDA and DirectX are declined with a log line before any renderer is made.
  const InitCase cases[] = {
      {"below minimum", kBelowMinimum, NoFault, kRefused, nullptr, 0},
      {"CUDA", kCUDA, NoFault, kRefused, "Tapeloom: Premiere GPU init declined: framework=0 device=2", 0},
      {"DirectX", kDirectX, NoFault, kRefused,
       "Tapeloom: Premiere GPU init declined: framework=3 device=3", 0},
      {"no GPU device suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->missing_suites.insert(kPrSDKGPUDeviceSuite); }, kRefused,
       nullptr, 0},
      {"null GPU device suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->null_suites.insert(kPrSDKGPUDeviceSuite); }, kRefused,
       nullptr, 0},
      {"no PPix suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->missing_suites.insert(kPrSDKPPixSuite); }, kRefused, nullptr,
       0},
      {"no video segment suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->missing_suites.insert(kPrSDKVideoSegmentSuite); }, kRefused,
       nullptr, 0},
      {"null video segment suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->null_suites.insert(kPrSDKVideoSegmentSuite); }, kRefused,
       nullptr, 0},
      {"null PPix suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->null_suites.insert(kPrSDKPPixSuite); }, kRefused, nullptr,
       0},
      {"device info fails", kOpenCL,
       [](PremiereGPUFaults* f) { f->device_info_error = static_cast<prSuiteError>(0x80000003u); },
       kRefused, nullptr, 0},
      {"no time suite", kOpenCL,
       [](PremiereGPUFaults* f) { f->missing_suites.insert(kPrSDKTimeSuite); }, kRefused, nullptr,
       1},
      {"null time suite", kMetal,
       [](PremiereGPUFaults* f) { f->null_suites.insert(kPrSDKTimeSuite); }, kRefused, nullptr, 1},
      {"ticks fail", kOpenCL,
       [](PremiereGPUFaults* f) { f->ticks_error = static_cast<prSuiteError>(0x80000002u); },
       kRefused, nullptr, 1},
      {"ticks 0", kOpenCL, [](PremiereGPUFaults* f) { f->ticks_per_second = 0; }, kRefused,
       nullptr, 1},
      {"ticks negative", kOpenCL, [](PremiereGPUFaults* f) { f->ticks_per_second = -5; }, kRefused,
       nullptr, 1},
      {"renderer set-up throws", kOpenCL, NoFault, kRefused,
       "Tapeloom: Premiere GPU init declined: framework=1 device=0", 0},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case resets the renderer state and faults so that earlier cases leave no trace.
    g_fake = FakeRenderers();
    // Only the case with this exact name makes the factory throw.
    g_fake.create_throws = std::string(c.what) == "renderer set-up throws";
    host_.faults() = PremiereGPUFaults();
    c.inject(&host_.faults());
    // Discards lines from earlier cases so that only this creation's lines are compared.
    TakeLines();
    prSuiteError result = 0;
    EXPECT_EQ(nullptr, host_.CreateInstance(c.device, &result));
    EXPECT_EQ(c.expected, result);
    const std::vector<std::string> lines = TakeLines();
    if (c.line == nullptr) {
      // The streamed message is evaluated only when the expectation fails, which is when lines is
      // non-empty, so front() is valid there.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(c.line, lines[0]);
    }
    EXPECT_EQ(c.renderers, g_fake.created);
    // Looks up the suite counts of the instance just attempted, even though it returned null.
    // Every suite it acquired must have been released.
    const SuiteCounts& counts = host_.counts_of(host_.instances_created() - 1);
    EXPECT_TRUE(counts.Balanced());
    ExpectNothingHeld();
  }
}

TEST_F(PremiereFilter, InstanceHoldsItsSuitesUntilDisposal) {
  // A suite the filter never calls may be missing.
  host_.faults().missing_suites.insert(kPrSDKPPix2Suite);
  prSuiteError result = -1;
  // The PPix2 suite is missing, yet creation succeeds and the filter keeps a null pointer for it.
  PrGPUFilterInstance* instance = host_.CreateInstance(kMetal, &result);
  ASSERT_NE(nullptr, instance);
  EXPECT_EQ(suiteError_NoError, result);
  EXPECT_EQ(1, instance->outIsRealtime);
  auto* filter = static_cast<TapeloomPremiereGPU*>(instance->ioPrivatePluginData);
  EXPECT_EQ(nullptr, filter->ppix2Suite);
  EXPECT_EQ(kTicks, filter->ticksPerSecond);
  EXPECT_EQ(kMetal, filter->deviceIndex);
  // Node 7 and timeline 11 are the values the test host supplies. The filter stores them for its
  // parameter reads.
  EXPECT_EQ(7, filter->nodeId);
  EXPECT_EQ(11, filter->timelineId);

  // The renderer was handed the device's handles and this instance's allocator.
  EXPECT_EQ(filter, g_fake.device.owner);
  EXPECT_EQ(host_.memory_outstanding(), 2);
  const SuiteCounts& counts = host_.counts_of(0);
  // While the instance lives, each of these seven suites is held exactly once.
  for (const char* name : {kPrSDKGPUDeviceSuite, kPrSDKGPUImageProcessingSuite,
                           kPrSDKMemoryManagerSuite, kPrSDKPPixSuite, kPrSDKTransitionSuite,
                           kPrSDKVideoSegmentSuite, kPrSDKTimeSuite}) {
    EXPECT_EQ(1, counts.Held(name)) << name;
  }
  EXPECT_EQ(0, counts.Held(kPrSDKPPix2Suite));

  EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance));
  // Disposal clears the private data pointer, so a later Render on this record is refused.
  EXPECT_EQ(nullptr, instance->ioPrivatePluginData);
  ExpectNothingHeld();
}

// The host's allocation result is set per case. Results 0 and 1 both count as success, and only
// the negative value leaves the callbacks returning null.
TEST_F(PremiereFilter, MemoryCallbacksFailOnlyOnANegativeResult) {
  prSuiteError result = -1;
  PrGPUFilterInstance* instance = host_.CreateInstance(kOpenCL, &result);
  ASSERT_NE(nullptr, instance);
  // A copy of the device record the renderer received, whose callbacks reach the instance's
  // allocator.
  const VHSPrDevice d = g_fake.device;
  struct Case {
    prSuiteError host_result;
    bool handed_out;
  };
  const Case cases[] = {{0, true}, {1, true}, {static_cast<prSuiteError>(0x80000005u), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_result);
    host_.faults().allocate_result = c.host_result;
    // The callbacks are invoked inside Within for this instance, with the case's allocation result
    // in force.
    host_.Within(instance, [&] {
      void* device_memory = d.allocDevice(d.owner, 16);
      void* host_memory = d.allocHost(d.owner, 16);
      EXPECT_EQ(c.handed_out, device_memory != nullptr);
      EXPECT_EQ(c.handed_out, host_memory != nullptr);
      // Blocks are freed only when they were handed out, which brings the outstanding count back
      // to the renderer's own two.
      if (device_memory != nullptr) d.freeDevice(d.owner, device_memory);
      if (host_memory != nullptr) d.freeHost(d.owner, host_memory);
    });
    EXPECT_EQ(2, host_.memory_outstanding());  // the renderer's own two blocks
  }
  // The allocation result is restored before disposal so that it does not affect it.
  host_.faults().allocate_result = 0;
  EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance));
  ExpectNothingHeld();
}

// ---- Render ----

PrGPUFilterRenderParams Params(csSDK_int32 quality = 4, float downsample = 1.0f) {
  // Starts from a zeroed record. The sequence time (7 s) differs from the clip time (1.5 s), so a
  // read at the wrong time shows in uniforms.time and in the parameter reads. Quality 4 with
  // downsample 1 gives the full-scale tap caps.
  PrGPUFilterRenderParams p{};
  p.inClipTime = kTicks * 3 / 2;    // 1.5 s into the clip
  p.inSequenceTime = kTicks * 7;    // 7 s into the sequence
  p.inRenderQuality = quality;
  p.inDownsampleFactorX = downsample;
  p.inDownsampleFactorY = downsample;
  return p;
}

// Formats an expected log line with two pointers and two integers. The buffers then print the same
// way the filter's %p does on this platform. snprintf truncates at 255 characters.
std::string Text(const char* format, const void* a, const void* b, int x, int y) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, x, y);
  return line;
}

// rfind from position 0 only tests the prefix, so the line's trailing timings do not matter.
bool IsPerfLine(const std::string& line) { return line.rfind("Tapeloom: perf ", 0) == 0; }

// Each test gets one OpenCL instance, whose creation lines are discarded. TearDown disposes it and
// checks that nothing is held before the base TearDown detaches the log.
class PremiereRender : public PremiereFilter {
 protected:
  void SetUp() override {
    PremiereFilter::SetUp();
    prSuiteError result = -1;
    instance_ = host_.CreateInstance(kOpenCL, &result);
    ASSERT_NE(nullptr, instance_);
    TakeLines();
  }
  void TearDown() override {
    EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance_));
    ExpectNothingHeld();
    PremiereFilter::TearDown();
  }
  PrGPUFilterInstance* instance_ = nullptr;
};

// A negative code that the failing frame queries return. Most query failures must pass it through
// unchanged.
constexpr prSuiteError kQueryError = static_cast<prSuiteError>(0x80000123u);

struct RenderCase {
  const char* what;
  // Mutates a default Frames of 64 x 36 pixels, with 32-bit float input and output on device 0.
  void (*change)(Frames*);
  prSuiteError expected;
  // A plain function pointer, so the expected-line builders must be captureless lambdas.
  std::string (*line)(const Frames&);  // the filter's own line; null: none
  int renders;
};

TEST_F(PremiereRender, RefusalsReturnTheirCodeAfterTheirLine) {
  const std::string query_failed =
      "Tapeloom: Premiere render: frame query failed err=" + std::to_string(kQueryError);
  // A captureless lambda cannot capture query_failed, so the text goes through this static
  // instead.
  static std::string s_query_failed;
  s_query_failed = query_failed;
  auto query = [](const Frames&) { return s_query_failed; };
  const RenderCase cases[] = {
      {"input format query", [](Frames* f) { f->in.format_error = kQueryError; }, kQueryError, query, 0},
      {"output format query", [](Frames* f) { f->out.format_error = kQueryError; }, kQueryError, query, 0},
      {"output bounds query", [](Frames* f) { f->out.bounds_error = kQueryError; }, kQueryError, query, 0},
      {"input row bytes query", [](Frames* f) { f->in.row_bytes_error = kQueryError; }, kQueryError, query, 0},
      {"output row bytes query", [](Frames* f) { f->out.row_bytes_error = kQueryError; }, kQueryError, query, 0},
      {"input buffer query", [](Frames* f) { f->in.data_error = kQueryError; }, kQueryError, query, 0},
      {"output buffer query", [](Frames* f) { f->out.data_error = kQueryError; }, kQueryError, query, 0},
      {"null input buffer", [](Frames* f) { f->in.data = nullptr; }, kRefused,
       [](const Frames& f) {
         // The null input prints as a null pointer next to the real output buffer. Both format
         // fields show the same default format code.
         return Text("Tapeloom: Premiere render: bad frames in=%p out=%p fmt %d/%d", nullptr,
                     f.out.data, 0x41444340, 0x41444340);
       }, 0},
      {"null output buffer", [](Frames* f) { f->out.data = nullptr; }, kRefused,
       [](const Frames& f) {
         return Text("Tapeloom: Premiere render: bad frames in=%p out=%p fmt %d/%d", f.in.data,
                     nullptr, 0x41444340, 0x41444340);
       }, 0},
      {"32f in, 16f out", [](Frames* f) { f->out.format = PrPixelFormat_GPU_BGRA_4444_16f; }, kRefused,
       [](const Frames& f) {
         // Only the output format differs, and mixed input and output formats are refused.
         return Text("Tapeloom: Premiere render: bad frames in=%p out=%p fmt %d/%d", f.in.data,
                     f.out.data, 0x41444340, 0x61444340);
       }, 0},
      {"8-bit frames", [](Frames* f) { f->in.format = f->out.format = 0x61726762; }, kRefused,
       [](const Frames&) {
         // The format code is logged in decimal: 0x61726762 is 1634887522.
         return std::string("Tapeloom: Premiere render: unsupported pixel format 1634887522");
       }, 0},
      {"right equal to left", [](Frames* f) { f->out.bounds.right = f->out.bounds.left; }, kRefused,
       [](const Frames&) { return std::string("Tapeloom: Premiere render: empty bounds 0x36"); }, 0},
      {"bottom above top", [](Frames* f) { f->out.bounds.top = 38; }, kRefused,
       [](const Frames&) { return std::string("Tapeloom: Premiere render: empty bounds 64x-2"); }, 0},
      {"input narrower", [](Frames* f) { f->in.bounds.right = 63; }, kRefused,
       [](const Frames&) {
         // Output bounds are 64 x 36. Right equal to left gives a width of 0 ("0x36"), and top 38
         // above bottom 36 gives a height of -2 ("64x-2"). An input width of 63 is refused against
         // the output's 64.
         return std::string("Tapeloom: Premiere render: input bounds 63x36 != output 64x36");
       }, 0},
      {"input bounds query", [](Frames* f) { f->in.bounds_error = kQueryError; }, kRefused,
       [](const Frames&) {
         // Unlike the output bounds query, a failed input bounds query is not returned as its
         // code. It reads as 0x0 bounds and is refused as a size mismatch, while an input with
         // another origin but the same size renders.
         return std::string("Tapeloom: Premiere render: input bounds 0x0 != output 64x36");
       }, 0},
      {"input at another origin", [](Frames* f) { f->in.bounds = prRect{-5, 20, 31, 84}; },
       suiteError_NoError, nullptr, 1},
      {"input on device 1", [](Frames* f) { f->in.device_index = 1; }, kRefused,
       [](const Frames&) {
         // known=1 means both indices were read. Any index other than the filter's device 0 is
         // refused.
         return std::string("Tapeloom: Premiere render: ppix device index known=1 in=1 out=0 filter=0");
       }, 0},
      {"output on device 3", [](Frames* f) { f->out.device_index = 3; }, kRefused,
       [](const Frames&) {
         return std::string("Tapeloom: Premiere render: ppix device index known=1 in=0 out=3 filter=0");
       }, 0},
      {"input device unknown", [](Frames* f) {
         // Once the input's index query fails, the output's index is never asked for, so its 3
         // causes no refusal.
         f->in.device_index_error = kQueryError;
         // The line reports known=0 with zeros, and the render still goes ahead once.
         f->out.device_index = 3;  // not asked once the input's query failed
       }, suiteError_NoError,
       [](const Frames&) {
         return std::string("Tapeloom: Premiere render: ppix device index known=0 in=0 out=0 filter=0");
       }, 1},
      {"output device unknown", [](Frames* f) { f->out.device_index_error = kQueryError; },
       suiteError_NoError,
       [](const Frames&) {
         // A failed output index query is treated the same way: it is logged, and rendering
         // continues.
         return std::string("Tapeloom: Premiere render: ppix device index known=0 in=0 out=0 filter=0");
       }, 1},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    Frames frames;
    c.change(&frames);
    // The render count is reset so each case counts only its own calls.
    g_fake.renders = 0;
    EXPECT_EQ(c.expected, host_.Render(instance_, Params(), &frames.in, &frames.out));
    EXPECT_EQ(c.renders, g_fake.renders);
    std::vector<std::string> lines;
    for (const std::string& line : TakeLines()) {
      // Perf lines are dropped so that only the filter's own refusal line is compared.
      if (!IsPerfLine(line)) lines.push_back(line);
    }
    if (c.line == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(c.line(frames), lines[0]);
    }
  }
}

// Each of the six malformed calls is refused without a render or a log line.
TEST_F(PremiereRender, MissingArgumentsAreRefusedSilently) {
  Frames frames;
  const PrGPUFilterRenderParams params = Params();
  // PPix handles here are pointers to the frames, so none is a null handle.
  PPixHand in = &frames.in;
  PPixHand none = nullptr;
  PPixHand out = &frames.out;
  struct Case {
    const char* what;
    const PrGPUFilterRenderParams* params;
    const PPixHand* inputs;
    csSDK_size_t count;
    PPixHand* output;
  };
  const Case cases[] = {
      {"no parameters", nullptr, &in, 1, &out}, {"no inputs", &params, nullptr, 1, &out},
      {"no frames", &params, &in, 0, &out},     {"null input", &params, &none, 1, &out},
      {"no output", &params, &in, 1, nullptr},  {"null output", &params, &in, 1, &none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kRefused, host_.RenderCall(instance_, c.params, c.inputs, c.count, c.output));
  }
  EXPECT_EQ(0, g_fake.renders);
  EXPECT_TRUE(TakeLines().empty());

  // An instance record whose creation never stored an object.
  PrGPUFilterInstance empty{};
  // Calls the filter's Render directly with a record whose private data is null. It must be
  // refused rather than used.
  EXPECT_EQ(kRefused, host_.filter().Render(&empty, &params, &in, 1, &out));
}

// When the renderer reports failure, the perf line comes first with ok=0, followed by the failure
// line with both row-byte counts. Only the perf prefix is compared because its totals vary.
TEST_F(PremiereRender, RendererFailureIsReportedThenLogged) {
  Frames frames;
  g_fake.result = false;
  EXPECT_EQ(kRefused, host_.Render(instance_, Params(), &frames.in, &frames.out));
  const std::vector<std::string> lines = TakeLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("Tapeloom: perf host=Premiere backend=OpenCL-Native 64x36 "
                              "fmt=1094992704 ok=0 t=1.500s total="))
      << lines[0];
  EXPECT_EQ("Tapeloom: Premiere render failed: OpenCL-Native 64x36 32f rowbytes 1040/1056",
            lines[1]);
}

// A throwing renderer yields the exception code after exactly one attempt. Neither the perf line
// nor the failure line is written.
TEST_F(PremiereRender, RendererExceptionGivesTheExceptionCodeAndNoReport) {
  Frames frames;
  g_fake.render_throws = true;
  EXPECT_EQ(kException, host_.Render(instance_, Params(), &frames.in, &frames.out));
  EXPECT_EQ(1, g_fake.renders);
  EXPECT_TRUE(TakeLines().empty());
}

// For each device and format, the frame handed to the renderer must carry the host's own buffer
// pointers, row bytes and size. isHalf is 1 only for 16-bit float frames.
TEST_F(PremiereFilter, FramesReachTheRendererAsTheHostHoldsThem) {
  struct Case {
    csSDK_uint32 device;
    PrPixelFormat format;
    const char* perf;
    int32_t half;
  };
  const Case cases[] = {
      {kOpenCL, PrPixelFormat_GPU_BGRA_4444_32f,
       "Tapeloom: perf host=Premiere backend=OpenCL-Native 64x36 fmt=1094992704 ok=1 t=1.500s", 0},
      {kOpenCL, PrPixelFormat_GPU_BGRA_4444_16f,
       "Tapeloom: perf host=Premiere backend=OpenCL-Native 64x36 fmt=1631863616 ok=1 t=1.500s", 1},
      {kMetal, PrPixelFormat_GPU_BGRA_4444_16f,
       "Tapeloom: perf host=Premiere backend=Metal-Native 64x36 fmt=1631863616 ok=1 t=1.500s", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perf);
    prSuiteError result = -1;
    PrGPUFilterInstance* instance = host_.CreateInstance(c.device, &result);
    ASSERT_NE(nullptr, instance);
    TakeLines();
    Frames frames(c.format);
    // The frames are moved onto the instance's device, because any other index is refused.
    frames.in.device_index = frames.out.device_index = c.device;
    EXPECT_EQ(suiteError_NoError, host_.Render(instance, Params(), &frames.in, &frames.out));
    const VHSPrFrame& f = g_fake.frame;
    EXPECT_EQ(frames.in.data, f.input);
    EXPECT_EQ(frames.out.data, f.output);
    EXPECT_EQ(64, f.width);
    EXPECT_EQ(36, f.height);
    EXPECT_EQ(frames.in.row_bytes, f.inputRowBytes);
    EXPECT_EQ(frames.out.row_bytes, f.outputRowBytes);
    EXPECT_EQ(c.half, f.isHalf);
    const std::vector<std::string> lines = TakeLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find(c.perf)) << lines[0];
    EXPECT_EQ(suiteError_NoError, host_.DisposeInstance(instance));
  }
  ExpectNothingHeld();
}

// ---- the uniform record ----

PrParam Value(PrParamType type, double v) {
  PrParam p;
  // Zeroes the whole record, including the union bytes that narrower members leave untouched. An
  // unknown type therefore still carries a zero value.
  std::memset(&p, 0, sizeof p);
  p.type = type;
  switch (type) {
    case kPrParamType_Int8: p.value.i8 = static_cast<int8_t>(v); break;
    case kPrParamType_Int16: p.value.i16 = static_cast<int16_t>(v); break;
    case kPrParamType_Int32: p.value.i32 = static_cast<int32_t>(v); break;
    case kPrParamType_Int64: p.value.i64 = static_cast<int64_t>(v); break;
    case kPrParamType_Float32: p.value.f32 = static_cast<float>(v); break;
    case kPrParamType_Float64: p.value.f64 = v; break;
    case kPrParamType_Bool: p.value.b = static_cast<uint8_t>(v); break;
    default: break;
  }
  return p;
}

// Writes all 64 bits directly. Going through the double argument of Value would round values above
// 2^53.
PrParam Packed(int64_t c) {
  PrParam p = Value(kPrParamType_Int64, 0);
  p.value.i64 = c;
  return p;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

struct ReadCase {
  const char* what;
  int control;
  PrParam value;
  bool (*holds)(const TapeloomUniforms&);
};

// Each case overrides one control and checks the converted uniform. Effect amount is divided by
// 100: int8 50 gives 0.5, and a bool of 9 reads as 1, giving 0.01. Glow size is divided by 150 and
// noise detail by 200 (110 gives 0.55). Sample counts are truncated toward zero and saturated,
// with NaN as 0. A non-positive count gives a decode cap of 1. Checkboxes are 1 for any non-zero
// value, and popups are stored from 1.
TEST_F(PremiereRender, ParameterValuesConvertByTheirTypeCode) {
  const ReadCase cases[] = {
      {"int8", kParamEffectAmount, Value(kPrParamType_Int8, 50), [](const TapeloomUniforms& u) { return u.all_effects == 0.5f; }},
      {"int16", kParamEffectAmount, Value(kPrParamType_Int16, -7), [](const TapeloomUniforms& u) { return u.all_effects == static_cast<float>(-0.07); }},
      {"int32", kParamEffectAmount, Value(kPrParamType_Int32, 100), [](const TapeloomUniforms& u) { return u.all_effects == 1.0f; }},
      {"int64", kParamEffectAmount, Value(kPrParamType_Int64, 25), [](const TapeloomUniforms& u) { return u.all_effects == 0.25f; }},
      {"float32", kParamEffectAmount, Value(kPrParamType_Float32, 12.5), [](const TapeloomUniforms& u) { return u.all_effects == 0.125f; }},
      {"float64", kParamEffectAmount, Value(kPrParamType_Float64, 33), [](const TapeloomUniforms& u) { return u.all_effects == 0.33f; }},
      {"bool", kParamEffectAmount, Value(kPrParamType_Bool, 9), [](const TapeloomUniforms& u) { return u.all_effects == 0.01f; }},
      {"unknown type", kParamEffectAmount, Value(12, 0), [](const TapeloomUniforms& u) { return u.all_effects == 0.0f; }},
      {"filled nothing", kParamGlowSize, Value(0, 0), [](const TapeloomUniforms& u) { return u.bloom_radius == 0.0f; }},
      {"divisor 150", kParamGlowSize, Value(kPrParamType_Float64, 100), [](const TapeloomUniforms& u) { return u.bloom_radius == static_cast<float>(100.0 / 150.0); }},
      {"divisor 200", kParamNoiseDetail, Value(kPrParamType_Float64, 110), [](const TapeloomUniforms& u) { return u.static_frequency == 0.55f; }},
      {"raw slider", kParamScanLines, Value(kPrParamType_Float64, 540.7), [](const TapeloomUniforms& u) { return u.scanlines == 540.7f; }},
      {"1e300 slider", kParamNoise, Value(kPrParamType_Float64, 1e300), [](const TapeloomUniforms& u) { return std::isinf(u.noise_amount); }},
      {"sample count cut", kParamSampleCount, Value(kPrParamType_Float64, 80.9), [](const TapeloomUniforms& u) { return u.samples == 80; }},
      {"sample count negative", kParamSampleCount, Value(kPrParamType_Float64, -3.5), [](const TapeloomUniforms& u) { return u.samples == -3 && u.decode_tap_cap == 1; }},
      {"sample count NaN", kParamSampleCount, Value(kPrParamType_Float64, kNaN), [](const TapeloomUniforms& u) { return u.samples == 0 && u.decode_tap_cap == 1; }},
      {"sample count 1e300", kParamSampleCount, Value(kPrParamType_Float64, 1e300), [](const TapeloomUniforms& u) { return u.samples == kIntMax && u.decode_tap_cap == 80; }},
      {"sample count -1e300", kParamSampleCount, Value(kPrParamType_Float64, -1e300), [](const TapeloomUniforms& u) { return u.samples == kIntMin; }},
      {"sample count unfilled", kParamSampleCount, Value(0, 0), [](const TapeloomUniforms& u) { return u.samples == 0 && u.decode_tap_cap == 1; }},
      {"checkbox bool", kParamShowRawSignal, Value(kPrParamType_Bool, 1), [](const TapeloomUniforms& u) { return u.output_raw_signal == 1; }},
      {"checkbox int32", kParamShowRawSignal, Value(kPrParamType_Int32, 1), [](const TapeloomUniforms& u) { return u.output_raw_signal == 1; }},
      {"checkbox float", kParamShowRawSignal, Value(kPrParamType_Float32, 1.0), [](const TapeloomUniforms& u) { return u.output_raw_signal == 1; }},
      {"checkbox 0.25", kParamShowRawSignal, Value(kPrParamType_Float64, 0.25), [](const TapeloomUniforms& u) { return u.output_raw_signal == 1; }},
      {"checkbox off", kParamReduceVerticalStripes, Value(kPrParamType_Bool, 0), [](const TapeloomUniforms& u) { return u.reduce_stripes == 0; }},
      {"tape style from 0", kParamTapeStyle, Value(kPrParamType_Int32, 1), [](const TapeloomUniforms& u) { return u.tape_style == 2; }},
      {"grade style from 0", kParamGradeStyle, Value(kPrParamType_Int32, 2), [](const TapeloomUniforms& u) { return u.grade_style == 3; }},
      {"popup cut", kParamGradeStyle, Value(kPrParamType_Float64, 0.9), [](const TapeloomUniforms& u) { return u.grade_style == 1; }},
      {"popup unfilled", kParamTapeStyle, Value(0, 0), [](const TapeloomUniforms& u) { return u.tape_style == 1; }},
      {"popup NaN", kParamTapeStyle, Value(kPrParamType_Float64, kNaN), [](const TapeloomUniforms& u) { return u.tape_style == 1; }},
      {"popup 1e300", kParamTapeStyle, Value(kPrParamType_Float64, 1e300), [](const TapeloomUniforms& u) { return u.tape_style == kIntMax; }},
      {"popup -1e300", kParamTapeStyle, Value(kPrParamType_Float64, -1e300), [](const TapeloomUniforms& u) { return u.tape_style == kIntMin + 1; }},
      // Bits above red stay below 2^53, where the host's value is exact as a double.
      {"tint packed", kParamTint, Packed(0x000FFFFFFFB919FFLL), [](const TapeloomUniforms& u) {
         // The low 24 bits give the colour: 0xB9 / 255, 0x19 / 255 and 0xFF / 255.
         return u.add_color_red == 0.72549021f && u.add_color_green == 0.098039217f && u.add_color_blue == 1.0f; }},
      {"tint high bits", kParamTint, Packed(-0x0010000000000000LL + 0xB919FF), [](const TapeloomUniforms& u) {
         // Bits above the low 24, including the sign, are ignored.
         return u.add_color_red == 0.72549021f && u.add_color_green == 0.098039217f && u.add_color_blue == 1.0f; }},
      {"tint as double", kParamTint, Value(kPrParamType_Float64, 0x12345678), [](const TapeloomUniforms& u) {
         // From a double, the three low bytes 0x34, 0x56 and 0x78 become red, green and blue, and
         // 0x12 is dropped.
         return u.add_color_red == 0x34 / 255.0f && u.add_color_green == 0x56 / 255.0f && u.add_color_blue == 0x78 / 255.0f; }},
      {"tint NaN", kParamTint, Value(kPrParamType_Float64, kNaN), [](const TapeloomUniforms& u) {
         return u.add_color_red == 0.0f && u.add_color_green == 0.0f && u.add_color_blue == 0.0f; }},
      {"tint 1e300", kParamTint, Value(kPrParamType_Float64, 1e300), [](const TapeloomUniforms& u) {
         // A huge positive value saturates so that every channel reads 1, while NaN and a huge
         // negative value give 0.
         return u.add_color_red == 1.0f && u.add_color_green == 1.0f && u.add_color_blue == 1.0f; }},
      {"tint -1e300", kParamTint, Value(kPrParamType_Float64, -1e300), [](const TapeloomUniforms& u) {
         return u.add_color_red == 0.0f && u.add_color_green == 0.0f && u.add_color_blue == 0.0f; }},
      {"exposure", kParamGradeExposure, Value(kPrParamType_Float64, 1.0), [](const TapeloomUniforms& u) {
         // Gains are powers of two: exposure 1 gives 2. Temperature 100 gives red 2^0.25 and blue
         // 2^-0.25, and grade tint 100 gives green 2^-0.25.
         return u.grade_red_gain == 2.0f && u.grade_green_gain == 2.0f && u.grade_blue_gain == 2.0f; }},
      {"temperature", kParamGradeTemperature, Value(kPrParamType_Float64, 100), [](const TapeloomUniforms& u) {
         return u.grade_red_gain == std::exp2(0.25f) && u.grade_green_gain == 1.0f && u.grade_blue_gain == std::exp2(-0.25f); }},
      {"grade tint", kParamGradeTint, Value(kPrParamType_Float64, 100), [](const TapeloomUniforms& u) {
         return u.grade_red_gain == 1.0f && u.grade_green_gain == std::exp2(-0.25f) && u.grade_blue_gain == 1.0f; }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The overrides are cleared on every pass, so only this case's control differs from the
    // standard look.
    host_.faults().param_overrides.clear();
    host_.faults().param_overrides[c.control - 1] = c.value;
    Frames frames;
    ASSERT_EQ(suiteError_NoError, host_.Render(instance_, Params(), &frames.in, &frames.out));
    EXPECT_TRUE(c.holds(g_fake.uniforms));
  }
}

// Every control except group markers must be read exactly once. Each read uses node 7 at the clip
// time, and the host index is one below the control number.
TEST_F(PremiereRender, EveryControlIsReadByPositionAtTheClipTime) {
  Frames frames;
  host_.ClearParamReads();
  ASSERT_EQ(suiteError_NoError, host_.Render(instance_, Params(), &frames.in, &frames.out));
  // The uniform time comes from the clip time (1.5 s), not the sequence time (7 s).
  EXPECT_EQ(1.5f, g_fake.uniforms.time);
  std::set<csSDK_int32> read;
  for (const ParamRead& r : host_.param_reads()) {
    EXPECT_EQ(7, r.node_id);
    EXPECT_EQ(kTicks * 3 / 2, r.time);
    EXPECT_TRUE(read.insert(r.index).second) << "read twice: " << r.index;
  }
  std::set<csSDK_int32> expected;
  for (int control = kParamTapeStyle; control < kTapeloomParamCount; ++control) {
    if (!TapeloomParamIsGroupMarker(control)) expected.insert(control - 1);
  }
  EXPECT_EQ(expected, read);
}

// At full scale, quality 4 gives an encode cap of 64 and a decode cap of 80, and quality 3 lowers
// the decode cap to 64. A downsample of 0.5 gives 32 and 38. The scale is the mean of the two
// factors, so 0.5 and 1 give 0.75, with the same caps as 0.5.
TEST_F(PremiereRender, TapCapsFollowScaleAndQuality) {
  struct Case {
    float downsample_x, downsample_y;
    csSDK_int32 quality;
    float scale;
    int32_t encode_cap, decode_cap;
  };
  // The standard look: "Horizontal Blur" 70, "Ghosting" 9, "Sample Count" 80.
  const Case cases[] = {
      {1.0f, 1.0f, 4, 1.0f, 64, 80}, {1.0f, 1.0f, 3, 1.0f, 64, 64},
      {0.5f, 0.5f, 4, 0.5f, 32, 38}, {0.5f, 1.0f, 4, 0.75f, 32, 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    PrGPUFilterRenderParams params = Params(c.quality);
    params.inDownsampleFactorX = c.downsample_x;
    params.inDownsampleFactorY = c.downsample_y;
    Frames frames;
    ASSERT_EQ(suiteError_NoError, host_.Render(instance_, params, &frames.in, &frames.out));
    EXPECT_EQ(c.scale, g_fake.uniforms.render_scale_avg);
    EXPECT_EQ(c.encode_cap, g_fake.uniforms.encode_tap_cap);
    EXPECT_EQ(c.decode_cap, g_fake.uniforms.decode_tap_cap);
  }
}

// The values a control takes in the byte-identity sweep: its range ends, its default
// and one value between.
std::vector<double> SweepValues(const TapeloomParamRow& row) {
  switch (row.kind) {
    case TapeloomParamKind::Color:
      // A colour is swept over all-zero, all-ones, its default and one mixed packed value.
      return {0.0, static_cast<double>(0xFFFFFFFFu), row.dflt, static_cast<double>(0x80127FE3u)};
    case TapeloomParamKind::FloatSlider:
      return {row.min, row.max, row.dflt, 0.37};
    default:
      // Picks a point a third of the way up the range: min 0 and max 100 give floor(100 / 3) + 1 =
      // 34.
      return {row.min, row.max, row.dflt, std::floor((row.min * 2 + row.max) / 3) + 1};
  }
}

void SetControl(PF_ParamDef* def, const TapeloomParamRow& row, double v) {
  switch (row.kind) {
    case TapeloomParamKind::Slider: def->u.sd.value = static_cast<A_long>(v); break;
    case TapeloomParamKind::FloatSlider: def->u.fs_d.value = v; break;
    case TapeloomParamKind::Popup: def->u.pd.value = static_cast<A_long>(v); break;
    case TapeloomParamKind::Checkbox: def->u.bd.value = static_cast<A_long>(v); break;
    case TapeloomParamKind::Color: {
      const uint32_t c = static_cast<uint32_t>(v);
      // The packed value is split from the high byte down into the fields of PF_Pixel in
      // declaration order, so the top byte becomes alpha.
      def->u.cd.value = PF_Pixel{static_cast<A_u_char>(c >> 24), static_cast<A_u_char>(c >> 16),
                                 static_cast<A_u_char>(c >> 8), static_cast<A_u_char>(c)};
      break;
    }
    default: break;
  }
}

// For each setting and each swept control value, the record the compositing path builds through
// ReadInfoFromParams and BuildUniforms must equal, byte for byte, the record the GPU filter handed
// the renderer from the same parameters.
TEST_F(PremiereRender, BothHostsBuildByteIdenticalRecords) {
  struct Setting {
    float downsample;
    csSDK_int32 quality;
    bool high_quality;
  };
  const Setting settings[] = {{1.0f, 4, true}, {0.5f, 2, false}};
  int compared = 0;
  for (const Setting& s : settings) {
    for (int control = kParamTapeStyle; control < kTapeloomParamCount; ++control) {
      if (TapeloomParamIsGroupMarker(control)) continue;
      const TapeloomParamRow& row = kTapeloomParams[control];
      for (double v : SweepValues(row)) {
        SCOPED_TRACE(std::string(row.name) + " = " + std::to_string(v));
        ParamArray params;
        SetControl(&params[control], row, v);

        RenderContext ctx;
        // Zeroing makes padding and unset fields match, which the memcmp below depends on.
        std::memset(&ctx, 0, sizeof ctx);
        ReadInfoFromParams(&ctx.info, params.data());
        ctx.width = 64.0f;
        ctx.height = 36.0f;
        ctx.inv_width = 1.0f / 64.0f;
        ctx.inv_height = 1.0f / 36.0f;
        ctx.time = 1.5f;
        // Each setting pairs the scale with the quality that agrees with it: downsample 1 with
        // quality 4 and high quality, and 0.5 with quality 2 and without.
        ctx.render_scale_avg = s.downsample;
        ctx.high_quality = s.high_quality;
        TapeloomUniforms compositing;
        BuildUniforms(&ctx, &compositing);

        // The host serves the same modified parameters that the compositing record was built from.
        host_.SetParams(std::vector<PF_ParamDef>(params.defs.begin(), params.defs.end()));
        Frames frames;
        ASSERT_EQ(suiteError_NoError,
                  host_.Render(instance_, Params(s.quality, s.downsample), &frames.in, &frames.out));
        EXPECT_EQ(0, std::memcmp(&compositing, &g_fake.uniforms, sizeof compositing));
        ++compared;
      }
    }
  }
  // Confirms that the sweep really covered the controls: four values each, under two settings.
  EXPECT_GT(compared, 600);
}


#endif  // TAPELOOM_TARGET_WINDOWS

}  // namespace
