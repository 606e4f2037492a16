// The Windows services of the stand-in and its knobs and records.
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Win32StandInControl.h"
#include "Win32StandInState.h"

namespace win32_standin {

std::atomic<int64_t> g_liveOpenCLBuffers{0};
std::atomic<int64_t> g_liveOpenCLEvents{0};

namespace {

// This machine's OpenCL runtime, by its system name.
constexpr const char* kRuntimeFile = "libOpenCL.so.1";

// Per-kind call counts, each bumped before its fault is checked, so the first call of a kind is
// call 1; SetKnobs replaces the whole struct, so every count starts again from 0.
struct Counters {
  uint32_t eventCreations = 0;
  uint32_t waits = 0;
  uint32_t dupenvs = 0;
  std::map<std::string, uint64_t> openclCalls;
};

std::mutex g_mutex;  // guards everything below that is not atomic
Knobs g_knobs;
Counters g_counters;
std::vector<LoadRecord> g_loads;
std::vector<std::string> g_debugOutput;
std::set<const char*> g_environmentCopies;
std::atomic<uint64_t> g_sleeps{0};
// Modules handed out by Load minus those released by FreeLibrary; both modules are static objects,
// so a load or release only moves this count.
std::atomic<int64_t> g_liveModules{0};

// True when the 1-based call number falls in the fault's window: with nth 3 and count 2, calls 3
// and 4 hit and call 5 does not (5 - 3 = 2 is not below 2); with count 0 every call from 3 on
// hits.
bool Hits(const CallFault& fault, uint32_t call) {
  if (fault.nth == 0 || call < fault.nth) return false;
  return fault.count == 0 || call - fault.nth < fault.count;
}

// Counts a call of one kind and says whether the knobs make it fail.
bool Faulted(uint32_t Counters::*counter, CallFault Knobs::*fault) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Hits(g_knobs.*fault, ++(g_counters.*counter));
}

// ---- Library loading ----

}  // namespace
}  // namespace win32_standin

// A loaded module: the runtime, or the planted file that exports nothing.
struct TapeloomWin32Module {
  win32_standin::LoadOutcome kind;
};

namespace win32_standin {
namespace {

TapeloomWin32Module g_runtimeModule{LoadOutcome::kRuntime};
TapeloomWin32Module g_plantedModule{LoadOutcome::kPlanted};

void* RuntimeHandle() {
  // Opened on first use under the function-local static's thread-safe initialisation and then
  // reused; a failed open stays null for the rest of the process, so every later load of the
  // runtime finds nothing.
  static void* const handle = dlopen(kRuntimeFile, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

bool IsOpenCLName(const std::string& name) {
  static const char kName[] = "opencl.dll";
  // sizeof counts the terminating NUL, hence the minus one; the loop then folds only ASCII
  // capitals, so "OPENCL.DLL" matches.
  if (name.size() != sizeof kName - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return false;
  }
  return true;
}

std::string Narrow(LPCWSTR name) {
  std::string out;
  for (; name != nullptr && *name != 0; ++name) {
    // Characters outside 1..0x7F become '?', so only an ASCII spelling can match; the test for > 0
    // also covers a signed wchar_t.
    out += (*name > 0 && *name < 0x80) ? static_cast<char>(*name) : '?';
  }
  return out;
}

HMODULE Load(const std::string& name, DWORD flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  LoadOutcome outcome = LoadOutcome::kNotFound;
  if (IsOpenCLName(name) && !g_knobs.openclAbsent) {
    const bool system_directory_only = (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
    if (g_knobs.openclPlantedOnly) {
      // In planted-only mode a load restricted to the system directory finds nothing and any other
      // load gets the module that exports nothing, without touching the real runtime.
      if (!system_directory_only) outcome = LoadOutcome::kPlanted;
    } else if (RuntimeHandle() != nullptr) {
      outcome = LoadOutcome::kRuntime;
    }
  }
  g_loads.push_back(LoadRecord{name, flags, outcome});
  switch (outcome) {
    case LoadOutcome::kRuntime:
      ++g_liveModules;
      return &g_runtimeModule;
    case LoadOutcome::kPlanted:
      ++g_liveModules;
      return &g_plantedModule;
    default:
      return nullptr;
  }
}

// ---- Events ----

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool manual_reset;
  bool signaled;
};

std::mutex g_eventsMutex;
// Keyed by the Event's own address, which MakeEvent hands out as the handle; the map holds one
// owning pointer per open handle.
std::map<HANDLE, std::shared_ptr<Event>> g_events;

std::shared_ptr<Event> FindEvent(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  const auto it = g_events.find(handle);
  // Returns a copy of the shared pointer, so an event closed while a caller still uses it lives
  // until that caller is done.
  return it == g_events.end() ? nullptr : it->second;
}

HANDLE MakeEvent(BOOL manual_reset, BOOL initial_state) {
  if (Faulted(&Counters::eventCreations, &Knobs::eventCreationFails)) return nullptr;
  std::shared_ptr<Event> event = std::make_shared<Event>();
  event->manual_reset = manual_reset != FALSE;
  event->signaled = initial_state != FALSE;
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  HANDLE handle = event.get();
  g_events.emplace(handle, std::move(event));
  return handle;
}

}  // namespace

void* RuntimeSymbol(const char* name) {
  void* handle = RuntimeHandle();
  return handle == nullptr ? nullptr : dlsym(handle, name);
}

bool OpenCLCallRefused(int, const char* name, int32_t* code) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The count rises on every call, refused or not, and OpenCLCalls reports it; operator[] starts a
  // new name at 0, so its first call is 1.
  const uint64_t call = ++g_counters.openclCalls[name];
  const OpenCLFault& fault = g_knobs.openclFault;
  if (fault.name != name || !Hits(fault.calls, static_cast<uint32_t>(call))) return false;
  *code = fault.code;
  return true;
}

bool CraftedBuildLog(std::string* log) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_knobs.craftBuildLog) return false;
  *log = g_knobs.buildLog;
  return true;
}

