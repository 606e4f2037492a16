// The Metal stand-in's own controls, for the test host and the tests: devices installed
// on request, knobs that inject each failure the plug-in handles, a gate that holds every
// queue's worker, live-object counters and the log of what each command buffer encoded.
// Nothing here exists on the real platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MetalStandIn.h"

namespace MTLStandIn {

struct DeviceOptions {
  std::string name = "Tapeloom Stand-in GPU";
  bool floatFiltering = true;  // supports32BitFloatFiltering
};

// Makes a device the system default (replacing any other); the stand-in keeps it until
// RemoveSystemDevice. Returns it, borrowed.
MTL::Device* InstallSystemDevice(const DeviceOptions& options = DeviceOptions());
void RemoveSystemDevice();
// A device that is not the system default (+1).
MTL::Device* NewDevice(const DeviceOptions& options = DeviceOptions());

// Whether completed handlers run late (the lateHandlers knob) unless a test says
// otherwise: MTL_STAND_IN_LATE_HANDLERS=1 in the environment, so that a whole suite can run
// with the order the platform does not promise.
bool LateHandlersByDefault();

// Every knob, with its default. A count k applies to the next k calls of its kind.
#define MTL_STAND_IN_KNOBS(X)                                                          \
  X(int, nullCommandQueues, 0)         /* newCommandQueue gives null */               \
  X(int, nullCommandBuffers, 0)        /* commandBuffer gives null */                 \
  X(int, failBufferAllocations, 0)     /* newBuffer gives null */                     \
  X(int, buffersBeforeFailing, 0)      /* newBuffer calls spared before those fail */ \
  X(uint64_t, bufferByteLimit, 0)      /* newBuffer above this size gives null; 0 none */ \
  X(int, failTextureAllocations, 0)    /* newTexture gives null */                    \
  X(uint64_t, textureByteLimit, 0)     /* newTexture above this size gives null; 0 none */ \
  X(bool, noLibrary, false)            /* the bundle holds no default.metallib */     \
  X(std::string, missingFunction, "")  /* newFunction of this name gives null */      \
  X(std::string, failingPipeline, "")  /* the pipeline of this function fails */      \
  X(std::string, pipelineError, "")    /* its error's text; empty: no error object */ \
  X(int, failOnGPU, 0)                 /* committed command buffers end in error */   \
  X(bool, zeroGPUStartTime, false)     /* GPUStartTime reads 0 */                     \
  X(NS::UInteger, threadExecutionWidth, 32)                                            \
  X(NS::UInteger, maxThreadsPerThreadgroup, 1024)                                      \
  /* completed handlers run only after every waitUntilCompleted of their buffer has */ \
  /* returned: the platform orders the two in neither way */                           \
  X(bool, lateHandlers, LateHandlersByDefault())

struct Knobs {
#define MTL_STAND_IN_KNOB_MEMBER(type, name, value) type name = value;
  MTL_STAND_IN_KNOBS(MTL_STAND_IN_KNOB_MEMBER)
#undef MTL_STAND_IN_KNOB_MEMBER
};

Knobs GetKnobs();
void SetKnobs(const Knobs& knobs);
void ResetKnobs();

// The gate: while held, no queue starts a committed command buffer.
void HoldQueues();
void ReleaseQueues();
// Command buffers committed and not yet started, over every queue.
int CommittedNotRun();
// Waits until every committed command buffer has completed, its handlers have run and
// what it held is released. Call with the gate open.
void WaitUntilIdle();

// Objects of a kind alive now (process-lifetime objects such as the main bundle excluded).
long LiveObjects(NS::ObjectKind kind);
long LiveObjectsTotal();
// Objects of a kind made since the process started.
long ObjectsMade(NS::ObjectKind kind);
// "Kind=n" for every kind with live objects, or "" when none are alive.
std::string LiveObjectReport();

// The floats of one level of a texture, rows without gaps (a capture for tests; the
// plug-in's textures are private to the GPU).
std::vector<float> TextureContents(const MTL::Texture* texture, NS::UInteger level);

// The encoding log: what each committed command buffer held, in commit order.
struct EncodedBinding {
  char kind;  // 'b' buffer, 'y' bytes, 't' texture
  NS::UInteger index;
  const void* object;  // the buffer or texture; null for bytes
  uint64_t length;     // bytes of a buffer (from its offset) or of inline bytes
};
struct EncodedCommand {
  std::string encoder;    // "compute" or "blit"
  std::string operation;  // "dispatch", "copyFromBuffer", "generateMipmaps"
  std::string function;   // the pipeline's function of a dispatch
  MTL::Size groups;
  MTL::Size threadsPerGroup;
  std::vector<EncodedBinding> bindings;  // by kind, then index
  const void* texture;  // the destination of a blit
};
struct CommittedBuffer {
  const void* queue;
  std::vector<EncodedCommand> commands;
};
std::vector<CommittedBuffer> CommitLog();
void ClearCommitLog();

}  // namespace MTLStandIn
