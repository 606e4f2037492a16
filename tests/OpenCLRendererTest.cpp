// The renderer on a host's OpenCL memory, on PoCL, through a device of the test's own (a
// context, an out-of-order queue and a counting allocator over clCreateBuffer), with the
// process's OpenCL table tapped to see every call and to make any of them fail.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DynamicLoaderStandInControl.h"
#include "TapeloomGPUBackends.h"
#include "TapeloomPremiereOpenCL.h"
#include "support/CapturedStandardError.h"
#include "support/LookSets.h"
#include "support/OpenCLAPITap.h"
#include "support/OpenCLHostFrame.h"
#include "support/OpenCLSession.h"
#include "support/PassLooks.h"
#include "support/StandardLook.h"

namespace {

using Names = std::vector<std::string>;

// The five kernels of a look with the signal passes, in dispatch order. The tests compare the list
// with EXPECT_EQ against what the tap saw, so order counts as much as membership.
const Names kEveryKernel = {"tapeloom_pr_load", "tapeloom_cl_encode", "tapeloom_cl_decode",
                            "tapeloom_cl_finish", "tapeloom_pr_store"};
// A look without the signal passes runs only these three. The encode and decode kernels are left
// out and nothing else changes.
const Names kSourceOnlyKernels = {"tapeloom_pr_load", "tapeloom_cl_finish", "tapeloom_pr_store"};
// The tests find the table upload among the tapped writes only by this byte count. It matches the
// "alloc 1293732" of a first frame.
constexpr size_t kTableBytes = 1293732;
// Byte count of the per-frame record upload, matching the "alloc 344" of a first frame. It differs
// from the table's, so Count can tell the two apart.
constexpr size_t kRecordBytes = 344;

// The renderer and the staged road run the same kernels but for the decode's entry (the
// staged one shares a row's terms across a work group): expected to agree exactly.
constexpr double kStagedTolerance = 0.0;

// Returns INFINITY when the lengths differ. A NaN at the same index in both counts as agreement,
// while a NaN on one side only makes d NaN and the result INFINITY. For example, {1, NaN} against
// {1.5, NaN} gives 0.5.
double LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double largest = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    const double d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
    largest = std::isnan(d) ? INFINITY : std::max(largest, d);
  }
  return largest;
}

// Counts the tapped writes of exactly this size. Tests use it to count table or record uploads
// without depending on the order of the writes.
int Count(const std::vector<TappedWrite>& writes, size_t bytes) {
  int n = 0;
  for (const TappedWrite& w : writes) n += w.bytes == bytes ? 1 : 0;
  return n;
}

