// Waits on a child process with a bound: a child that hangs is killed and the test fails
// with what it was waiting for, instead of holding the run until ctest's limit. The bound
// is far above any wait that ends, sanitizers and a busy machine included; it times nothing.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

constexpr std::chrono::seconds kChildWaitLimit{300};

// waitpid(pid, status, options) until it reports the child; false, with a failure that
// names `what`, when it errs or the child has neither ended nor (under WUNTRACED) stopped
// within the bound, in which case the child is killed and reaped.
inline bool WaitForChild(pid_t pid, int* status, int options, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + kChildWaitLimit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t waited = waitpid(pid, status, options | WNOHANG);
    if (waited == pid) return true;
    if (waited < 0 && errno != EINTR) {
      ADD_FAILURE() << "waiting for " << what << ": " << std::strerror(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      ADD_FAILURE() << what << " (process " << pid << ") did not end within " << kChildWaitLimit.count()
                    << " s: killed";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}
