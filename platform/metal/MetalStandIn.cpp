// Metal on the processor. Each queue runs its committed command buffers in commit order
// on a worker thread of its own, where completed handlers run too; the thread groups of a
// dispatch spread over a small pool. Command buffers hold what is bound to them until they
// complete. Encoding mistakes and faults of a function fail the command buffer with an
// error, as the platform's validation would report them.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "MetalStandInControl.h"
#include "MetalStandInLibrary.h"

namespace {

// Live objects per kind: each NS::Object constructor adds one and its destructor takes one away,
// so a kind that never returns to its starting count shows objects still alive, as LiveObjects and
// LiveObjectReport read them.
std::array<std::atomic<long>, static_cast<size_t>(NS::ObjectKind::Count)> g_live{};
// Objects ever made per kind: constructors add to it and nothing subtracts.
std::array<std::atomic<long>, static_cast<size_t>(NS::ObjectKind::Count)> g_made{};

}  // namespace

namespace MTL {
struct QueueState;
}

namespace {

// Everything the stand-in's threads share. Made once and never destroyed: queue workers
// and pool threads may still wait on it while the process exits.
struct Globals {
  // Guards knobs; every reader takes a copy under this lock through Knobs() or TakeCount, so a
  // change made by SetKnobs on another thread is never seen half applied.
  std::mutex knobMutex;
  MTLStandIn::Knobs knobs;
  // The scheduler: the gate and the counts of command buffers waiting and not finished.
  std::mutex schedule;
  std::condition_variable scheduleChanged;
  // While true, no worker starts a pending command buffer: the wait predicate in Worker requires
  // it false. HoldQueues sets it and ReleaseQueues clears it and wakes the workers.
  bool held = false;
  int waiting = 0;     // committed, not started
  // Falls only after Execute and the releases in Worker are done, so WaitUntilIdle returning means
  // every handler ran and every held object was released.
  int unfinished = 0;  // committed, not yet done with everything it held
  std::mutex logMutex;
  // One entry per successful commit, in commit order across all queues, each with its queue and a
  // copy of the command buffer's encoded-command log at that moment.
  std::vector<MTLStandIn::CommittedBuffer> commitLog;
  std::mutex deviceMutex;
  // The device CreateSystemDefaultDevice hands out; null until InstallSystemDevice and again after
  // RemoveSystemDevice. Globals keep one reference to it.
  MTL::Device* systemDevice = nullptr;
  // Library files stay loaded once opened: their code backs pipelines.
  std::mutex libraryFilesMutex;
  // Keyed by the full path of the library file; handles are never closed, since pipelines call the
  // group functions that live in them.
  std::map<std::string, void*> libraryFiles;
  // The queue states by queue object: the worker and the committed buffers share them.
  std::mutex queueStatesMutex;
  // One of the shared owners of each queue's state; the CommandQueue destructor erases the entry,
  // and the worker and committed buffers keep the state alive after that.
  std::map<const MTL::CommandQueue*, std::shared_ptr<MTL::QueueState>> queueStates;
};

// Allocated once on first use and never deleted, so no static destructor runs while detached
// workers or pool threads still touch the mutexes.
Globals& G() {
  static Globals* globals = new Globals();
  return *globals;
}


// Takes one from a count knob; true when the call it guards fails.
bool TakeCount(int MTLStandIn::Knobs::*knob) {
  // Each call that finds the knob above zero takes one and reports a failure. Example: a knob of 2
  // makes the first two guarded calls fail and leaves it at 0; from then on, as for any knob at or
  // below 0, calls succeed.
  std::lock_guard<std::mutex> lock(G().knobMutex);
  if (G().knobs.*knob <= 0) return false;
  --(G().knobs.*knob);
  return true;
}

// A copy of all knobs taken under the lock, so the caller reads one consistent set even while
// another thread sets new ones.
MTLStandIn::Knobs Knobs() {
  std::lock_guard<std::mutex> lock(G().knobMutex);
  return G().knobs;
}

// Seconds on the steady clock since an origin placed one second before the first call, so every
// reading is at least 1.0 and a real start time is never 0.0, the value the zeroGPUStartTime knob
// stands for.
double NowSeconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point origin = Clock::now() - std::chrono::seconds(1);
  return std::chrono::duration<double>(Clock::now() - origin).count();
}

// Autorelease pools: a stack a thread. Objects autoreleased with no pool stay alive until
// the thread ends (and show in the live counters), as they would leak on the platform.
struct PoolStack {
  // One vector per pool opened with init on this thread, innermost last; autorelease appends to
  // the last one.
  std::vector<std::vector<NS::Object*>> pools;
  // Objects autoreleased while this thread had no pool; released only when the thread ends and its
  // PoolStack is destroyed.
  std::vector<NS::Object*> orphans;
  ~PoolStack() {
    for (NS::Object* o : orphans) o->release();
  }
};
// Per thread: a pool drained on a thread pops that thread's innermost pool, whichever pool object
// drain is called on.
thread_local PoolStack t_pools;

// The dispatch pool: a few threads that run the groups of a dispatch with the worker.
class GroupPool {
 public:
  // One dispatch's work, living on the stack of Run's caller. helpers counts pool threads inside
  // Work, and Run waits for it to reach zero before the Job goes out of scope.
  struct Job {
    const std::function<void(uint64_t)>* run;
    uint64_t total;
    // The next group index to hand out; fetch_add gives each index to exactly one thread,
    // whichever asks first.
    std::atomic<uint64_t> next{0};
    int helpers = 0;
  };

  // The caller of Run counts as one worker, so n - 1 pool threads are made, n clamped to 1..8.
  // With a hardware concurrency of 1, or 0 when unknown, there are none and Run does every group
  // on the caller.
  GroupPool() {
    unsigned n = std::thread::hardware_concurrency();
    n = std::max(1u, std::min(n, 8u));
    for (unsigned i = 1; i < n; ++i) threads_.emplace_back([this] { Serve(); });
  }

  // The calling thread always works on the job too. The job is published to pool threads only when
  // there are pool threads and more than one group. Run returns only after every index has been
  // taken and every helper has left Work, so job and run stay valid while used.
  void Run(uint64_t total, const std::function<void(uint64_t)>& run) {
    Job job;
    job.run = &run;
    job.total = total;
    if (!threads_.empty() && total > 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(&job);
    }
    cv_.notify_all();
    Work(&job);
    std::unique_lock<std::mutex> lock(mutex_);
    // Taking the job off the list stops new helpers from joining; helpers already inside are then
    // waited for.
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
    // helpers only changes under mutex_, and each decrement is followed by a notify on done_, so
    // this wait sees the last helper leave.
    done_.wait(lock, [&] { return job.helpers == 0; });
  }

 private:
  // Loops until the index it takes is past the end. Example: total 6 with the caller and two
  // helpers: indices 0 to 5 go to whoever asks first, and each thread stops on the first index it
  // gets that is 6 or more.
  static void Work(Job* job) {
    for (;;) {
      const uint64_t i = job->next.fetch_add(1);
      if (i >= job->total) return;
      (*job->run)(i);
    }
  }
  // Each pool thread loops for the life of the process. It skips and pops a front job whose
  // indices are all taken; otherwise it counts itself a helper under the lock before unlocking, so
  // Run can't see zero helpers while it still works.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      if (job->next.load() >= job->total) {
        jobs_.pop_front();
        continue;
      }
      ++job->helpers;
      lock.unlock();
      Work(job);
      lock.lock();
      --job->helpers;
      // Wakes Run's wait on done_ so it re-checks the helper count.
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  std::vector<std::thread> threads_;
};

// Lives for the process: its threads wait for work until the process ends.
GroupPool& Groups() {
  // Never deleted: its threads wait on its mutex and condition variables until the process ends
  // and are never joined.
  static GroupPool* pool = new GroupPool();
  return *pool;
}