// ---- Control ----

void SetKnobs(const Knobs& knobs) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_knobs = knobs;
  // Counters restart from 0 with the new knobs; loads, debug output, sleeps and live counts are
  // kept.
  g_counters = Counters{};
}

void Reset() {
  SetKnobs(Knobs{});
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loads.clear();
  g_debugOutput.clear();
  g_sleeps = 0;
}

std::vector<LoadRecord> Loads() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_loads;
}

int64_t LiveModules() { return g_liveModules.load(); }

uint64_t OpenCLCalls(const char* name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_counters.openclCalls.find(name);
  return it == g_counters.openclCalls.end() ? 0 : it->second;
}

int64_t LiveOpenCLBuffers() { return g_liveOpenCLBuffers.load(); }
int64_t LiveOpenCLEvents() { return g_liveOpenCLEvents.load(); }

int64_t LiveEvents() {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  return static_cast<int64_t>(g_events.size());
}

uint64_t Sleeps() { return g_sleeps.load(); }

int64_t LiveEnvironmentCopies() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<int64_t>(g_environmentCopies.size());
}

std::vector<std::string> DebugOutput() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_debugOutput;
}

}  // namespace win32_standin

using namespace win32_standin;

// ---- The Windows services ----

HMODULE WINAPI LoadLibraryA(LPCSTR name) { return Load(name != nullptr ? name : "", 0); }
HMODULE WINAPI LoadLibraryW(LPCWSTR name) { return Load(Narrow(name), 0); }

HMODULE WINAPI LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags) {
  if (reserved != nullptr) return nullptr;
  return Load(name != nullptr ? name : "", flags);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags) {
  if (reserved != nullptr) return nullptr;
  return Load(Narrow(name), flags);
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (module != &g_runtimeModule || name == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_knobs.hiddenEntryPoint == name) return nullptr;
  }
  if (FARPROC wrapper = OpenCLWrapper(name)) return wrapper;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(RuntimeSymbol(name)));
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (module != &g_runtimeModule && module != &g_plantedModule) return FALSE;
  --g_liveModules;
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  return MakeEvent(manual_reset, initial_state);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
  return MakeEvent(manual_reset, initial_state);
}

BOOL WINAPI SetEvent(HANDLE handle) {
  const std::shared_ptr<Event> event = FindEvent(handle);
  if (!event) return FALSE;
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled = true;
  }
  // Notified after the lock is released; each waiter rechecks signaled under the event's mutex, so
  // with an auto-reset event the first to wake clears it and the rest go back to waiting.
  event->changed.notify_all();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  const std::shared_ptr<Event> event = FindEvent(handle);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signaled = false;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  const std::shared_ptr<Event> event = FindEvent(handle);
  // An unknown handle fails before the wait is counted; Faulted counts this wait and the timeout
  // knob below reads that same count without bumping it, so both knobs number waits alike, and a
  // failing wait is decided first.
  if (!event || Faulted(&Counters::waits, &Knobs::waitFails)) return WAIT_FAILED;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Hits(g_knobs.waitTimesOut, g_counters.waits)) return WAIT_TIMEOUT;
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  const auto ready = [&] { return event->signaled; };
  if (milliseconds == INFINITE) {
    event->changed.wait(lock, ready);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!event->manual_reset) event->signaled = false;
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  // Only events are handles here; erasing drops the map's owner, and the Event goes once no waiter
  // holds a copy.
  return g_events.erase(handle) == 1 ? TRUE : FALSE;
}

void WINAPI Sleep(DWORD milliseconds) {
  ++g_sleeps;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_debugOutput.emplace_back(text != nullptr ? text : "");
}

errno_t _dupenv_s(char** copy, size_t* count, const char* name) {
  if (copy == nullptr || name == nullptr) return EINVAL;
  *copy = nullptr;
  if (count != nullptr) *count = 0;
  if (Faulted(&Counters::dupenvs, &Knobs::dupenvFails)) return ENOMEM;
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  const size_t size = std::strlen(value) + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return ENOMEM;
  std::memcpy(text, value, size);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_environmentCopies.insert(text);
  }
  *copy = text;
  if (count != nullptr) *count = size;
  return 0;
}

// This overload takes a char pointer, so the copies _dupenv_s hands out come here; a pointer never
// recorded is just passed to std::free.
void free(char* copy) noexcept {
  if (copy != nullptr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_environmentCopies.erase(copy);
  }
  std::free(copy);
}
