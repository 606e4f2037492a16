// The dynamic loader as the macOS flavour calls it, on this machine: the system's own loader,
// except that a system framework opened by its full path opens this machine's library in
// its place. The flavour's code calls dlopen as on macOS; through its include point it
// reaches the stand-in under that name. Never part of a real build.
#pragma once

#include <dlfcn.h>

namespace dlfcn_standin {

// dlopen: a system framework's path opens the library that stands in for it, with the same
// mode; every other name goes to the system's loader unchanged.
void* Open(const char* file, int mode);

}  // namespace dlfcn_standin

#define dlopen(file, mode) dlfcn_standin::Open(file, mode)