// newTexture accepts only R32Float and RGBA32Float, so any other format here is RGBA32Float: four
// 4-byte floats, 16 bytes.
NS::UInteger BytesPerPixel(MTL::PixelFormat format) {
  return format == MTL::PixelFormatR32Float ? 4 : 16;
}

// Floats per texel in a level's storage: 1 for R32Float, 4 otherwise.
NS::UInteger Channels(MTL::PixelFormat format) { return format == MTL::PixelFormatR32Float ? 1 : 4; }

// Levels of a full mip chain: the longest side halves, rounding down, until it reaches 1. Example
// 640x360: 640, 320, 160, 80, 40, 20, 10, 5, 2, 1 gives 10 levels; 1x1 gives 1.
NS::UInteger FullChain(NS::UInteger width, NS::UInteger height) {
  NS::UInteger levels = 1;
  for (NS::UInteger side = std::max(width, height); side > 1; side /= 2) ++levels;
  return levels;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Internal states of the objects

namespace MTL {

// The name string is owned and released in Device's destructor; floatFiltering answers
// supports32BitFloatFiltering.
struct DeviceState {
  NS::String* name;
  bool floatFiltering;
};

// bytes are 64-byte aligned and freed by Buffer's destructor; device was retained by newBuffer and
// is released there too.
struct BufferState {
  Device* device;
  unsigned char* bytes;
  NS::UInteger length;
  bool shared;  // the processor may reach the contents
};

// levels[l] holds max(1, width >> l) * max(1, height >> l) texels of Channels(format) floats each,
// row by row; only level 0 is bound to dispatches.
struct TextureState {
  Device* device;
  PixelFormat format;
  NS::UInteger width;
  NS::UInteger height;
  TextureUsage usage;
  StorageMode storage;
  std::vector<std::vector<float>> levels;
};

// A function's name and its group runner from the library table; each pipeline keeps its own copy,
// so it doesn't depend on the Function object's lifetime.
struct FunctionState {
  std::string name;
  MTLStandInGroupFunction run;
};

// One binding slot: either a buffer at an offset, or a private copy of setBytes data (isBytes).
// bound tells a set slot from an empty one, including a slot set to a null buffer.
struct BoundBuffer {
  const Buffer* buffer = nullptr;
  NS::UInteger offset = 0;
  std::vector<unsigned char> bytes;
  bool isBytes = false;
  bool bound = false;
};

// A snapshot taken at encode time. A dispatch uses pipeline, buffers, textures, groups and
// threads; a copy uses source through origin; mipmaps uses texture alone.
struct Command {
  enum Kind { kDispatch, kCopy, kMipmaps } kind = kDispatch;
  const ComputePipelineState* pipeline = nullptr;
  std::array<BoundBuffer, MTL_STAND_IN_BINDINGS> buffers;
  std::array<const Texture*, MTL_STAND_IN_BINDINGS> textures{};
  Size groups{0, 0, 0};
  Size threads{0, 0, 0};
  const Buffer* source = nullptr;
  NS::UInteger sourceOffset = 0;
  NS::UInteger bytesPerRow = 0;
  Size size{0, 0, 0};
  const Texture* texture = nullptr;
  NS::UInteger level = 0;
  Origin origin{0, 0, 0};
};

// Shared by the queue entry in G().queueStates, the queue's worker thread and each committed
// buffer's queueState, so it outlives the CommandQueue object while the worker still runs.
struct QueueState {
  Device* device = nullptr;
  std::deque<CommandBuffer*> pending;  // under G().schedule
  bool stop = false;                   // under G().schedule
  std::thread worker;
};

// Encoding fields are touched by the encoding thread until commit and by the worker after it;
// mutex guards error, start, end, completed and waiters, which both sides read or write.
struct CommandBufferState {
  CommandQueue* queue = nullptr;
  std::shared_ptr<QueueState> queueState;
  std::vector<Command> commands;
  std::vector<MTLStandIn::EncodedCommand> log;
  // Objects the commands use, retained at encode time. Execute releases them after the completed
  // handlers run; the destructor releases whatever is left, as for a buffer never committed.
  std::vector<NS::Object*> held;
  std::vector<CommandBufferHandler> handlers;
  // Only the first misuse is kept; when set, Execute makes it the command buffer's error and runs
  // none of its commands.
  std::string encodingFault;
  bool encoderOpen = false;
  bool committed = false;
  // Atomic so status() reads it without the mutex while the worker advances it.
  std::atomic<NS::UInteger> status{CommandBufferStatusNotEnqueued};
  NS::Error* error = nullptr;
  NS::TimeInterval start = 0.0;
  NS::TimeInterval end = 0.0;
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool completed = false;  // waitUntilCompleted may return
  int waiters = 0;         // threads inside waitUntilCompleted
};

// Bindings accumulate across set calls and are copied into each dispatch; once ended, every
// further call is recorded as misuse.
struct EncoderState {
  CommandBuffer* buffer;
  CommandBufferState* owner;
  bool compute;
  bool ended = false;
  const ComputePipelineState* pipeline = nullptr;
  std::array<BoundBuffer, MTL_STAND_IN_BINDINGS> buffers;
  std::array<const Texture*, MTL_STAND_IN_BINDINGS> textures{};
};

}  // namespace MTL

// The one place that builds and reaches into the objects.
class MTLStandInAccess {
 public:
  static NS::String* NewString(const char* text) { return new NS::String(text); }
  static NS::Error* NewError(NS::Integer code, const char* text) { return new NS::Error(code, text); }
  static NS::Bundle* NewBundle(const char* folder) { return new NS::Bundle(folder); }
  static NS::AutoreleasePool* NewPool() { return new NS::AutoreleasePool(); }
  static MTL::Device* NewDevice(const MTLStandIn::DeviceOptions& options) {
    // The name string made here belongs to the device state and is released by Device's
    // destructor.
    auto* state = new MTL::DeviceState{NewString(options.name.c_str()), options.floatFiltering};
    return new MTL::Device(state);
  }
  static MTL::TextureDescriptor* NewDescriptor() { return new MTL::TextureDescriptor(); }
  static MTL::Buffer* NewBuffer(MTL::BufferState* s) { return new MTL::Buffer(s); }
  static MTL::Texture* NewTexture(MTL::TextureState* s) { return new MTL::Texture(s); }
  static MTL::Library* NewLibrary(MTL::Device* d, const void* table) { return new MTL::Library(d, table); }
  static MTL::Function* NewFunction(MTL::FunctionState* s) { return new MTL::Function(s); }
  static MTL::ComputePipelineState* NewPipeline(MTL::Device* d, MTL::FunctionState* f,
                                                NS::UInteger w, NS::UInteger m) {
    return new MTL::ComputePipelineState(d, f, w, m);
  }
  static MTL::CommandQueue* NewQueue(MTL::QueueState* s) { return new MTL::CommandQueue(s); }
  static MTL::CommandBuffer* NewCommandBuffer(MTL::CommandBufferState* s) {
    return new MTL::CommandBuffer(s);
  }
  static MTL::ComputeCommandEncoder* NewCompute(MTL::EncoderState* s) {
    return new MTL::ComputeCommandEncoder(s);
  }
  static MTL::BlitCommandEncoder* NewBlit(MTL::EncoderState* s) { return new MTL::BlitCommandEncoder(s); }
  // An encoder on a command buffer, autoreleased; the command buffer counts it open only
  // once it is made and in the pool.
  template <class Encoder>
  static Encoder* OpenEncoder(MTL::CommandBuffer* buffer, Encoder* (*make)(MTL::EncoderState*), bool compute) {
    // A committed command buffer gives no encoder. The state passes to the encoder only once make
    // has returned; if make throws, the unique_ptr frees it.
    MTL::CommandBufferState* owner = buffer->state_;
    if (owner->committed) return nullptr;
    std::unique_ptr<MTL::EncoderState> state(new MTL::EncoderState());
    state->buffer = buffer;
    state->owner = owner;
    state->compute = compute;
    Encoder* encoder = make(state.get());
    state.release();
    encoder->autorelease();
    // Opening a second encoder while one is open records a fault, unless one is already recorded,
    // but still hands out the new encoder; the buffer then fails when it runs.
    if (owner->encoderOpen && owner->encodingFault.empty()) {
      owner->encodingFault = "an encoder was opened before the previous one ended";
    }
    owner->encoderOpen = true;
    return encoder;
  }

  static MTL::BufferState* State(const MTL::Buffer* b) { return b->state_; }
  static MTL::TextureState* State(const MTL::Texture* t) { return t->state_; }
  static MTL::FunctionState* State(const MTL::Function* f) { return f->state_; }
  static MTL::FunctionState* State(const MTL::ComputePipelineState* p) { return p->function_; }
  static MTL::CommandBufferState* State(const MTL::CommandBuffer* c) { return c->state_; }
  static MTL::QueueState* State(const MTL::CommandQueue* q) { return q->state_; }
  static const void* Table(const MTL::Library* l) { return l->table_; }
  static std::shared_ptr<MTL::QueueState>& Shared(MTL::CommandQueue* q);

  static void Execute(MTL::CommandBuffer* buffer);
  static void Worker(std::shared_ptr<MTL::QueueState> queue);
  static bool RunCommand(const MTL::Command& c, std::string* fault);
  // Retained only once the command buffer has it on its list, so that an allocation
  // failing in between leaves nothing retained.
  static void Hold(MTL::CommandBufferState* s, const NS::Object* o) {
    if (o == nullptr) return;
    s->held.push_back(const_cast<NS::Object*>(o));
    const_cast<NS::Object*>(o)->retain();
  }
};


// operator[] makes an empty entry for a queue not in the map; newCommandQueue relies on this to
// register a new queue's state.
std::shared_ptr<MTL::QueueState>& MTLStandInAccess::Shared(MTL::CommandQueue* q) {
  std::lock_guard<std::mutex> lock(G().queueStatesMutex);
  return G().queueStates[q];
}

// ---------------------------------------------------------------------------------------
// NS

namespace NS {

Object::Object(ObjectKind kind) : kind_(kind) {
  g_live[static_cast<size_t>(kind)].fetch_add(1);
  g_made[static_cast<size_t>(kind)].fetch_add(1);
}

Object::~Object() { g_live[static_cast<size_t>(kind_)].fetch_sub(1); }

// A relaxed increment is enough: the caller already holds a reference, so the object can't be
// freed under it.
Object* Object::retain() {
  refs_.fetch_add(1, std::memory_order_relaxed);
  return this;
}

void Object::release() {
  // acq_rel makes every write another thread made before its own release visible to the thread
  // that drops the last reference and deletes.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// An object that can't be put in the pool (an allocation failing there) is released
// before the failure goes on: the caller never got it, and nothing else would.
Object* Object::autorelease() {
  // Into the innermost pool of this thread, or among the orphans when the thread has none.
  try {
    (t_pools.pools.empty() ? t_pools.orphans : t_pools.pools.back()).push_back(this);
  } catch (...) {
    release();
    throw;
  }
  return this;
}

// A snapshot only: other threads may retain or release at the same moment.
UInteger Object::retainCount() const { return static_cast<UInteger>(refs_.load()); }

// A null text becomes the empty string; the strdup copy is freed in the destructor.
String::String(const char* text) : Object(ObjectKind::String), text_(strdup(text ? text : "")) {}
String::~String() { std::free(text_); }
// Autoreleased; the encoding argument is ignored and the text is kept as given.
String* String::string(const char* text, StringEncoding) {
  String* s = MTLStandInAccess::NewString(text);
  s->autorelease();
  return s;
}
const char* String::utf8String() const { return text_; }

// The error owns its description string and releases it when destroyed.
Error::Error(Integer code, const char* description)
    : Object(ObjectKind::Error), code_(code), description_(MTLStandInAccess::NewString(description)) {}
Error::~Error() { description_->release(); }

// The resource path is the folder plus "/Resources"; newDefaultLibrary appends "/default.metallib"
// to it.
Bundle::Bundle(const char* folder)
    : Object(ObjectKind::Bundle),
      resources_(MTLStandInAccess::NewString((std::string(folder) + "/Resources").c_str())) {}
Bundle::~Bundle() { resources_->release(); }

// Made once, with the language's thread-safe static initialisation: the folder of the running
// executable from /proc/self/exe, or "." when readlink fails or the path holds no slash.
Bundle* Bundle::mainBundle() {
  static Bundle* main = [] {
    char path[PATH_MAX];
    // readlink writes no terminator; reading at most sizeof path - 1 bytes leaves room for the one
    // written at path[n].
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string folder = ".";
    if (n > 0) {
      path[n] = '\0';
      folder = path;
      const size_t slash = folder.rfind('/');
      folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    Bundle* b = MTLStandInAccess::NewBundle(folder.c_str());
    // Lives for the process, outside the counters.
    g_live[static_cast<size_t>(ObjectKind::Bundle)].fetch_sub(1);
    // The Bundle constructor made a resources String as well, so that count is taken back too.
    g_live[static_cast<size_t>(ObjectKind::String)].fetch_sub(1);
    return b;
  }();
  return main;
}

// Only a path naming an existing directory gives a bundle; it is not checked for a Resources
// folder inside.
Bundle* Bundle::bundle(const String* path) {
  struct stat st;
  if (path == nullptr || stat(path->utf8String(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  Bundle* b = MTLStandInAccess::NewBundle(path->utf8String());
  b->autorelease();
  return b;
}

AutoreleasePool::AutoreleasePool() : Object(ObjectKind::AutoreleasePool) {}
AutoreleasePool::~AutoreleasePool() = default;
AutoreleasePool* AutoreleasePool::alloc() { return MTLStandInAccess::NewPool(); }
// Pushes a new innermost pool; if the push throws, the pool object is released and the exception
// goes on, so the caller is left holding nothing.
AutoreleasePool* AutoreleasePool::init() {
  try {
    t_pools.pools.emplace_back();
  } catch (...) {
    release();
    throw;
  }
  return this;
}
// Empties the innermost pool of the current thread, whichever pool object it is called on. The
// pool is popped before its objects are released, so objects autoreleased during those releases
// land in the outer pool or among the orphans. Then the pool object itself is released.
void AutoreleasePool::drain() {
  std::vector<Object*> objects;
  if (!t_pools.pools.empty()) {
    objects.swap(t_pools.pools.back());
    t_pools.pools.pop_back();
  }
  for (Object* o : objects) o->release();
  release();
}

}  // namespace NS

// ---------------------------------------------------------------------------------------
// MTL

namespace MTL {

// Returns the installed device retained once more for the caller, or null when none is installed.
Device* CreateSystemDefaultDevice() {
  std::lock_guard<std::mutex> lock(G().deviceMutex);
  if (G().systemDevice == nullptr) return nullptr;
  G().systemDevice->retain();
  return G().systemDevice;
}

Device::Device(DeviceState* state) : Object(NS::ObjectKind::Device), state_(state) {}
Device::~Device() {
  state_->name->release();
  delete state_;
}
NS::String* Device::name() const { return state_->name; }
bool Device::supports32BitFloatFiltering() const { return state_->floatFiltering; }

// The first calls, as many as the nullCommandQueues knob holds, return null. The queue retains its
// device; the state is registered before the worker starts, so commit finds it through Shared.
CommandQueue* Device::newCommandQueue() {
  if (TakeCount(&MTLStandIn::Knobs::nullCommandQueues)) return nullptr;
  auto state = std::make_shared<QueueState>();
  state->device = this;
  retain();
  CommandQueue* queue = MTLStandInAccess::NewQueue(state.get());
  MTLStandInAccess::Shared(queue) = state;
  state->worker = std::thread(&MTLStandInAccess::Worker, state);
  return queue;
}

Buffer* Device::newBuffer(NS::UInteger length, ResourceOptions options) {
  return newBuffer(nullptr, length, options);
}

// Zero length or a length over a nonzero bufferByteLimit gives null. buffersBeforeFailing lets
// that many calls through before failBufferAllocations counts. Example: 2 and 1: calls one and two
// succeed, call three returns null, call four succeeds again.
Buffer* Device::newBuffer(const void* bytes, NS::UInteger length, ResourceOptions options) {
  const MTLStandIn::Knobs knobs = Knobs();
  if (length == 0 || (knobs.bufferByteLimit != 0 && length > knobs.bufferByteLimit)) return nullptr;
  if (!TakeCount(&MTLStandIn::Knobs::buffersBeforeFailing) &&
      TakeCount(&MTLStandIn::Knobs::failBufferAllocations)) {
    return nullptr;
  }
  // 64-byte aligned, and nothrow so an exhausted heap gives null instead of an exception; freed by
  // Buffer's destructor with the same alignment.
  auto* data = static_cast<unsigned char*>(::operator new[](length, std::align_val_t(64), std::nothrow));
  if (data == nullptr) return nullptr;
  if (bytes != nullptr) {
    std::memcpy(data, bytes, length);
  } else {
    // With no source bytes the buffer starts zero-filled.
    std::memset(data, 0, length);
  }
  retain();
  // Only the private storage bit makes the buffer unreachable by the processor; contents() then
  // returns null.
  const bool shared = (options & ResourceStorageModePrivate) == 0;
  return MTLStandInAccess::NewBuffer(new BufferState{this, data, length, shared});
}

// Refuses a null descriptor, a zero side, any format but R32Float or RGBA32Float, and a level
// count of zero or above the full chain, e.g. above 10 for 640x360.
Texture* Device::newTexture(const TextureDescriptor* d) {
  if (d == nullptr || d->width() == 0 || d->height() == 0 ||
      (d->pixelFormat() != PixelFormatR32Float && d->pixelFormat() != PixelFormatRGBA32Float) ||
      d->mipmapLevelCount() == 0 || d->mipmapLevelCount() > FullChain(d->width(), d->height())) {
    return nullptr;
  }
  const MTLStandIn::Knobs knobs = Knobs();
  // Bytes over all levels. Example RGBA32Float 4x2 with a full chain of 3 levels: 8 + 2 + 1
  // texels, 11 * 16 = 176 bytes, compared with a nonzero textureByteLimit.
  uint64_t bytes = 0;
  for (NS::UInteger l = 0; l < d->mipmapLevelCount(); ++l) {
    bytes += static_cast<uint64_t>(std::max<NS::UInteger>(1, d->width() >> l)) *
             std::max<NS::UInteger>(1, d->height() >> l) * BytesPerPixel(d->pixelFormat());
  }
  if (knobs.textureByteLimit != 0 && bytes > knobs.textureByteLimit) return nullptr;
  if (TakeCount(&MTLStandIn::Knobs::failTextureAllocations)) return nullptr;
  // Held until the texture owns it: an allocation failure on the way leaves nothing behind.
  std::unique_ptr<TextureState> state(new TextureState{this, d->pixelFormat(), d->width(), d->height(),
                                                       d->usage(), d->storageMode(), {}});
  // Each level is allocated zero-filled, so a new texture reads as zeros at every level.
  for (NS::UInteger l = 0; l < d->mipmapLevelCount(); ++l) {
    state->levels.emplace_back(static_cast<size_t>(std::max<NS::UInteger>(1, d->width() >> l)) *
                               std::max<NS::UInteger>(1, d->height() >> l) * Channels(d->pixelFormat()),
                               0.0f);
  }
  Texture* texture = MTLStandInAccess::NewTexture(state.get());
  state.release();
  // The device is retained only once the texture exists, so a failure above leaves its count
  // alone.
  retain();
  return texture;
}

// Every failure returns null and, when error is given, an autoreleased error carrying the reason.
Library* Device::newDefaultLibrary(const NS::Bundle* bundle, NS::Error** error) {
  auto fail = [&](const char* text) -> Library* {
    if (error != nullptr) {
      *error = MTLStandInAccess::NewError(1, text);
      (*error)->autorelease();
    }
    return nullptr;
  };
  if (bundle == nullptr) return fail("no bundle was given");
  const std::string path = std::string(bundle->resourcePath()->utf8String()) + "/default.metallib";
  if (Knobs().noLibrary) return fail(("no library found at " + path).c_str());
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(G().libraryFilesMutex);
    auto found = G().libraryFiles.find(path);
    if (found != G().libraryFiles.end()) {
      handle = found->second;
    } else {
      // RTLD_NOW resolves all symbols when the file opens, so a broken file fails here instead of
      // on a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* why = dlerror();
        return fail(why != nullptr ? why : ("no library found at " + path).c_str());
      }
      // Only a successful open is cached; a failed path is tried again on the next call.
      G().libraryFiles[path] = handle;
    }
  }
  // The entry function returns the library's table of registered kernels; a file without it is
  // refused.
  auto entry = reinterpret_cast<MTLStandInLibraryEntry>(dlsym(handle, MTL_STAND_IN_LIBRARY_SYMBOL));
  if (entry == nullptr) return fail(("not a library: " + path).c_str());
  retain();
  // The library retains its device; its table lives in the loaded file, which is never unloaded.
  return MTLStandInAccess::NewLibrary(this, entry());
}

// When the failingPipeline knob names this function, the call returns null, with an error only
// when pipelineError is nonempty. Otherwise the pipeline gets its own copy of the function state,
// with execution width and thread limit taken from the knobs at this moment.
ComputePipelineState* Device::newComputePipelineState(const Function* function, NS::Error** error) {
  if (function == nullptr) return nullptr;
  FunctionState* f = MTLStandInAccess::State(function);
  const MTLStandIn::Knobs knobs = Knobs();
  if (!knobs.failingPipeline.empty() && knobs.failingPipeline == f->name) {
    if (error != nullptr && !knobs.pipelineError.empty()) {
      *error = MTLStandInAccess::NewError(2, knobs.pipelineError.c_str());
      (*error)->autorelease();
    }
    return nullptr;
  }
  retain();
  return MTLStandInAccess::NewPipeline(this, new FunctionState(*f), knobs.threadExecutionWidth,
                                       knobs.maxThreadsPerThreadgroup);
}

Buffer::Buffer(BufferState* state) : Object(NS::ObjectKind::Buffer), state_(state) {}
Buffer::~Buffer() {
  ::operator delete[](state_->bytes, std::align_val_t(64));
  state_->device->release();
  delete state_;
}
NS::UInteger Buffer::length() const { return state_->length; }
// Private storage belongs to the GPU alone: no address for the processor.
void* Buffer::contents() const { return state_->shared ? state_->bytes : nullptr; }
Device* Buffer::device() const { return state_->device; }

TextureDescriptor::TextureDescriptor() : Object(NS::ObjectKind::TextureDescriptor) {}
TextureDescriptor::~TextureDescriptor() = default;
// A mipmapped descriptor asks for the full chain, FullChain(width, height) levels; otherwise one
// level. The descriptor is autoreleased.
TextureDescriptor* TextureDescriptor::texture2DDescriptor(PixelFormat format, NS::UInteger width,
                                                          NS::UInteger height, bool mipmapped) {
  TextureDescriptor* d = MTLStandInAccess::NewDescriptor();
  d->format_ = format;
  d->width_ = width;
  d->height_ = height;
  d->levels_ = mipmapped ? FullChain(width, height) : 1;
  d->autorelease();
  return d;
}

Texture::Texture(TextureState* state) : Object(NS::ObjectKind::Texture), state_(state) {}
Texture::~Texture() {
  state_->device->release();
  delete state_;
}
PixelFormat Texture::pixelFormat() const { return state_->format; }
NS::UInteger Texture::width() const { return state_->width; }
NS::UInteger Texture::height() const { return state_->height; }
NS::UInteger Texture::mipmapLevelCount() const { return state_->levels.size(); }
TextureUsage Texture::usage() const { return state_->usage; }
StorageMode Texture::storageMode() const { return state_->storage; }
Device* Texture::device() const { return state_->device; }

Function::Function(FunctionState* state) : Object(NS::ObjectKind::Function), state_(state) {}
Function::~Function() { delete state_; }
// Each call makes a new autoreleased string.
NS::String* Function::name() const {
  return NS::String::string(state_->name.c_str(), NS::UTF8StringEncoding);
}

Library::Library(Device* device, const void* table)
    : Object(NS::ObjectKind::Library), device_(device), table_(table) {}
Library::~Library() { device_->release(); }

// The missingFunction knob makes that one name unfound. Otherwise a linear search by exact name;
// an unknown name gives null. The Function is not autoreleased, unlike String::string.
Function* Library::newFunction(const NS::String* name) {
  if (name == nullptr) return nullptr;
  const std::string wanted = name->utf8String();
  const MTLStandIn::Knobs knobs = Knobs();
  if (!knobs.missingFunction.empty() && knobs.missingFunction == wanted) return nullptr;
  const auto* table = static_cast<const MTLStandInLibraryTable*>(table_);
  for (uint32_t i = 0; i < table->count; ++i) {
    if (wanted == table->functions[i].name) {
      return MTLStandInAccess::NewFunction(new FunctionState{wanted, table->functions[i].run});
    }
  }
  return nullptr;
}

ComputePipelineState::ComputePipelineState(Device* device, FunctionState* function,
                                           NS::UInteger width, NS::UInteger maxThreads)
    : Object(NS::ObjectKind::ComputePipelineState),
      device_(device),
      function_(function),
      executionWidth_(width),
      maxThreads_(maxThreads) {}
ComputePipelineState::~ComputePipelineState() {
  delete function_;
  device_->release();
}

CommandQueue::CommandQueue(QueueState* state) : Object(NS::ObjectKind::CommandQueue), state_(state) {}
// Removes the queue's entry, marks the worker to stop and wakes it. A thread can't join itself, so
// when this runs on the worker, from its last release, the worker is detached instead; its own
// shared_ptr keeps the state alive.
CommandQueue::~CommandQueue() {
  std::shared_ptr<QueueState> shared;
  {
    std::lock_guard<std::mutex> lock(G().queueStatesMutex);
    auto found = G().queueStates.find(this);
    shared = found->second;
    G().queueStates.erase(found);
  }
  {
    std::lock_guard<std::mutex> lock(G().schedule);
    shared->stop = true;
  }
  G().scheduleChanged.notify_all();
  // A committed buffer holds its queue, so none is pending here; the last one may end on
  // the worker itself.
  if (shared->worker.get_id() == std::this_thread::get_id()) {
    shared->worker.detach();
  } else {
    shared->worker.join();
  }
  // Releases the device retained in newCommandQueue, only once the worker is joined or detached.
  shared->device->release();
}
Device* CommandQueue::device() const { return state_->device; }

// The first calls, as many as the nullCommandBuffers knob holds, return null; otherwise the
// command buffer is autoreleased, so the caller retains it to keep it past the pool.
CommandBuffer* CommandQueue::commandBuffer() {
  if (TakeCount(&MTLStandIn::Knobs::nullCommandBuffers)) return nullptr;
  auto state = std::make_unique<CommandBufferState>();
  state->queue = this;
  CommandBuffer* buffer = MTLStandInAccess::NewCommandBuffer(state.get());
  state.release();
  buffer->autorelease();
  return buffer;
}

CommandBuffer::CommandBuffer(CommandBufferState* state)
    : Object(NS::ObjectKind::CommandBuffer), state_(state) {}
// Releases whatever is still held, as for a buffer never committed; Execute empties held after its
// own releases, so nothing is released twice.
CommandBuffer::~CommandBuffer() {
  for (NS::Object* o : state_->held) o->release();
  if (state_->error != nullptr) state_->error->release();
  delete state_;
}

ComputeCommandEncoder* CommandBuffer::computeCommandEncoder() {
  return MTLStandInAccess::OpenEncoder(this, &MTLStandInAccess::NewCompute, true);
}

BlitCommandEncoder* CommandBuffer::blitCommandEncoder() {
  return MTLStandInAccess::OpenEncoder(this, &MTLStandInAccess::NewBlit, false);
}

// A handler added after commit is dropped without notice.
void CommandBuffer::addCompletedHandler(const CommandBufferHandler& handler) {
  if (!state_->committed) state_->handlers.push_back(handler);
}

// A second commit does nothing. Locks are taken log first, then schedule; the buffer and its queue
// are retained for the worker, which releases both after Execute.
void CommandBuffer::commit() {
  if (state_->committed) return;
  // What can fail (an allocation) comes first: a commit that fails leaves the command
  // buffer as it was, uncommitted, and neither logged nor queued.
  MTLStandIn::CommittedBuffer entry{state_->queue, state_->log};
  std::shared_ptr<QueueState> queueState = MTLStandInAccess::Shared(state_->queue);
  {
    std::lock_guard<std::mutex> log(G().logMutex);
    // If anything inside the schedule section throws, the log entry is popped again, so a failed
    // commit leaves no trace.
    G().commitLog.push_back(std::move(entry));
    try {
      std::lock_guard<std::mutex> lock(G().schedule);
      queueState->pending.push_back(this);
      if (state_->encoderOpen && state_->encodingFault.empty()) {
        state_->encodingFault = "the command buffer was committed with an encoder still open";
      }
      state_->committed = true;
      state_->status = CommandBufferStatusCommitted;
      retain();  // the queue's, until everything is done
      state_->queue->retain();
      state_->queueState = std::move(queueState);
      // waiting falls when a worker takes the buffer, unfinished only once the worker is done with
      // it.
      ++G().waiting;
      ++G().unfinished;
    } catch (...) {
      G().commitLog.pop_back();
      throw;
    }
  }
  // Wakes the workers blocked on scheduleChanged, among them this queue's.
  G().scheduleChanged.notify_all();
}

// Returns at once for an uncommitted buffer. waiters counts the threads inside, so Execute under
// lateHandlers can wait for every one to leave before running handlers.
void CommandBuffer::waitUntilCompleted() {
  if (!state_->committed) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  ++state_->waiters;
  state_->doneChanged.wait(lock, [&] { return state_->completed; });
  --state_->waiters;
  // Lets Execute's wait for waiters to reach zero re-check.
  state_->doneChanged.notify_all();
}

CommandBufferStatus CommandBuffer::status() const {
  return static_cast<CommandBufferStatus>(state_->status.load());
}
// Read under the mutex because the worker sets the error at completion.
NS::Error* CommandBuffer::error() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->error;
}
NS::TimeInterval CommandBuffer::GPUStartTime() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->start;
}
NS::TimeInterval CommandBuffer::GPUEndTime() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->end;
}

// Encoders ----------------------------------------------------------------------------

namespace {

// Logs each set slot: 'y' for bytes with their length; 'b' for a buffer with the bytes left after
// its offset, e.g. 768 for offset 256 into 1024 and 0 for any offset past the end; 't' for
// textures, with 0.
void LogBindings(const std::array<BoundBuffer, MTL_STAND_IN_BINDINGS>& buffers,
                 const std::array<const Texture*, MTL_STAND_IN_BINDINGS>& textures,
                 MTLStandIn::EncodedCommand* out) {
  for (NS::UInteger i = 0; i < MTL_STAND_IN_BINDINGS; ++i) {
    const BoundBuffer& b = buffers[i];
    if (!b.bound) continue;
    if (b.isBytes) {
      out->bindings.push_back({'y', i, nullptr, b.bytes.size()});
    } else {
      out->bindings.push_back({'b', i, b.buffer, b.buffer->length() - std::min(b.offset, b.buffer->length())});
    }
  }
  for (NS::UInteger i = 0; i < MTL_STAND_IN_BINDINGS; ++i) {
    if (textures[i] != nullptr) out->bindings.push_back({'t', i, textures[i], 0});
  }
}

// Keeps only the first misuse text; later ones are dropped.
void Misuse(EncoderState* e, const char* text) {
  if (e->owner->encodingFault.empty()) e->owner->encodingFault = text;
}

bool Usable(EncoderState* e) {
  if (e->ended) {
    Misuse(e, "an encoder was used after it ended");
    return false;
  }
  return true;
}

// A resource is used on the device that made it: one of another device bound to an
// encoder fails the command buffer.
bool OnEncoderDevice(EncoderState* e, const Device* device, const char* what) {
  // A resource belongs to the encoder's device when its device is the one that made the command
  // buffer's queue.
  if (device == e->owner->queue->device()) return true;
  Misuse(e, what);
  return false;
}
// A null buffer passes, so it can clear a slot.
bool OnEncoderDevice(EncoderState* e, const Buffer* buffer) {
  return buffer == nullptr || OnEncoderDevice(e, buffer->device(), "a buffer of another device was bound");
}
bool OnEncoderDevice(EncoderState* e, const Texture* texture) {
  return texture == nullptr || OnEncoderDevice(e, texture->device(), "a texture of another device was bound");
}

// Ending twice does nothing; clearing encoderOpen lets the next encoder open without a fault.
void EndEncoder(EncoderState* e) {
  if (e->ended) return;
  e->ended = true;
  e->owner->encoderOpen = false;
}

}  // namespace

// Retains the command buffer, so it lives as long as the encoder that writes into it.
ComputeCommandEncoder::ComputeCommandEncoder(EncoderState* state)
    : Object(NS::ObjectKind::ComputeCommandEncoder), state_(state) {
  state_->buffer->retain();
}
ComputeCommandEncoder::~ComputeCommandEncoder() {
  state_->buffer->release();
  delete state_;
}

void ComputeCommandEncoder::setComputePipelineState(const ComputePipelineState* pipeline) {
  if (Usable(state_)) state_->pipeline = pipeline;
}

// A null buffer leaves the slot unbound. The offset isn't checked here: at run time a slot whose
// offset is at or past the end is passed to the kernel unbound, and the kernel faults on it.
void ComputeCommandEncoder::setBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index) {
  if (!Usable(state_)) return;
  if (index >= MTL_STAND_IN_BINDINGS) return Misuse(state_, "a buffer index is out of range");
  if (!OnEncoderDevice(state_, buffer)) return;
  BoundBuffer b;
  b.buffer = buffer;
  b.offset = offset;
  b.bound = buffer != nullptr;
  state_->buffers[index] = b;
}

void ComputeCommandEncoder::setBytes(const void* bytes, NS::UInteger length, NS::UInteger index) {
  if (!Usable(state_)) return;
  if (index >= MTL_STAND_IN_BINDINGS) return Misuse(state_, "a bytes index is out of range");
  // Takes 1 to 4096 bytes, copied now, so the caller's memory may change or go away right after.
  if (bytes == nullptr || length == 0 || length > 4096) return Misuse(state_, "setBytes takes 1 to 4096 bytes");
  BoundBuffer b;
  b.bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + length);
  b.isBytes = true;
  b.bound = true;
  state_->buffers[index] = b;
}

