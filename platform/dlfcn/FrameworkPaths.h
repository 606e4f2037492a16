// What the framework-path stand-in records, for tests: every open of a system framework by
// its path, in order. Never part of a real build.
#pragma once

#include <string>
#include <vector>

namespace frameworks_standin {

struct FrameworkOpen {
  std::string path;  // as asked
  int mode;          // the dlopen mode bits
};

std::vector<FrameworkOpen> FrameworkOpens();

}  // namespace frameworks_standin
