// Waits on another thread's progress with a bound: a regression that stops it fails the
// test with the caller's message instead of hanging the run until CI's limit. The bound
// is far above any wait that ends; it times nothing.
#pragma once

#include <chrono>
#include <thread>

#include "D3D12StandInControl.h"

constexpr std::chrono::seconds kBoundedWaitLimit{60};

// Yields until `done()` holds; false once the limit has passed first.
template <class Done>
bool WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + kBoundedWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Until the Direct3D 12 stand-in's queues have finished everything submitted to them.
inline bool D3D12QueuesIdle() {
  return WaitUntil([] { return tapeloom_d3d12::PendingOperations() == 0; });
}
