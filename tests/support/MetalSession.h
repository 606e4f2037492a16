// One harness for every test on the Metal stand-in: a fresh stand-in device installed as
// the system default with a queue on it, the knobs at their defaults, the plug-in's log
// captured, an autorelease pool around the test, and at the end every frame completed and
// nothing of the stand-in left alive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MetalRenderer.h"
#include "MetalStandInControl.h"
#include "OSLog.h"
#include "support/CapturedLog.h"

class MetalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    MTLStandIn::ResetKnobs();
    MTLStandIn::ClearCommitLog();
    TapeloomStandInSetLogSink(&CapturedLog::Sink, &log_);
    pool_ = NS::AutoreleasePool::alloc()->init();
    device_ = MTLStandIn::InstallSystemDevice();
    queue_ = NS::TransferPtr(device_->newCommandQueue());
  }

  void TearDown() override {
    queue_.reset();
    pool_->drain();
    MTLStandIn::ReleaseQueues();
    MTLStandIn::WaitUntilIdle();
    MTLStandIn::RemoveSystemDevice();
    MTLStandIn::ResetKnobs();
    TapeloomStandInSetLogSink(nullptr, nullptr);
    EXPECT_EQ("", MTLStandIn::LiveObjectReport()) << "stand-in objects left alive";
  }

  // The host's view of the device and queue, as the glue hands them to the factory.
  VHSPrDevice HostDevice(MTL::CommandQueue* queue = nullptr) const {
    VHSPrDevice d{};
    d.device = device_;
    d.queue = queue != nullptr ? queue : queue_.get();
    return d;
  }

  std::unique_ptr<MetalRenderer> MakeRenderer() {
    std::unique_ptr<VHSPrRenderer> r = VHSPrCreateMetal(HostDevice());
    return std::unique_ptr<MetalRenderer>(static_cast<MetalRenderer*>(r.release()));
  }

  NS::SharedPtr<MTL::Buffer> Buffer(uint64_t bytes, const void* data = nullptr) {
    return NS::TransferPtr(data != nullptr
                               ? device_->newBuffer(data, bytes, MTL::ResourceStorageModeShared)
                               : device_->newBuffer(bytes, MTL::ResourceStorageModeShared));
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(log_.mutex);
    return log_.lines;
  }
  void ClearLines() {
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.lines.clear();
  }
  // The log lines that contain text.
  size_t LinesWith(const std::string& text) {
    const std::vector<std::string> lines = Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  CapturedLog log_;
  NS::AutoreleasePool* pool_ = nullptr;
  MTL::Device* device_ = nullptr;
  NS::SharedPtr<MTL::CommandQueue> queue_;
};