// One OpenCL session serves the whole suite. Each test gets a new allocator, so its call log and
// live count start from nothing.
class OpenCLRendererTest : public ::testing::Test {
 protected:
  // The queue is out of order, so the frame's steps run in order only through the barriers and
  // events the renderer enqueues itself.
  static void SetUpTestSuite() { session_ = new OpenCLSession(QueueOrder::kOutOfOrder); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    // Each test starts with TAPELOOM_GPU_FRAMEWORK unset, whatever the environment that runs the
    // tests had set.
    unsetenv("TAPELOOM_GPU_FRAMEWORK");
    ASSERT_TRUE(session_->ok()) << "no OpenCL device (PoCL)";
    ASSERT_TRUE(GetAPI()->loaded) << "the OpenCL runtime could not be bound";
    // The staged road is the reference every frame is compared with, so a test cannot go on
    // without it.
    ASSERT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL)) << "the staged road";
    allocator_ = std::make_unique<OpenCLHostAllocator>(*session_);
  }

  // Every renderer draws its buffers from the fixture's allocator, so its allocations and frees
  // show up in TakeCalls and live().
  std::unique_ptr<VHSPrRenderer> Create() { return VHSPrCreateOpenCL(allocator_->Device()); }

  // The staged road's frame from the same record and the picture as the renderer loads
  // it, stored as the host frame stores it.
  static std::vector<float> Staged(const TapeloomUniforms& u, const std::vector<VHSPixel>& picture,
                                   int width, int height, bool half) {
    // The source is the picture as the host frame loads it, rounded to half when half is set. Both
    // roads therefore start from the same values.
    const std::vector<float> src = PackedRGBA(OpenCLHostFrame::AsLoaded(picture, half));
    std::vector<float> dst(src.size());
    EXPECT_EQ(1, TapeloomGPURender(kGPUFrameworkOpenCL, &u, src.data(), width, height, dst.data(),
                                   nullptr));
    // A half frame stores halves, so the reference is rounded the same way. Without this, a
    // tolerance of 0 could not hold for half cases.
    if (half) {
      for (float& v : dst) v = HalfToFloat(FloatToHalf(v));
    }
    return dst;
  }

  // Renders the card at this size and expects the staged road's frame.
  void ExpectRendersAsStaged(VHSPrRenderer* renderer, const TapeloomInfo& info, int width,
                             int height, bool half = false) {
    const std::vector<VHSPixel> card = CardPicture(width, height);
    const TapeloomUniforms u = UniformsFor(info, width, height);
    OpenCLHostFrame host(*session_, card, width, height, half);
    // An ASSERT inside this helper only returns from the helper, so the calling loop or thread
    // carries on.
    ASSERT_TRUE(renderer->Render(u, host.frame())) << width << "x" << height;
    EXPECT_LE(LargestDifference(Staged(u, card, width, height, half), host.Output()),
              kStagedTolerance)
        << width << "x" << height;
  }

  // Built in SetUpTestSuite and deleted in TearDownTestSuite, so every test of the suite shares
  // one context and queue.
  static OpenCLSession* session_;
  std::unique_ptr<OpenCLHostAllocator> allocator_;
};

OpenCLSession* OpenCLRendererTest::session_ = nullptr;

TEST_F(OpenCLRendererTest, RendersFloatAndHalfFramesAsTheStagedRoad) {
  TapeloomInfo cinematic_graded = StandardInfo();
  cinematic_graded.tape_style = kTapeStyleCinematic;
  cinematic_graded.grade_style = kGradeStyleSoftFilm;
  TapeloomInfo raw_view = StandardInfo();
  raw_view.output_raw_signal = true;
  const struct {
    const char* look;
    TapeloomInfo info;
    int width;
    int height;
    bool half;
  } cases[] = {
      {"Standard", StandardInfo(), 64, 36, false},
      {"Standard", StandardInfo(), 97, 31, true},
      {"Damaged Tape", PresetInfo(ApplyCorruptedPresetToParams), 97, 31, false},
      {"Cinematic graded", cinematic_graded, 64, 36, true},
      {"raw view", raw_view, 64, 36, false},
  };
  // One renderer serves all five cases, so they also check that frames of different sizes and
  // formats follow each other on it.
  auto renderer = Create();
  ASSERT_NE(nullptr, renderer);
  // The printed table is for a reader. Only the EXPECTs decide the result.
  std::printf("%-18s %8s %5s %14s\n", "look", "size", "half", "largest diff");
  for (const auto& c : cases) {
    const std::vector<VHSPixel> card = CardPicture(c.width, c.height);
    const TapeloomUniforms u = UniformsFor(c.info, c.width, c.height);
    OpenCLHostFrame host(*session_, card, c.width, c.height, c.half);
    ASSERT_TRUE(renderer->Render(u, host.frame())) << c.look;
    bool padding_kept = false;
    // Output also reports whether the frame's padding was left as the host frame set it, and every
    // case expects it kept.
    const std::vector<float> out = host.Output(&padding_kept);
    const double largest = LargestDifference(Staged(u, card, c.width, c.height, c.half), out);
    std::printf("%-18s %4dx%-3d %5s %14.9f\n", c.look, c.width, c.height, c.half ? "yes" : "no",
                largest);
    EXPECT_LE(largest, kStagedTolerance) << c.look << (c.half ? " half" : " float");
    EXPECT_TRUE(padding_kept) << c.look;
  }
}

