// The test host's GPU devices by index, and the memory the effect takes on them through
// a GPU device suite: device blocks from the device, host blocks as the device makes them, each
// counted per device so that a test can show nothing is left behind. Thread-safe: the
// suites are called from every render thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "HostGPUDevice.h"

class GPUDeviceTable {
 public:
  // The index of the new device (0, 1, ...).
  int Add(std::unique_ptr<HostGPUDevice> device);
  // Blocks the effect never gave back are freed with their device.
  ~GPUDeviceTable();
  GPUDeviceTable() = default;
  GPUDeviceTable(const GPUDeviceTable&) = delete;
  GPUDeviceTable& operator=(const GPUDeviceTable&) = delete;
  int size() const;
  // Null for an index without a device.
  HostGPUDevice* device(int index) const;
  HostGPUDevice* device(A_u_long index) const { return device(static_cast<int>(index)); }

  // The suite's memory calls. Device allocation number k (counted from 1 over the
  // table's life) fails with PF_Err_OUT_OF_MEMORY when k equals fail_at; a free of a
  // block the device did not hand out, or handed out already freed, is refused.
  PF_Err AllocateDevice(A_u_long index, size_t bytes, int fail_at, void** memory);
  PF_Err FreeDevice(A_u_long index, void* memory);
  PF_Err AllocateHost(A_u_long index, size_t bytes, void** memory);
  PF_Err FreeHost(A_u_long index, void* memory);

  // Blocks of the device not freed yet.
  int live_device_blocks(int index) const;
  int live_host_blocks(int index) const;
  // Device allocation calls so far, failed ones included, over all devices.
  int device_allocations() const { return device_allocations_.load(); }
  // Frees refused because the block was not one of the device's live blocks.
  int bad_frees() const { return bad_frees_.load(); }

 private:
  struct Entry {
    std::unique_ptr<HostGPUDevice> device;
    std::set<void*> device_blocks;
    std::set<void*> host_blocks;
  };
  enum class BlockKind { Device, Host };
  PF_Err Allocate(A_u_long index, BlockKind kind, size_t bytes, bool fail, void** memory);
  PF_Err Free(A_u_long index, BlockKind kind, void* memory);
  Entry* EntryOf(A_u_long index);
  const Entry* EntryOf(int index) const;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::atomic<int> device_allocations_{0};
  std::atomic<int> bad_frees_{0};
};