void ComputeCommandEncoder::setTexture(const Texture* texture, NS::UInteger index) {
  if (!Usable(state_)) return;
  if (index >= MTL_STAND_IN_BINDINGS) return Misuse(state_, "a texture index is out of range");
  if (!OnEncoderDevice(state_, texture)) return;
  state_->textures[index] = texture;
}

// Records a snapshot of the current bindings: later set calls don't change this dispatch.
// Everything bound is held until completion. A missing pipeline isn't refused here; RunCommand
// fails the buffer for it.
void ComputeCommandEncoder::dispatchThreadgroups(Size groups, Size threads) {
  if (!Usable(state_)) return;
  Command c;
  c.kind = Command::kDispatch;
  c.pipeline = state_->pipeline;
  c.buffers = state_->buffers;
  c.textures = state_->textures;
  c.groups = groups;
  c.threads = threads;
  CommandBufferState* owner = state_->owner;
  MTLStandInAccess::Hold(owner, c.pipeline);
  for (const BoundBuffer& b : c.buffers) {
    if (b.bound && !b.isBytes) MTLStandInAccess::Hold(owner, b.buffer);
  }
  for (const Texture* t : c.textures) MTLStandInAccess::Hold(owner, t);
  MTLStandIn::EncodedCommand entry;
  entry.encoder = "compute";
  entry.operation = "dispatch";
  entry.function = c.pipeline != nullptr ? MTLStandInAccess::State(c.pipeline)->name : "";
  entry.groups = groups;
  entry.threadsPerGroup = threads;
  entry.texture = nullptr;
  LogBindings(c.buffers, c.textures, &entry);
  owner->log.push_back(entry);
  owner->commands.push_back(std::move(c));
}