// Which kernels a frame runs, and how each is dispatched: the frame's exact size in two
// dimensions, no offset, the runtime's own groups, an event that a barrier waits on and
// that is released again. The odd size leaves no multiple of any group size.
TEST_F(OpenCLRendererTest, PassesFollowTheLookAndEveryDispatchIsExact) {
  // Both 97 and 31 are prime, so no work-group size above 1 divides either dimension. A dispatch
  // that rounded the size up to whole groups would show here.
  const int width = 97, height = 31;
  TapeloomInfo graded = StandardInfo();
  graded.grade_style = kGradeStyleVintageTape;
  graded.grade_amount = 1.0f;
  const std::vector<VHSPixel> card = CardPicture(width, height);
  auto renderer = Create();
  ASSERT_NE(nullptr, renderer);
  // One tap serves every look. It is cleared before each render, so the counts below belong to
  // that frame alone.
  OpenCLAPITap tap;
  for (const PassLook& c : kPassLooks) {
    TapeloomUniforms u = UniformsFor(graded, width, height);
    c.ApplyTo(&u);
    const Names& kernels = c.passes == FramePasses::kSignal ? kEveryKernel : kSourceOnlyKernels;
    OpenCLHostFrame host(*session_, card, width, height, false);
    tap.Clear();
    ASSERT_TRUE(renderer->Render(u, host.frame())) << c.what;
    EXPECT_EQ(kernels, tap.DispatchedKernels()) << c.what;
    for (const TappedDispatch& d : tap.dispatches()) {
      EXPECT_EQ(2u, d.dimensions) << c.what << " " << d.kernel;
      EXPECT_EQ(static_cast<size_t>(width), d.global[0]) << c.what << " " << d.kernel;
      EXPECT_EQ(static_cast<size_t>(height), d.global[1]) << c.what << " " << d.kernel;
      EXPECT_FALSE(d.offset) << c.what << " " << d.kernel;
      EXPECT_FALSE(d.local) << c.what << " " << d.kernel;
      EXPECT_TRUE(d.event) << c.what << " " << d.kernel;
    }
    const int dispatches = static_cast<int>(kernels.size());
    // One barrier at the start of the frame plus one after each dispatch. The five kernels of a
    // signal look give 6 barriers and 5 released events.
    EXPECT_EQ(1 + dispatches, tap.calls(OpenCLSlot::clEnqueueBarrierWithWaitList)) << c.what;
    EXPECT_EQ(dispatches, tap.calls(OpenCLSlot::clReleaseEvent)) << c.what;
    EXPECT_EQ(1, tap.calls(OpenCLSlot::clFinish)) << c.what;
    EXPECT_EQ(1, Count(tap.writes(), kRecordBytes)) << c.what;
    // Every upload is blocking, so the host memory it reads from may change as soon as the call
    // returns.
    for (const TappedWrite& w : tap.writes()) EXPECT_TRUE(w.blocking) << c.what;
    if (c.passes == FramePasses::kPassThrough) {
      // The source as it came, no grade: a plain copy.
      EXPECT_EQ(LargestDifference(PackedRGBA(card), host.Output()), 0.0) << c.what;
    }
  }
}

