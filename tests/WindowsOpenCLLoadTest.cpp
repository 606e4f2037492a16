// Binding the OpenCL library and building the staged backend's objects happen once per
// process and a failure is final, so each case runs in a child process of its own: a
// machine without the library, a runtime that lacks one entry point, a library that only
// an unsafe search would find, each step of the staged backend's set-up refusing, and an
// exception inside the set-up.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "TapeloomGPUBackends.h"
#include "TapeloomOpenCL.h"
#include "TapeloomPremiereOpenCL.h"
#include "TapeloomWin32.h"
#include "support/AllocationFaults.h"
#include "support/InChild.h"
#include "support/Win32Harness.h"

namespace {

using win32_standin::Knobs;
using win32_standin::LoadOutcome;

// Every load asks for the library by its system name, in the system directory only.
void ExpectSystemDirectoryLoads(size_t count, LoadOutcome outcome) {
  const std::vector<win32_standin::LoadRecord> loads = win32_standin::Loads();
  ASSERT_EQ(count, loads.size());
  for (const win32_standin::LoadRecord& load : loads) {
    EXPECT_EQ("OpenCL.dll", load.name);
    EXPECT_EQ(LOAD_LIBRARY_SEARCH_SYSTEM32, load.flags);
    EXPECT_EQ(outcome, load.outcome);
  }
}

// The staged backend binds its 20 entry points, the renderer its table of 12; the first
// name missing leaves either unbound, silently, for the life of the process.
TEST(WindowsOpenCLLoad, MissingLibraryOrEntryPointLeavesOpenCLUnbound) {
  struct Case {
    const char* what;
    bool absent;
    const char* hidden;
    bool backend;
    bool renderer;
  };
  const Case cases[] = {
      {"no library", true, "", false, false},
      {"no clGetPlatformIDs", false, "clGetPlatformIDs", false, true},
      {"no clEnqueueWriteBuffer (the backend never calls it)", false, "clEnqueueWriteBuffer",
       false, false},
      {"no clEnqueueBarrierWithWaitList (an OpenCL 1.1 runtime)", false,
       "clEnqueueBarrierWithWaitList", false, false},
      {"no clReleaseContext", false, "clReleaseContext", false, true},
      {"no clGetProgramBuildInfo", false, "clGetProgramBuildInfo", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InChild([&] {
      Knobs knobs;
      knobs.openclAbsent = c.absent;
      knobs.hiddenEntryPoint = c.hidden;
      ScopedWin32Knobs scope(knobs);
      EXPECT_EQ(c.backend ? 1 : 0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      EXPECT_EQ(c.backend ? 1 : 0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      EXPECT_EQ(c.renderer, GetAPI()->loaded);
      EXPECT_EQ(GetAPI(), GetAPI());
      if (!c.renderer) {
        // Any device: the factory gives up before it looks at one.
        int handle = 0;
        const VHSPrDevice device{&handle, &handle, &handle, &handle,
                                 nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(nullptr, VHSPrCreateOpenCL(device));
      }
      ExpectSystemDirectoryLoads(2, c.absent ? LoadOutcome::kNotFound : LoadOutcome::kRuntime);
      EXPECT_TRUE(win32_standin::DebugOutput().empty());
      if (!c.backend) {
        // The set-up never started.
        EXPECT_EQ(0u, win32_standin::OpenCLCalls("clGetPlatformIDs"));
        float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        TapeloomUniforms u{};
        EXPECT_EQ(0, TapeloomGPURender(kGPUFrameworkOpenCL, &u, pixel, 1, 1, pixel, nullptr));
      }
    });
  }
}

// A file planted where a search by bare name looks (the host's folder, the current
// directory, the path) is never loaded: the library is asked for in the system directory.
TEST(WindowsOpenCLLoad, LibraryFoundOnlyByAnUnsafeSearchIsNotLoaded) {
  InChild([] {
    Knobs knobs;
    knobs.openclPlantedOnly = true;
    ScopedWin32Knobs scope(knobs);
    EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    EXPECT_FALSE(GetAPI()->loaded);
    ExpectSystemDirectoryLoads(2, LoadOutcome::kNotFound);
    EXPECT_EQ(0, win32_standin::LiveModules());
  });
}

// Any step of the set-up refusing makes OpenCL unavailable for the process: what was made
// is released, and the set-up is not tried again.
TEST(WindowsOpenCLLoad, RefusedSetUpIsFinalAndLeavesNothing) {
  struct Case {
    const char* call;
    uint32_t nth;
    cl_int code;
  };
  const Case cases[] = {
      {"clGetPlatformIDs", 1, CL_INVALID_VALUE},
      {"clGetDeviceIDs", 1, CL_DEVICE_NOT_FOUND},
      {"clCreateContext", 1, CL_OUT_OF_HOST_MEMORY},
      {"clCreateCommandQueue", 1, CL_OUT_OF_RESOURCES},
      {"clBuildProgram", 1, CL_BUILD_PROGRAM_FAILURE},
      {"clCreateKernel", 3, CL_INVALID_KERNEL_NAME},
      {"clCreateBuffer", 1, CL_MEM_OBJECT_ALLOCATION_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    InChild([&] {
      Knobs knobs;
      // Every call of that entry point refuses, so a GPU device that a runtime lacks and
      // the default device it has are both refused.
      knobs.openclFault = {c.call, {c.nth, 0}, c.code};
      ScopedWin32Knobs scope(knobs);
      EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      const uint64_t platform_queries = win32_standin::OpenCLCalls("clGetPlatformIDs");
      EXPECT_EQ(0, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
      EXPECT_EQ(platform_queries, win32_standin::OpenCLCalls("clGetPlatformIDs"));
      EXPECT_EQ(0, win32_standin::LiveOpenCLBuffers());
      const uint64_t made_kernels = win32_standin::OpenCLCalls("clCreateKernel") -
                                    (std::string(c.call) == "clCreateKernel" ? 1 : 0);
      EXPECT_EQ(made_kernels, win32_standin::OpenCLCalls("clReleaseKernel"));
      EXPECT_EQ(win32_standin::OpenCLCalls("clCreateProgramWithSource"),
                win32_standin::OpenCLCalls("clReleaseProgram"));
      EXPECT_EQ(win32_standin::OpenCLCalls("clCreateContext") -
                    (std::string(c.call) == "clCreateContext" ? 1 : 0),
                win32_standin::OpenCLCalls("clReleaseContext"));
    });
  }
}

// A standard exception inside the set-up (the platform list can't be allocated) passes to
// the caller and leaves the once flag unset: the next call runs the whole set-up again.
TEST(WindowsOpenCLLoad, AnExceptionInTheSetUpLetsTheNextCallRunItAgain) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's once flag stays taken when an exception leaves it";
#endif
  InChild([] {
    ScopedWin32Knobs scope;
    // Which allocation comes first differs by compiler: fail each in turn until the one
    // made between the platform count and the list. Every earlier one leaves the set-up to
    // run again as well.
    bool at_the_list = false;
    for (long nth = 1; nth <= 32 && !at_the_list; ++nth) {
      const uint64_t queries = win32_standin::OpenCLCalls("clGetPlatformIDs");
      ArmAllocationFailure(nth, CodeInThisProgram);
      EXPECT_THROW(TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL), std::bad_alloc) << nth;
      ASSERT_TRUE(DisarmAllocationFailure()) << nth;
      at_the_list = win32_standin::OpenCLCalls("clGetPlatformIDs") - queries == 1;  // the count, not the list
    }
    ASSERT_TRUE(at_the_list);
    const uint64_t queries = win32_standin::OpenCLCalls("clGetPlatformIDs");
    EXPECT_EQ(0u, win32_standin::OpenCLCalls("clBuildProgram"));
    EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    EXPECT_EQ(queries + 2, win32_standin::OpenCLCalls("clGetPlatformIDs"));
    EXPECT_EQ(1u, win32_standin::OpenCLCalls("clBuildProgram"));
    EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    EXPECT_EQ(queries + 2, win32_standin::OpenCLCalls("clGetPlatformIDs"));
  });
}

TEST(WindowsOpenCLLoad, WorkingRuntimeIsBoundOnceAndBuildsWithoutOptions) {
  InChild([] {
    ScopedWin32Knobs scope;
    EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    EXPECT_EQ(1, TapeloomGPUBackendIsAvailable(kGPUFrameworkOpenCL));
    ExpectSystemDirectoryLoads(1, LoadOutcome::kRuntime);
    EXPECT_EQ(1u, win32_standin::OpenCLCalls("clBuildProgram"));
    EXPECT_EQ(3u, win32_standin::OpenCLCalls("clCreateKernel"));
    EXPECT_EQ(1, win32_standin::LiveOpenCLBuffers());  // the grade table
  });
}

}  // namespace
