// The renderer's OpenCL table, tapped for tests: while a tap lives, every slot of the
// process's table goes through a wrapper that counts the call, writes down dispatches
// and buffer writes, can make the call fail as the runtime would, and otherwise forwards
// it to the runtime. The table is restored when the tap goes. One tap at a time; not for
// tests that render from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "OpenCLAPI.h"

enum class OpenCLSlot {
#define TAPELOOM_TAP_SLOT_ENUM(name) name,
  TAPELOOM_OPENCL_API_SLOTS(TAPELOOM_TAP_SLOT_ENUM)
#undef TAPELOOM_TAP_SLOT_ENUM
  kCount
};

// One clEnqueueNDRangeKernel as the renderer asked for it.
struct TappedDispatch {
  std::string kernel;
  cl_uint dimensions;
  bool offset;  // a global offset was given
  size_t global[2];
  bool local;   // a local size was given
  bool event;   // an event was asked for
};

// One clEnqueueWriteBuffer.
struct TappedWrite {
  size_t bytes;
  bool blocking;
};

class OpenCLAPITap {
 public:
  OpenCLAPITap() : api_(GetAPI()), runtime_(*api_) {
    current_ = this;
#define TAPELOOM_TAP_INSTALL(name) \
  api_->name = &Wrapper<&OpenCLAPI::name, static_cast<int>(OpenCLSlot::name)>::Call;
    TAPELOOM_OPENCL_API_SLOTS(TAPELOOM_TAP_INSTALL)
#undef TAPELOOM_TAP_INSTALL
  }
  ~OpenCLAPITap() {
    *api_ = runtime_;
    current_ = nullptr;
  }
  OpenCLAPITap(const OpenCLAPITap&) = delete;
  OpenCLAPITap& operator=(const OpenCLAPITap&) = delete;

  // The table as the runtime bound it, and the process's table itself.
  const OpenCLAPI& runtime() const { return runtime_; }
  OpenCLAPI* table() { return api_; }

  // Call number `n` of the slot, counting from 1 from now on, fails.
  void FailCall(OpenCLSlot slot, int n) { fail_at_[Index(slot)] = calls_[Index(slot)] + n; }
  // Every call of the slot for which the test says so fails (checked after the call is
  // written down, so the test can look at it).
  void FailWhen(OpenCLSlot slot, std::function<bool()> test) { fail_when_[Index(slot)] = std::move(test); }

  int calls(OpenCLSlot slot) const { return calls_[Index(slot)]; }
  // Calls that reached the runtime and succeeded (for the create calls: made an object).
  int succeeded(OpenCLSlot slot) const { return succeeded_[Index(slot)]; }
  const std::vector<TappedDispatch>& dispatches() const { return dispatches_; }
  const std::vector<TappedWrite>& writes() const { return writes_; }
  std::vector<std::string> DispatchedKernels() const {
    std::vector<std::string> names;
    for (const TappedDispatch& d : dispatches_) names.push_back(d.kernel);
    return names;
  }

  // Forgets what was counted and written down; injected failures stay.
  void Clear() {
    for (int i = 0; i < kSlots; ++i) {
      fail_at_[i] = fail_at_[i] > calls_[i] ? fail_at_[i] - calls_[i] : 0;
      calls_[i] = 0;
      succeeded_[i] = 0;
    }
    dispatches_.clear();
    writes_.clear();
  }

 private:
  static constexpr int kSlots = static_cast<int>(OpenCLSlot::kCount);
  static int Index(OpenCLSlot slot) { return static_cast<int>(slot); }

  template <auto Member, int Slot,
            typename F = std::remove_reference_t<decltype(std::declval<OpenCLAPI&>().*Member)>>
  struct Wrapper;

  template <auto Member, int Slot, typename R, typename... A>
  struct Wrapper<Member, Slot, R(CL_API_CALL*)(A...)> {
    static R CL_API_CALL Call(A... args) {
      OpenCLAPITap& tap = *current_;
      const int n = ++tap.calls_[Slot];
      tap.Note<Slot>(args...);
      const bool fail = n == tap.fail_at_[Slot] || (tap.fail_when_[Slot] && tap.fail_when_[Slot]());
      if (fail) {
        if constexpr (std::is_same_v<R, cl_int>) {
          return CL_OUT_OF_RESOURCES;
        } else {
          // The create calls report through their last argument.
          cl_int* error = std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
          if (error != nullptr) *error = CL_OUT_OF_RESOURCES;
          return nullptr;
        }
      }
      const R result = (tap.runtime_.*Member)(args...);
      bool ok;
      if constexpr (std::is_same_v<R, cl_int>) {
        ok = result == CL_SUCCESS;
      } else {
        ok = result != nullptr;
      }
      if (ok) ++tap.succeeded_[Slot];
      return result;
    }
  };

  template <int Slot, typename... A>
  void Note(A... args) {
    [[maybe_unused]] auto a = std::forward_as_tuple(args...);
    if constexpr (Slot == static_cast<int>(OpenCLSlot::clEnqueueNDRangeKernel)) {
      TappedDispatch d{};
      char name[64] = {};
      clGetKernelInfo(std::get<1>(a), CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
      d.kernel = name;
      d.dimensions = std::get<2>(a);
      d.offset = std::get<3>(a) != nullptr;
      for (cl_uint i = 0; i < 2 && i < d.dimensions; ++i) d.global[i] = std::get<4>(a)[i];
      d.local = std::get<5>(a) != nullptr;
      d.event = std::get<8>(a) != nullptr;
      dispatches_.push_back(d);
    } else if constexpr (Slot == static_cast<int>(OpenCLSlot::clEnqueueWriteBuffer)) {
      writes_.push_back(TappedWrite{std::get<4>(a), std::get<2>(a) == CL_TRUE});
    }
  }

  static inline OpenCLAPITap* current_ = nullptr;

  OpenCLAPI* api_;
  const OpenCLAPI runtime_;
  int calls_[kSlots] = {};
  int succeeded_[kSlots] = {};
  int fail_at_[kSlots] = {};
  std::function<bool()> fail_when_[kSlots];
  std::vector<TappedDispatch> dispatches_;
  std::vector<TappedWrite> writes_;
};