TEST_F(OpenCLRendererTest, FrameSizesReallocateTheFrameBlocksAndTheTableIsUploadedOnce) {
  auto renderer = Create();
  ASSERT_NE(nullptr, renderer);
  // A size change frees and reallocates the four frame blocks, at 16, 4, 16 and 16 bytes per
  // pixel. For 64x36, which is 2304 pixels, that gives 36864 and 9216, as in first.
  auto blocks = [](int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    return Names{"free", "alloc " + std::to_string(n * 16), "free", "alloc " + std::to_string(n * 4),
                 "free", "alloc " + std::to_string(n * 16), "free", "alloc " + std::to_string(n * 16)};
  };
  // A first frame makes the four frame blocks, then the table and the record. Later frames never
  // make the last two again.
  const Names first = {"alloc 36864", "alloc 9216",    "alloc 36864",
                       "alloc 36864", "alloc 1293732", "alloc 344"};
  const struct {
    int width;
    int height;
    Names calls;
  } frames[] = {{64, 36, first}, {97, 31, blocks(97, 31)}, {97, 31, {}}, {64, 36, blocks(64, 36)}};
  OpenCLAPITap tap;
  for (const auto& f : frames) {
    ExpectRendersAsStaged(renderer.get(), StandardInfo(), f.width, f.height);
    EXPECT_EQ(f.calls, allocator_->TakeCalls()) << f.width << "x" << f.height;
  }
  // Across four frames the table goes up once and the record once per frame.
  EXPECT_EQ(1, Count(tap.writes(), kTableBytes));
  EXPECT_EQ(4, Count(tap.writes(), kRecordBytes));
  // Four frame blocks plus the table and the record. Destroying the renderer must free all six.
  EXPECT_EQ(6, allocator_->live());
  renderer.reset();
  EXPECT_EQ(0, allocator_->live());
}

TEST_F(OpenCLRendererTest, RefusedFramesAndFailedAllocationsEnqueueNothing) {
  int not_a_buffer = 0;
  // Sums only the calls that set arguments or put work on the queue. A frame that enqueues nothing
  // keeps every one of them at 0.
  auto enqueued = [](const OpenCLAPITap& tap) {
    int n = 0;
    for (OpenCLSlot s : {OpenCLSlot::clSetKernelArg, OpenCLSlot::clEnqueueWriteBuffer,
                         OpenCLSlot::clEnqueueNDRangeKernel,
                         OpenCLSlot::clEnqueueBarrierWithWaitList, OpenCLSlot::clFinish}) {
      n += tap.calls(s);
    }
    return n;
  };
  {
    auto renderer = Create();
    ASSERT_NE(nullptr, renderer);
    OpenCLAPITap tap;
    // This frame holds a null pointer where a buffer is expected, so the renderer must refuse it
    // before enqueuing or allocating anything.
    const VHSPrFrame refused{nullptr, &not_a_buffer, 64, 36, 1024, 1024, 0};
    EXPECT_FALSE(renderer->Render(UniformsFor(StandardInfo(), 64, 36), refused));
    EXPECT_EQ(0, enqueued(tap));
    EXPECT_TRUE(allocator_->TakeCalls().empty());
  }
  // Fails each of a first frame's six allocations in turn, on a new renderer each time.
  for (int k = 1; k <= 6; ++k) {
    auto renderer = Create();
    ASSERT_NE(nullptr, renderer);
    OpenCLHostFrame host(*session_, CardPicture(64, 36), 64, 36, false);
    OpenCLAPITap tap;
    allocator_->FailAllocation(k);
    EXPECT_FALSE(renderer->Render(UniformsFor(StandardInfo(), 64, 36), host.frame())) << k;
    EXPECT_EQ(0, enqueued(tap)) << "allocation " << k;
    // The blocks made before the failure stay held. For example, k = 5 fails the table after the
    // four frame blocks, which leaves 4 live.
    EXPECT_EQ(k - 1, allocator_->live()) << "allocation " << k;
    tap.Clear();
    ExpectRendersAsStaged(renderer.get(), StandardInfo(), 64, 36);
    // The table was never uploaded in the failed frame, so the next frame uploads it once.
    EXPECT_EQ(1, Count(tap.writes(), kTableBytes)) << "allocation " << k;
    renderer.reset();
    EXPECT_EQ(0, allocator_->live()) << "allocation " << k;
  }
}

