// Binding the renderer's OpenCL table and reading a build log through it; the same in
// every flavour, whatever library and lookup the flavour's GetAPI uses.
#include "OpenCLAPI.h"

#include <cstring>
#include <vector>

namespace {

struct Slot {
  const char* name;
  void (*store)(OpenCLAPI* table, void* symbol);
};

#define TAPELOOM_OPENCL_API_SLOT(name)                                 \
  Slot{#name, [](OpenCLAPI* table, void* symbol) {                     \
         table->name = reinterpret_cast<decltype(table->name)>(symbol); \
       }},
constexpr Slot kSlots[] = {TAPELOOM_OPENCL_API_SLOTS(TAPELOOM_OPENCL_API_SLOT)};
#undef TAPELOOM_OPENCL_API_SLOT

// The order the names are looked up in; the first one missing stops the lookup there.
constexpr int kBindingOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 8, 9, 10};
static_assert(sizeof kBindingOrder / sizeof kBindingOrder[0] == sizeof kSlots / sizeof kSlots[0],
              "every slot is bound once");

}  // namespace

void BindOpenCLAPI(OpenCLAPI* table, const std::function<void*(const char* name)>& lookup) {
  for (int slot : kBindingOrder) {
    void* symbol = lookup(kSlots[slot].name);
    if (symbol == nullptr) return;
    kSlots[slot].store(table, symbol);
  }
  table->loaded = true;
}

std::string ReadOpenCLBuildLog(const OpenCLAPI& api, cl_program program, cl_device_id device) {
  size_t size = 0;
  if (api.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
          CL_SUCCESS ||
      size == 0) {
    return std::string();
  }
  std::vector<char> log(size + 1, '\0');
  if (api.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) !=
      CL_SUCCESS) {
    return std::string();
  }
  return std::string(log.data(), strnlen(log.data(), kOpenCLBuildLogLimit));
}
