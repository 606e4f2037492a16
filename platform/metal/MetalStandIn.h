// Metal on the processor: the objects and calls the plug-in's Metal code makes, in a C++
// form, executed on this machine's processor. Never part of a real build: the plug-in
// reaches it through its one include point. The stand-in's own controls (devices, knobs,
// the gate, counters, the encoding log) are in MetalStandInControl.h.
//
// Ownership follows the platform's rule: objects from a call named new... or Create...
// are owned by the caller (+1); every other object a call returns is borrowed, and the
// ones made for the caller (command buffers, encoders, descriptors, strings, bundles,
// errors) are autoreleased into the innermost autorelease pool of the calling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class MTLStandInAccess;

namespace NS {

using UInteger = unsigned long;
using Integer = long;
using TimeInterval = double;

// Every object of the stand-in, one row each: the live counters and the control API
// read this list.
#define MTL_STAND_IN_OBJECT_KINDS(X) \
  X(AutoreleasePool)                 \
  X(String)                          \
  X(Error)                           \
  X(Bundle)                          \
  X(Device)                          \
  X(CommandQueue)                    \
  X(CommandBuffer)                   \
  X(ComputeCommandEncoder)           \
  X(BlitCommandEncoder)              \
  X(Buffer)                          \
  X(TextureDescriptor)               \
  X(Texture)                         \
  X(Library)                         \
  X(Function)                        \
  X(ComputePipelineState)

enum class ObjectKind : int {
#define MTL_STAND_IN_KIND_ENUM(name) name,
  MTL_STAND_IN_OBJECT_KINDS(MTL_STAND_IN_KIND_ENUM)
#undef MTL_STAND_IN_KIND_ENUM
      Count
};

// Reference counted; the last release destroys.
class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object* retain();
  void release();
  Object* autorelease();
  UInteger retainCount() const;

 protected:
  explicit Object(ObjectKind kind);
  virtual ~Object();

 private:
  std::atomic<long> refs_{1};
  ObjectKind kind_;
};

// The text encodings of strings made from C text: UTF-8 only, with the platform's value.
enum StringEncoding : UInteger { UTF8StringEncoding = 4 };

class String : public Object {
 public:
  // Only the platform's form, text and encoding: a call without the encoding must not build
  // here when it would not build against the platform.
  static String* string(const char* text, StringEncoding encoding);  // autoreleased
  const char* utf8String() const;

 private:
  friend class Error;
  friend class ::MTLStandInAccess;
  explicit String(const char* text);
  ~String() override;
  char* text_;
};

class Error : public Object {
 public:
  Integer code() const { return code_; }
  String* localizedDescription() const { return description_; }

 private:
  friend class ::MTLStandInAccess;
  Error(Integer code, const char* description);
  ~Error() override;
  Integer code_;
  String* description_;
};

class Bundle : public Object {
 public:
  // The main bundle of the running program (the folder of its executable); borrowed.
  static Bundle* mainBundle();
  // The bundle at a folder path (autoreleased), or null when there is no such folder.
  static Bundle* bundle(const String* path);
  // The Resources folder inside the bundle.
  String* resourcePath() const { return resources_; }

 private:
  friend class ::MTLStandInAccess;
  explicit Bundle(const char* folder);
  ~Bundle() override;
  String* resources_;
};

class AutoreleasePool : public Object {
 public:
  static AutoreleasePool* alloc();
  AutoreleasePool* init();
  // Releases what was autoreleased into the pool, then the pool.
  void drain();

 private:
  friend class ::MTLStandInAccess;
  AutoreleasePool();
  ~AutoreleasePool() override;
};

// A strong reference: releases what it holds when it goes.
template <class T>
class SharedPtr {
 public:
  SharedPtr() = default;
  SharedPtr(const SharedPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->retain();
  }
  SharedPtr(SharedPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  SharedPtr& operator=(SharedPtr other) noexcept {
    T* old = p_;
    p_ = other.p_;
    other.p_ = old;
    return *this;
  }
  ~SharedPtr() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  friend SharedPtr<U> TransferPtr(U* p);

 private:
  T* p_ = nullptr;
};

// Adopts the caller's reference (+1) of an object from a new... or Create... call.
template <class T>
SharedPtr<T> TransferPtr(T* p) {
  SharedPtr<T> s;
  s.p_ = p;
  return s;
}

// Takes a reference of its own to a borrowed object.
template <class T>
SharedPtr<T> RetainPtr(T* p) {
  if (p != nullptr) p->retain();
  return TransferPtr(p);
}

}  // namespace NS