// A call that fails during a frame fails that frame, which still ends in one clFinish,
// releases every event it made, and leaves the renderer ready for the next frame.
TEST_F(OpenCLRendererTest, AFailedCallFailsTheFrameAfterFinishAndTheNextFrameRenders) {
  // Arguments set before the store's first: load 6, encode 6, decode 5, finish 9.
  const struct {
    const char* what;
    OpenCLSlot slot;
    // Calls are counted from 1 per entry point. The 27th clSetKernelArg follows the 6+6+5+9 = 26
    // arguments of the first four kernels. The 6th barrier follows the start barrier and five
    // dispatches.
    int call;
    bool table_again;  // the next frame uploads the table
  } cases[] = {
      {"frame-start barrier", OpenCLSlot::clEnqueueBarrierWithWaitList, 1, true},
      {"table upload", OpenCLSlot::clEnqueueWriteBuffer, 1, true},
      {"record upload", OpenCLSlot::clEnqueueWriteBuffer, 2, false},
      {"load argument", OpenCLSlot::clSetKernelArg, 1, false},
      {"load dispatch", OpenCLSlot::clEnqueueNDRangeKernel, 1, false},
      {"barrier after the load", OpenCLSlot::clEnqueueBarrierWithWaitList, 2, false},
      {"decode dispatch", OpenCLSlot::clEnqueueNDRangeKernel, 3, false},
      {"store argument", OpenCLSlot::clSetKernelArg, 27, false},
      {"store dispatch", OpenCLSlot::clEnqueueNDRangeKernel, 5, false},
      {"barrier after the store", OpenCLSlot::clEnqueueBarrierWithWaitList, 6, false},
      {"clFinish", OpenCLSlot::clFinish, 1, false},
  };
  for (const auto& c : cases) {
    auto renderer = Create();
    ASSERT_NE(nullptr, renderer) << c.what;
    OpenCLHostFrame host(*session_, CardPicture(64, 36), 64, 36, false);
    OpenCLAPITap tap;
    tap.FailCall(c.slot, c.call);
    EXPECT_FALSE(renderer->Render(UniformsFor(StandardInfo(), 64, 36), host.frame())) << c.what;
    // Even when clFinish itself is the failing call, the frame makes exactly one.
    EXPECT_EQ(1, tap.calls(OpenCLSlot::clFinish)) << c.what;
    // Each dispatch that succeeded made an event. Releases must match them, whatever failed
    // afterwards.
    EXPECT_EQ(tap.succeeded(OpenCLSlot::clEnqueueNDRangeKernel),
              tap.calls(OpenCLSlot::clReleaseEvent))
        << c.what;
    tap.Clear();
    ExpectRendersAsStaged(renderer.get(), StandardInfo(), 64, 36);
    // Only failures up to and including the table upload leave the table to go up again in the
    // next frame.
    EXPECT_EQ(c.table_again ? 1 : 0, Count(tap.writes(), kTableBytes)) << c.what;
  }
}

