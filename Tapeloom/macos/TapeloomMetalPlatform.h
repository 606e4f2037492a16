// The one include point of the Metal platform: the platform's C++ interface in a real
// build, the stand-in that runs on the processor in this machine's builds. Also the
// autorelease scope every Metal call that makes objects runs in.
//
// The platform's interface only declares its selector and class symbols in the units that
// include it; MetalPlatformImplementation.cpp is the one unit that defines them.
#pragma once

#if defined(TAPELOOM_METAL_STAND_IN)
#include "MetalStandIn.h"
#else
#include "TapeloomMetalCppHeaders.h"
#endif

// Drains what the calls inside it autoreleased, on every path out.
class TapeloomAutoreleaseScope {
 public:
  TapeloomAutoreleaseScope() : pool_(NS::AutoreleasePool::alloc()->init()) {}
  ~TapeloomAutoreleaseScope() { pool_->drain(); }
  TapeloomAutoreleaseScope(const TapeloomAutoreleaseScope&) = delete;
  TapeloomAutoreleaseScope& operator=(const TapeloomAutoreleaseScope&) = delete;

 private:
  NS::AutoreleasePool* pool_;
};