void ComputeCommandEncoder::endEncoding() { EndEncoder(state_); }

BlitCommandEncoder::BlitCommandEncoder(EncoderState* state)
    : Object(NS::ObjectKind::BlitCommandEncoder), state_(state) {
  state_->buffer->retain();
}
BlitCommandEncoder::~BlitCommandEncoder() {
  state_->buffer->release();
  delete state_;
}

// The bytes-per-image argument is unnamed and ignored. Only missing objects, a slice other than 0
// and a foreign device are refused here; the region is checked when the command runs.
void BlitCommandEncoder::copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset,
                                        NS::UInteger sourceBytesPerRow, NS::UInteger,
                                        Size sourceSize, const Texture* destination,
                                        NS::UInteger destinationSlice, NS::UInteger destinationLevel,
                                        Origin destinationOrigin) {
  if (!Usable(state_)) return;
  if (source == nullptr || destination == nullptr) return Misuse(state_, "a blit copy lacks its buffer or texture");
  if (destinationSlice != 0) return Misuse(state_, "a 2-D texture has one slice");
  if (!OnEncoderDevice(state_, source) || !OnEncoderDevice(state_, destination)) return;
  Command c;
  c.kind = Command::kCopy;
  c.source = source;
  c.sourceOffset = sourceOffset;
  c.bytesPerRow = sourceBytesPerRow;
  c.size = sourceSize;
  c.texture = destination;
  c.level = destinationLevel;
  c.origin = destinationOrigin;
  MTLStandInAccess::Hold(state_->owner, source);
  MTLStandInAccess::Hold(state_->owner, destination);
  MTLStandIn::EncodedCommand entry{"blit", "copyFromBuffer", "", sourceSize, {0, 0, 0}, {}, destination};
  entry.bindings.push_back({'b', 0, source, source->length()});
  state_->owner->log.push_back(entry);
  state_->owner->commands.push_back(std::move(c));
}

