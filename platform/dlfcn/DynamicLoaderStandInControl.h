// What the loader stand-in records, for tests: every open of a system framework by its
// path, in order.
#pragma once

#include <string>
#include <vector>

namespace dlfcn_standin {

struct FrameworkOpen {
  std::string path;  // as asked
  int mode;          // the dlopen mode bits
};

std::vector<FrameworkOpen> FrameworkOpens();

}  // namespace dlfcn_standin
