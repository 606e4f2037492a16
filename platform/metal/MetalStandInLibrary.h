// The contract between the Metal stand-in and a library file in its processor form: the
// file exports one table of functions by name, and the stand-in runs a function one
// thread group at a time with the bindings of the dispatch.
#pragma once

#include <atomic>
#include <cstdint>

#define MTL_STAND_IN_BINDINGS 31

// A buffer argument, or bytes set inline: null data when the index is not bound.
struct MTLStandInBuffer {
  void* data;
  uint64_t length;
};

// Level 0 of a texture, rows without gaps: null data when the index is not bound.
struct MTLStandInTexture {
  float* data;
  uint32_t width;
  uint32_t height;
  uint32_t channels;  // 4 for RGBA32Float, 1 for R32Float
  bool readable;      // usage includes shader read
  bool writable;      // usage includes shader write
};

struct MTLStandInDispatch {
  MTLStandInBuffer buffers[MTL_STAND_IN_BINDINGS];
  MTLStandInTexture textures[MTL_STAND_IN_BINDINGS];
  uint32_t threadsPerGroup[2];
  // The first fault of the dispatch ends it and fails its command buffer.
  void (*fault)(const MTLStandInDispatch* dispatch, const char* text);
  void* faultState;
  std::atomic<int>* faulted;
};

// Runs every thread of group (groupX, groupY).
typedef void (*MTLStandInGroupFunction)(const MTLStandInDispatch* dispatch, uint32_t groupX,
                                        uint32_t groupY);

struct MTLStandInFunction {
  const char* name;
  MTLStandInGroupFunction run;
};

struct MTLStandInLibraryTable {
  uint32_t count;
  const MTLStandInFunction* functions;
};

// The invocation a thread of this process is running, as the library's processor form
// records it. Kept by the stand-in, not by the library file: a library opened at run time
// keeps no thread-local storage of its own.
const void*& MTLStandInCurrentInvocation();

// The one symbol a library file exports.
#define MTL_STAND_IN_LIBRARY_SYMBOL "MTLStandInLibraryFunctions"
typedef const MTLStandInLibraryTable* (*MTLStandInLibraryEntry)();