// Only the texture is recorded; the averaging happens when the buffer runs.
void BlitCommandEncoder::generateMipmaps(const Texture* texture) {
  if (!Usable(state_)) return;
  if (texture == nullptr) return Misuse(state_, "mipmaps of no texture");
  if (!OnEncoderDevice(state_, texture)) return;
  Command c;
  c.kind = Command::kMipmaps;
  c.texture = texture;
  MTLStandInAccess::Hold(state_->owner, texture);
  state_->owner->log.push_back({"blit", "generateMipmaps", "", {0, 0, 0}, {0, 0, 0}, {}, texture});
  state_->owner->commands.push_back(std::move(c));
}

void BlitCommandEncoder::endEncoding() { EndEncoder(state_); }

}  // namespace MTL

// ---------------------------------------------------------------------------------------
// Execution

namespace {

// The first fault text of one dispatch, shared by every thread running its groups.
struct FaultRecord {
  std::mutex mutex;
  std::string text;
};

// Keeps the first text and sets the flag that makes the remaining groups, and RunGroup's remaining
// rows, skip their work.
void RecordFault(const MTLStandInDispatch* d, const char* text) {
  auto* record = static_cast<FaultRecord*>(d->faultState);
  std::lock_guard<std::mutex> lock(record->mutex);
  if (record->text.empty()) record->text = text;
  d->faulted->store(1);
}

}  // namespace