namespace MTL {

enum PixelFormat : NS::UInteger {
  PixelFormatInvalid = 0,
  PixelFormatR32Float = 55,
  PixelFormatRGBA32Float = 125,
};

enum TextureUsage : NS::UInteger {
  TextureUsageUnknown = 0,
  TextureUsageShaderRead = 1,
  TextureUsageShaderWrite = 2,
};

enum StorageMode : NS::UInteger {
  StorageModeShared = 0,
  StorageModePrivate = 2,
};

enum ResourceOptions : NS::UInteger {
  ResourceStorageModeShared = 0,
  ResourceStorageModePrivate = 2u << 4,
};

enum CommandBufferStatus : NS::UInteger {
  CommandBufferStatusNotEnqueued = 0,
  CommandBufferStatusEnqueued = 1,
  CommandBufferStatusCommitted = 2,
  CommandBufferStatusScheduled = 3,
  CommandBufferStatusCompleted = 4,
  CommandBufferStatusError = 5,
};

struct Size {
  NS::UInteger width;
  NS::UInteger height;
  NS::UInteger depth;
};

struct Origin {
  NS::UInteger x;
  NS::UInteger y;
  NS::UInteger z;
};

class Device;
class CommandBuffer;
class Function;
class ComputePipelineState;
class Texture;
struct DeviceState;
struct QueueState;
struct BufferState;
struct TextureState;
struct CommandBufferState;
struct EncoderState;
struct FunctionState;

using CommandBufferHandler = std::function<void(CommandBuffer*)>;

// The system default device: null unless the stand-in has one installed. +1.
Device* CreateSystemDefaultDevice();

class Buffer : public NS::Object {
 public:
  NS::UInteger length() const;
  void* contents() const;
  Device* device() const;

 private:
  friend class ::MTLStandInAccess;
  explicit Buffer(BufferState* state);
  ~Buffer() override;
  BufferState* state_;
};

class TextureDescriptor : public NS::Object {
 public:
  // Autoreleased; mipmapped gives the full chain of levels for the size.
  static TextureDescriptor* texture2DDescriptor(PixelFormat format, NS::UInteger width,
                                                NS::UInteger height, bool mipmapped);
  void setUsage(TextureUsage usage) { usage_ = usage; }
  void setStorageMode(StorageMode mode) { storage_ = mode; }
  void setMipmapLevelCount(NS::UInteger levels) { levels_ = levels; }
  PixelFormat pixelFormat() const { return format_; }
  NS::UInteger width() const { return width_; }
  NS::UInteger height() const { return height_; }
  NS::UInteger mipmapLevelCount() const { return levels_; }
  TextureUsage usage() const { return usage_; }
  StorageMode storageMode() const { return storage_; }

 private:
  friend class ::MTLStandInAccess;
  TextureDescriptor();
  ~TextureDescriptor() override;
  PixelFormat format_ = PixelFormatInvalid;
  NS::UInteger width_ = 0;
  NS::UInteger height_ = 0;
  NS::UInteger levels_ = 1;
  TextureUsage usage_ = TextureUsageShaderRead;
  StorageMode storage_ = StorageModePrivate;
};

class Texture : public NS::Object {
 public:
  PixelFormat pixelFormat() const;
  NS::UInteger width() const;
  NS::UInteger height() const;
  NS::UInteger mipmapLevelCount() const;
  TextureUsage usage() const;
  StorageMode storageMode() const;
  Device* device() const;

 private:
  friend class ::MTLStandInAccess;
  explicit Texture(TextureState* state);
  ~Texture() override;
  TextureState* state_;
};

class Function : public NS::Object {
 public:
  NS::String* name() const;