TEST_F(OpenCLRendererTest, FailedCreationsLeaveNothingBehind) {
  using Change = void (*)(VHSPrDevice*, OpenCLAPITap*);
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"no context", [](VHSPrDevice* d, OpenCLAPITap*) { d->context = nullptr; }},
      {"no device", [](VHSPrDevice* d, OpenCLAPITap*) { d->device = nullptr; }},
      {"no queue", [](VHSPrDevice* d, OpenCLAPITap*) { d->queue = nullptr; }},
      {"no allocDevice", [](VHSPrDevice* d, OpenCLAPITap*) { d->allocDevice = nullptr; }},
      {"no freeDevice", [](VHSPrDevice* d, OpenCLAPITap*) { d->freeDevice = nullptr; }},
      {"runtime not bound", [](VHSPrDevice*, OpenCLAPITap* t) { t->table()->loaded = false; }},
      {"program not created",
       [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateProgramWithSource, 1); }},
      {"build failed", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clBuildProgram, 1); }},
      {"kernel 0 not created", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateKernel, 1); }},
      {"kernel 1 not created", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateKernel, 2); }},
      {"kernel 2 not created", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateKernel, 3); }},
      {"kernel 3 not created", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateKernel, 4); }},
      {"kernel 4 not created", [](VHSPrDevice*, OpenCLAPITap* t) { t->FailCall(OpenCLSlot::clCreateKernel, 5); }},
  };
  for (const auto& c : cases) {
    OpenCLAPITap tap;
    VHSPrDevice device = allocator_->Device();
    // Each case breaks one input of creation: a field of the device, the table's loaded flag, or
    // one creation call.
    c.change(&device, &tap);
    // A failed build reports its log; keep it out of the test's output.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    const std::unique_ptr<VHSPrRenderer> renderer = VHSPrCreateOpenCL(device);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(null_fd);
    EXPECT_EQ(nullptr, renderer) << c.what;
    // Every kernel and program created before the failure must be released.
    EXPECT_EQ(tap.succeeded(OpenCLSlot::clCreateKernel), tap.calls(OpenCLSlot::clReleaseKernel))
        << c.what;
    EXPECT_EQ(tap.succeeded(OpenCLSlot::clCreateProgramWithSource),
              tap.calls(OpenCLSlot::clReleaseProgram))
        << c.what;
    // A failed creation allocates nothing through the device.
    EXPECT_TRUE(allocator_->TakeCalls().empty()) << c.what;
  }
}

// The build's log, read at its full length by the runtime's own call.
std::string g_fullBuildLog;
// The runtime's own entry points, saved so the replacements below can forward to them.
cl_program (*g_createProgram)(cl_context, cl_uint, const char**, const size_t*, cl_int*) = nullptr;
cl_int (*g_buildInfo)(cl_program, cl_device_id, cl_program_build_info, size_t, void*, size_t*) = nullptr;

// Ignores the sources it is given and builds one that cannot compile, so creation always reaches
// the build log.
cl_program CL_API_CALL CreateBrokenProgram(cl_context context, cl_uint, const char**, const size_t*,
                                           cl_int* error) {
  // One undeclared name of 20000 characters: the compiler's message and its echo of the
  // line make a log of more than 40000.
  static const std::string text =
      "__kernel void k(__global float* o) { o[0] = " + std::string(20000, 'q') + "; }\n";
  const char* texts[] = {text.c_str()};
  return g_createProgram(context, 1, texts, nullptr, error);
}

cl_int CL_API_CALL RecordBuildLog(cl_program program, cl_device_id device, cl_program_build_info what,
                                  size_t size, void* value, size_t* size_ret) {
  size_t full = 0;
  // First asks for the log's full size, then reads the whole log, however large the renderer's own
  // request is.
  g_buildInfo(program, device, what, 0, nullptr, &full);
  std::string log(full, '\0');
  if (full > 0) g_buildInfo(program, device, what, full, &log[0], nullptr);
  // c_str stops at the first NUL, so the log's terminating NUL is left out of the recorded text.
  g_fullBuildLog = log.c_str();
  // The renderer's own request goes on unchanged, so it sees exactly what the runtime returns.
  return g_buildInfo(program, device, what, size, value, size_ret);
}