// Returns false with *fault set for the first problem; the comma expressions assign the text and
// give false in one return.
bool MTLStandInAccess::RunCommand(const MTL::Command& c, std::string* fault) {
  using MTL::Command;
  if (c.kind == Command::kCopy) {
    MTL::TextureState* t = State(c.texture);
    const MTL::BufferState* b = State(c.source);
    // Example: a 2x2 region at origin (1, 1) on level 1 of an 8x4 texture: the level is 4x2, so
    // row 1 + 2 passes its height and the copy faults.
    if (c.level >= t->levels.size()) return *fault = "a blit copy names a missing level", false;
    const NS::UInteger lw = std::max<NS::UInteger>(1, t->width >> c.level);
    const NS::UInteger lh = std::max<NS::UInteger>(1, t->height >> c.level);
    const NS::UInteger bpp = BytesPerPixel(t->format);
    if (c.size.width == 0 || c.size.height == 0 || c.origin.x + c.size.width > lw ||
        c.origin.y + c.size.height > lh) {
      return *fault = "a blit copy lies outside the texture", false;
    }
    // Bytes the copy reaches: the start of its last row plus one row of pixels. Example: 3 rows of
    // 2 RGBA32Float pixels, 64 bytes a row, offset 16: 16 + 2 * 64 + 32 = 176 bytes.
    const uint64_t need = static_cast<uint64_t>(c.sourceOffset) +
                          static_cast<uint64_t>(c.size.height - 1) * c.bytesPerRow + c.size.width * bpp;
    // A row pitch narrower than a row of pixels would make rows overlap, so it is refused as well.
    if (c.bytesPerRow < c.size.width * bpp || need > b->length) {
      return *fault = "a blit copy reads outside the buffer", false;
    }
    float* level = t->levels[c.level].data();
    const NS::UInteger channels = Channels(t->format);
    for (NS::UInteger y = 0; y < c.size.height; ++y) {
      // Float offset of the destination row start: rows of the level are lw texels wide, each
      // Channels floats.
      std::memcpy(level + ((c.origin.y + y) * lw + c.origin.x) * channels,
                  b->bytes + c.sourceOffset + y * c.bytesPerRow, c.size.width * bpp);
    }
    return true;
  }
  // Each level is the 2x2 box average of the one before. At an odd edge x1 and y1 clamp to the
  // last column or row, so on a 1-wide level one texel is counted twice. Example: width 5 to 2: x
  // = 1 averages columns 2 and 3; column 4 is never read.
  if (c.kind == Command::kMipmaps) {
    MTL::TextureState* t = State(c.texture);
    const NS::UInteger channels = Channels(t->format);
    for (size_t l = 1; l < t->levels.size(); ++l) {
      const NS::UInteger pw = std::max<NS::UInteger>(1, t->width >> (l - 1));
      const NS::UInteger ph = std::max<NS::UInteger>(1, t->height >> (l - 1));
      const NS::UInteger w = std::max<NS::UInteger>(1, t->width >> l);
      const NS::UInteger h = std::max<NS::UInteger>(1, t->height >> l);
      const float* src = t->levels[l - 1].data();
      float* dst = t->levels[l].data();
      for (NS::UInteger y = 0; y < h; ++y) {
        for (NS::UInteger x = 0; x < w; ++x) {
          const NS::UInteger x1 = std::min(2 * x + 1, pw - 1);
          const NS::UInteger y1 = std::min(2 * y + 1, ph - 1);
          for (NS::UInteger k = 0; k < channels; ++k) {
            dst[(y * w + x) * channels + k] =
                0.25f * (src[(2 * y * pw + 2 * x) * channels + k] + src[(2 * y * pw + x1) * channels + k] +
                         src[(y1 * pw + 2 * x) * channels + k] + src[(y1 * pw + x1) * channels + k]);
          }
        }
      }
    }
    return true;
  }

  // A dispatch needs a pipeline, at least one thread, no more than a nonzero
  // maxTotalThreadsPerThreadgroup, and depth 1 for threads and groups. Example: 16x16x1 is 256
  // threads; a limit of 0 means no limit.
  if (c.pipeline == nullptr) return *fault = "a dispatch without a compute pipeline state", false;
  const NS::UInteger threads = c.threads.width * c.threads.height * c.threads.depth;
  const NS::UInteger maxThreads = c.pipeline->maxTotalThreadsPerThreadgroup();
  if (threads == 0 || (maxThreads != 0 && threads > maxThreads) || c.threads.depth != 1 ||
      c.groups.depth != 1) {
    return *fault = "a dispatch's thread groups exceed the pipeline's limit", false;
  }
  FaultRecord record;
  std::atomic<int> faulted{0};
  MTLStandInDispatch d;
  // Zeroed, so every slot not filled below has null data, which the kernel-side checks fault on.
  std::memset(&d, 0, sizeof d);
  for (size_t i = 0; i < MTL_STAND_IN_BINDINGS; ++i) {
    const MTL::BoundBuffer& b = c.buffers[i];
    if (b.bound && b.isBytes) {
      d.buffers[i] = {const_cast<unsigned char*>(b.bytes.data()), b.bytes.size()};
    } else if (b.bound) {
      const MTL::BufferState* s = State(b.buffer);
      // An offset at or past the end leaves the slot null.
      if (b.offset < s->length) d.buffers[i] = {s->bytes + b.offset, s->length - b.offset};
    }
    if (c.textures[i] != nullptr) {
      MTL::TextureState* t = State(c.textures[i]);
      // Only level 0 is bound; the usage flags decide whether the kernel may read or write it,
      // checked on each access.
      d.textures[i] = {t->levels[0].data(), static_cast<uint32_t>(t->width),
                       static_cast<uint32_t>(t->height), static_cast<uint32_t>(Channels(t->format)),
                       (t->usage & MTL::TextureUsageShaderRead) != 0,
                       (t->usage & MTL::TextureUsageShaderWrite) != 0};
    }
  }
  d.threadsPerGroup[0] = static_cast<uint32_t>(c.threads.width);
  d.threadsPerGroup[1] = static_cast<uint32_t>(c.threads.height);
  d.fault = &RecordFault;
  d.faultState = &record;
  d.faulted = &faulted;
  const MTLStandInGroupFunction run = State(c.pipeline)->run;
  const uint64_t gw = c.groups.width;
  // Group index i maps to (i % gw, i / gw): with 4 groups across, i = 6 runs group (2, 1).
  const std::function<void(uint64_t)> group = [&](uint64_t i) {
    if (faulted.load(std::memory_order_relaxed) == 0) {
      run(&d, static_cast<uint32_t>(i % gw), static_cast<uint32_t>(i / gw));
    }
  };
  // Runs groups.width * groups.height groups and returns once all are done.
  Groups().Run(static_cast<uint64_t>(c.groups.width) * c.groups.height, group);
  if (faulted.load() != 0) {
    *fault = State(c.pipeline)->name + ": " + record.text;
    return false;
  }
  return true;
}

