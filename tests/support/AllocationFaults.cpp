/*
 * Replaces the program's global operator new and delete with malloc/free versions that can fail on
 * demand, one thread at a time. Arming stores, for the calling thread, a countdown and a caller
 * test; each allocation whose caller passes the test decrements the countdown, and the one that
 * reaches zero fails and sets a flag that disarming returns.
 */
#include "AllocationFaults.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Countdown to the failing allocation; 0 means unarmed.
thread_local long t_untilFailure = 0;
thread_local AllocationCallerTest t_counts = nullptr;
thread_local bool t_failed = false;

void* Allocate(std::size_t bytes, const void* caller) {
  // The caller test runs only while armed, so a null test is never called. With nth 3, the third
  // counted allocation fails.
  if (t_untilFailure > 0 && t_counts(caller) && --t_untilFailure == 0) {
    t_failed = true;
    return nullptr;
  }
  // Zero bytes become 1, so a zero-size new still returns a unique pointer.
  return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

void ArmAllocationFailure(long nth, AllocationCallerTest counts) {
  t_counts = counts;
  t_failed = false;
  t_untilFailure = nth;
}

bool DisarmAllocationFailure() {
  t_untilFailure = 0;
  return t_failed;
}

bool CodeInFileNamed(const void* address, const char* part) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, part) != nullptr;
}

bool CodeInThisProgram(const void* address) {
  Dl_info info{};
  Dl_info program{};
  // Two addresses are in the same loaded file when dladdr gives both the same load base.
  return dladdr(address, &info) != 0 &&
         dladdr(reinterpret_cast<const void*>(&CodeInThisProgram), &program) != 0 &&
         info.dli_fbase == program.dli_fbase;
}

void* operator new(std::size_t bytes) {
  // The return address is the code that called operator new, which the caller test judges.
  if (void* p = Allocate(bytes, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* p = Allocate(bytes, __builtin_return_address(0))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes, __builtin_return_address(0));
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return Allocate(bytes, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