 private:
  friend class ::MTLStandInAccess;
  explicit Function(FunctionState* state);
  ~Function() override;
  FunctionState* state_;
};

class Library : public NS::Object {
 public:
  // The function of that name (+1), or null.
  Function* newFunction(const NS::String* name);

 private:
  friend class ::MTLStandInAccess;
  Library(Device* device, const void* table);
  ~Library() override;
  Device* device_;
  const void* table_;
};

class ComputePipelineState : public NS::Object {
 public:
  NS::UInteger threadExecutionWidth() const { return executionWidth_; }
  NS::UInteger maxTotalThreadsPerThreadgroup() const { return maxThreads_; }
  Device* device() const { return device_; }

 private:
  friend class ::MTLStandInAccess;
  ComputePipelineState(Device* device, FunctionState* function, NS::UInteger width,
                       NS::UInteger maxThreads);
  ~ComputePipelineState() override;
  Device* device_;
  FunctionState* function_;
  NS::UInteger executionWidth_;
  NS::UInteger maxThreads_;
};

class ComputeCommandEncoder : public NS::Object {
 public:
  void setComputePipelineState(const ComputePipelineState* pipeline);
  void setBuffer(const Buffer* buffer, NS::UInteger offset, NS::UInteger index);
  void setBytes(const void* bytes, NS::UInteger length, NS::UInteger index);
  void setTexture(const Texture* texture, NS::UInteger index);
  void dispatchThreadgroups(Size groups, Size threadsPerGroup);
  void endEncoding();

 private:
  friend class ::MTLStandInAccess;
  explicit ComputeCommandEncoder(EncoderState* state);
  ~ComputeCommandEncoder() override;
  EncoderState* state_;
};

class BlitCommandEncoder : public NS::Object {
 public:
  void copyFromBuffer(const Buffer* source, NS::UInteger sourceOffset,
                      NS::UInteger sourceBytesPerRow, NS::UInteger sourceBytesPerImage,
                      Size sourceSize, const Texture* destination, NS::UInteger destinationSlice,
                      NS::UInteger destinationLevel, Origin destinationOrigin);
  void generateMipmaps(const Texture* texture);
  void endEncoding();

 private:
  friend class ::MTLStandInAccess;
  explicit BlitCommandEncoder(EncoderState* state);
  ~BlitCommandEncoder() override;
  EncoderState* state_;
};

class CommandBuffer : public NS::Object {
 public:
  ComputeCommandEncoder* computeCommandEncoder();  // autoreleased
  BlitCommandEncoder* blitCommandEncoder();        // autoreleased
  void addCompletedHandler(const CommandBufferHandler& handler);
  void commit();
  void waitUntilCompleted();
  CommandBufferStatus status() const;
  NS::Error* error() const;
  NS::TimeInterval GPUStartTime() const;
  NS::TimeInterval GPUEndTime() const;

 private:
  friend class ::MTLStandInAccess;
  explicit CommandBuffer(CommandBufferState* state);
  ~CommandBuffer() override;
  CommandBufferState* state_;
};

class CommandQueue : public NS::Object {
 public:
  CommandBuffer* commandBuffer();  // autoreleased; null when the queue can give none
  Device* device() const;

 private:
  friend class ::MTLStandInAccess;
  explicit CommandQueue(QueueState* state);
  ~CommandQueue() override;
  QueueState* state_;
};

class Device : public NS::Object {
 public:
  NS::String* name() const;
  bool supports32BitFloatFiltering() const;
  CommandQueue* newCommandQueue();
  Buffer* newBuffer(NS::UInteger length, ResourceOptions options);
  Buffer* newBuffer(const void* bytes, NS::UInteger length, ResourceOptions options);
  Texture* newTexture(const TextureDescriptor* descriptor);
  // Reads "default.metallib" from the bundle's resources.
  Library* newDefaultLibrary(const NS::Bundle* bundle, NS::Error** error);
  ComputePipelineState* newComputePipelineState(const Function* function, NS::Error** error);

 private:
  friend class ::MTLStandInAccess;
  explicit Device(DeviceState* state);
  ~Device() override;
  DeviceState* state_;
};

}  // namespace MTL