// Runs on the queue's worker: start time, Scheduled, the first fault from encoding or the
// failOnGPU knob, commands until one faults, end time and error, final status, handlers in a pool,
// release of held objects, then completed.
void MTLStandInAccess::Execute(MTL::CommandBuffer* buffer) {
  MTL::CommandBufferState* s = State(buffer);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The zeroGPUStartTime knob makes the start time exactly 0.
    s->start = Knobs().zeroGPUStartTime ? 0.0 : NowSeconds();
  }
  s->status = MTL::CommandBufferStatusScheduled;
  std::string fault = s->encodingFault;
  if (fault.empty() && TakeCount(&MTLStandIn::Knobs::failOnGPU)) {
    fault = "Execution of the command buffer was aborted due to an error during execution.";
  }
  for (size_t i = 0; fault.empty() && i < s->commands.size(); ++i) RunCommand(s->commands[i], &fault);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The end is never earlier than the start, even against a start of 0.
    s->end = std::max(NowSeconds(), s->start);
    if (!fault.empty()) s->error = NewError(1, fault.c_str());
  }
  // Set before any handler runs, so handlers and waiters read the final status.
  s->status = fault.empty() ? MTL::CommandBufferStatusCompleted : MTL::CommandBufferStatusError;
  if (Knobs().lateHandlers) {
    // Let every waiter go first, then give its thread a moment to run on, so that code
    // that counts on a handler having run once the wait returns shows it.
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->completed = true;
      s->doneChanged.notify_all();
      s->doneChanged.wait(lock, [&] { return s->waiters == 0; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    // A pool around the handlers, so what they autorelease on the worker is released here instead
    // of waiting among the orphans until the worker exits.
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    for (const MTL::CommandBufferHandler& handler : s->handlers) handler(buffer);
    pool->drain();
  }
  s->handlers.clear();
  // Released after the handlers, so a handler can still use what the commands used.
  for (NS::Object* o : s->held) o->release();
  s->held.clear();
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Set last unless lateHandlers already set it: a waiter that returns sees the handlers run and
    // the held objects released.
    s->completed = true;
  }
  s->doneChanged.notify_all();
}

