// Runs a check in a fresh child process, for what a process decides once (a backend's
// set-up, a library bound): its failures are printed there and reported here. The parent
// must not have started what the child starts (an OpenCL runtime, a stand-in's workers).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "ChildWait.h"

inline void InChild(const std::function<void()>& check) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    check();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_TRUE(WaitForChild(pid, &status, 0, "the child process of this check"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