TEST_F(OpenCLRendererTest, AFailedBuildWritesOneLineWithTheFirst8191CharactersOfItsLog) {
  OpenCLAPITap tap;
  g_createProgram = tap.runtime().clCreateProgramWithSource;
  g_buildInfo = tap.runtime().clGetProgramBuildInfo;
  tap.table()->clCreateProgramWithSource = CreateBrokenProgram;
  tap.table()->clGetProgramBuildInfo = RecordBuildLog;

  std::unique_ptr<VHSPrRenderer> renderer;
  const std::string text =
      CaptureStandardError([&] { renderer = VHSPrCreateOpenCL(allocator_->Device()); });

  EXPECT_EQ(nullptr, renderer);
  // The undeclared name alone is 20000 characters, so a shorter log means the replacement was not
  // used.
  ASSERT_GE(g_fullBuildLog.size(), 20000u);
  // The runtime's compiler may write lines of its own; ours is the last, and the only one.
  const std::string prefix = "Tapeloom OpenCL: ";
  const size_t at = text.find(prefix);
  ASSERT_NE(std::string::npos, at);
  // The prefix appears exactly once: one line from the renderer, however long the log.
  EXPECT_EQ(std::string::npos, text.find(prefix, at + 1));
  const std::string line = text.substr(at);
  // The prefix, 8191 characters of the log and one newline. With the 17-character prefix that is
  // 8209.
  EXPECT_EQ(prefix.size() + 8191 + 1, line.size());
  EXPECT_TRUE(line == prefix + g_fullBuildLog.substr(0, 8191) + "\n")
      << "the line holds something else than the log's first 8191 characters";
  std::printf("build log of %zu characters; the line: %zu characters, %zu of them the log's\n",
              g_fullBuildLog.size(), line.size(), line.size() - prefix.size() - 1);
  // The failed build still releases its program once.
  EXPECT_EQ(1, tap.calls(OpenCLSlot::clReleaseProgram));
}

// Frames of two sizes from two threads on one renderer: each frame is whole.
TEST_F(OpenCLRendererTest, TwoThreadsRenderOnOneRenderer) {
  auto renderer = Create();
  ASSERT_NE(nullptr, renderer);
  auto run = [&](int width, int height, bool half) {
    for (int i = 0; i < 3; ++i) ExpectRendersAsStaged(renderer.get(), StandardInfo(), width, height, half);
  };
  // One thread renders 97x31 in half while the main thread renders 64x36 in float, three frames
  // each, on the same renderer.
  std::thread other(run, 97, 31, true);
  run(64, 36, false);
  other.join();
}

TEST(OpenCLTable, BindsInItsOrderAndOnlyWhenEveryNameIsFound) {
  const Names order = {"clCreateProgramWithSource", "clBuildProgram",  "clGetProgramBuildInfo",
                       "clCreateKernel",            "clSetKernelArg",  "clEnqueueWriteBuffer",
                       "clEnqueueNDRangeKernel",    "clEnqueueBarrierWithWaitList",
                       "clReleaseEvent",            "clFinish",        "clReleaseKernel",
                       "clReleaseProgram"};
  // Static, so its address is a non-null value that outlives every bind.
  static int symbol = 0;
  // Each value of missing names one entry point to leave unfound. The last value, order.size(),
  // leaves none missing.
  for (size_t missing = 0; missing <= order.size(); ++missing) {
    Names asked;
    OpenCLAPI table;
    BindOpenCLAPI(&table, [&](const char* name) -> void* {
      asked.push_back(name);
      // Only the name at position missing resolves to nullptr. Every other name resolves to the
      // symbol's address.
      return missing < order.size() && order[missing] == name ? nullptr : &symbol;
    });
    // Binding stops at the first name not found. With missing = 3 (clCreateKernel) it asks for 4
    // names, while a full bind asks for all 12.
    const size_t expected_asks = missing < order.size() ? missing + 1 : order.size();
    EXPECT_EQ(Names(order.begin(), order.begin() + expected_asks), asked) << missing;
    // The table counts as loaded only when every name was found.
    EXPECT_EQ(missing == order.size(), table.loaded) << missing;
  }
  // The system framework, opened once by its full path (this machine's runtime in its
  // place), all symbols resolved now and kept to the handle.
  EXPECT_TRUE(GetAPI()->loaded);
  // GetAPI hands back the same table on every call.
  EXPECT_EQ(GetAPI(), GetAPI());
  const std::vector<dlfcn_standin::FrameworkOpen> opens = dlfcn_standin::FrameworkOpens();
  // The framework was opened only once across the whole process, and by this path.
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ("/System/Library/Frameworks/OpenCL.framework/OpenCL", opens[0].path);
  EXPECT_EQ(RTLD_NOW | RTLD_LOCAL, opens[0].mode);
}

}  // namespace