// One per queue. It sleeps until its queue is stopped or the gate is open with work pending, and
// returns when woken with nothing pending. The shared_ptr argument keeps the queue state valid
// even after the CommandQueue object is gone.
void MTLStandInAccess::Worker(std::shared_ptr<MTL::QueueState> queue) {
  for (;;) {
    MTL::CommandBuffer* next = nullptr;
    {
      std::unique_lock<std::mutex> lock(G().schedule);
      G().scheduleChanged.wait(lock, [&] { return queue->stop || (!G().held && !queue->pending.empty()); });
      if (queue->pending.empty()) return;  // stopped
      next = queue->pending.front();
      queue->pending.pop_front();
      --G().waiting;
    }
    Execute(next);
    // The owner is read first: releasing next may delete its state.
    MTL::CommandQueue* owner = State(next)->queue;
    State(next)->queueState.reset();
    next->release();
    owner->release();  // may end the queue, and this thread with it
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(G().schedule);
      --G().unfinished;
      // stop is read under the lock; when the release above ended the queue, it is true and the
      // worker returns without touching anything more.
      stop = queue->stop;
    }
    G().scheduleChanged.notify_all();
    if (stop) return;
  }
}

// Per thread: the Invocation RunGroup is running, which the kernel-side argument helpers and Fault
// read; each pool thread has its own.
const void*& MTLStandInCurrentInvocation() {
  static thread_local const void* invocation = nullptr;
  return invocation;
}

// ---------------------------------------------------------------------------------------
// Controls

namespace MTLStandIn {

// Only the exact value "1" turns it on.
bool LateHandlersByDefault() {
  const char* value = std::getenv("MTL_STAND_IN_LATE_HANDLERS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Replaces the installed device and releases the old one outside the lock; the new device's
// creation reference is kept by Globals, and the pointer is returned without an extra retain.
MTL::Device* InstallSystemDevice(const DeviceOptions& options) {
  MTL::Device* device = MTLStandInAccess::NewDevice(options);
  MTL::Device* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(G().deviceMutex);
    old = G().systemDevice;
    G().systemDevice = device;
  }
  if (old != nullptr) old->release();
  return device;
}

void RemoveSystemDevice() {
  MTL::Device* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(G().deviceMutex);
    old = G().systemDevice;
    G().systemDevice = nullptr;
  }
  if (old != nullptr) old->release();
}

// Makes a device without installing it; CreateSystemDefaultDevice doesn't return it.
MTL::Device* NewDevice(const DeviceOptions& options) { return MTLStandInAccess::NewDevice(options); }

Knobs GetKnobs() { return ::Knobs(); }

void SetKnobs(const Knobs& knobs) {
  std::lock_guard<std::mutex> lock(G().knobMutex);
  G().knobs = knobs;
}

// Resets to a default-constructed set of knobs.
void ResetKnobs() { SetKnobs(Knobs()); }

// Commits still queue up, but no worker starts a buffer until ReleaseQueues; one already running
// finishes.
void HoldQueues() {
  std::lock_guard<std::mutex> lock(G().schedule);
  G().held = true;
}

void ReleaseQueues() {
  {
    std::lock_guard<std::mutex> lock(G().schedule);
    G().held = false;
  }
  G().scheduleChanged.notify_all();
}

// Committed but not yet taken by a worker.
int CommittedNotRun() {
  std::lock_guard<std::mutex> lock(G().schedule);
  return G().waiting;
}

// Returns once every committed buffer has run, its handlers are done and its held objects are
// released.
void WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(G().schedule);
  G().scheduleChanged.wait(lock, [] { return G().unfinished == 0; });
}

long LiveObjects(NS::ObjectKind kind) { return g_live[static_cast<size_t>(kind)].load(); }

long ObjectsMade(NS::ObjectKind kind) { return g_made[static_cast<size_t>(kind)].load(); }

long LiveObjectsTotal() {
  long total = 0;
  for (const auto& n : g_live) total += n.load();
  return total;
}

// Names come from the same X-macro list as ObjectKind, in the same order; only kinds with live
// objects appear, as in "Buffer=2 Texture=1".
std::string LiveObjectReport() {
  static const char* const kNames[] = {
#define MTL_STAND_IN_KIND_NAME(name) #name,
      MTL_STAND_IN_OBJECT_KINDS(MTL_STAND_IN_KIND_NAME)
#undef MTL_STAND_IN_KIND_NAME
  };
  std::string report;
  for (size_t i = 0; i < g_live.size(); ++i) {
    const long n = g_live[i].load();
    if (n == 0) continue;
    if (!report.empty()) report += ' ';
    report += std::string(kNames[i]) + "=" + std::to_string(n);
  }
  return report;
}

// A copy of one level's floats, or an empty vector for a level past the last.
std::vector<float> TextureContents(const MTL::Texture* texture, NS::UInteger level) {
  const MTL::TextureState* t = MTLStandInAccess::State(texture);
  return level < t->levels.size() ? t->levels[level] : std::vector<float>();
}

// A copy taken under the lock, so later commits don't change it.
std::vector<CommittedBuffer> CommitLog() {
  std::lock_guard<std::mutex> lock(G().logMutex);
  return G().commitLog;
}

void ClearCommitLog() {
  std::lock_guard<std::mutex> lock(G().logMutex);
  G().commitLog.clear();
}

}  // namespace MTLStandIn
