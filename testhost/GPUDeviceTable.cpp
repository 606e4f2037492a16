/*
 * Keeps each added GPU device in a vector of entries whose position is its index, and records per
 * entry the sets of device and host blocks it has handed out. Allocate and Free do the work of the
 * four suite calls under one mutex. A block enters its set when the device makes it and leaves it
 * before the device deletes it, so the set sizes are the live counts and a second free of the same
 * pointer finds nothing.
 */
#include "GPUDeviceTable.h"

#include <cstdlib>

// Runs before entries_ is destroyed, so each leftover block goes back to its device while that
// device still exists.
GPUDeviceTable::~GPUDeviceTable() {
  for (const std::unique_ptr<Entry>& e : entries_) {
    for (void* block : e->device_blocks) e->device->DeleteBuffer(block);
    for (void* block : e->host_blocks) e->device->DeleteHostBlock(block);
  }
}

int GPUDeviceTable::Add(std::unique_ptr<HostGPUDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Entry> entry(new Entry);
  entry->device = std::move(device);
  entries_.push_back(std::move(entry));
  // Entries are never removed, so the index stays valid for the table's life.
  return static_cast<int>(entries_.size()) - 1;
}

int GPUDeviceTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(entries_.size());
}

GPUDeviceTable::Entry* GPUDeviceTable::EntryOf(A_u_long index) {
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

const GPUDeviceTable::Entry* GPUDeviceTable::EntryOf(int index) const {
  return index >= 0 && index < static_cast<int>(entries_.size()) ? entries_[index].get() : nullptr;
}

HostGPUDevice* GPUDeviceTable::device(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = EntryOf(index);
  return e != nullptr ? e->device.get() : nullptr;
}

PF_Err GPUDeviceTable::Allocate(A_u_long index, BlockKind kind, size_t bytes, bool fail,
                                void** memory) {
  if (memory == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *memory = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = EntryOf(index);
  if (e == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The forced failure is checked only after the index is found: when call number fail_at names a
  // missing device, the result is PF_Err_BAD_CALLBACK_PARAM instead.
  if (fail) return PF_Err_OUT_OF_MEMORY;
  void* block = kind == BlockKind::Device ? e->device->NewBuffer(bytes)
                                          : e->device->NewHostBlock(bytes);
  if (block == nullptr) return PF_Err_OUT_OF_MEMORY;
  (kind == BlockKind::Device ? e->device_blocks : e->host_blocks).insert(block);
  *memory = block;
  return PF_Err_NONE;
}

PF_Err GPUDeviceTable::Free(A_u_long index, BlockKind kind, void* memory) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = EntryOf(index);
  std::set<void*>* blocks = e == nullptr ? nullptr
                          : kind == BlockKind::Device ? &e->device_blocks : &e->host_blocks;
  // erase returns 0 both for a pointer never handed out and for one already freed; either way the
  // device is not touched.
  if (blocks == nullptr || blocks->erase(memory) == 0) {
    ++bad_frees_;
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (kind == BlockKind::Device) {
    e->device->DeleteBuffer(memory);
  } else {
    e->device->DeleteHostBlock(memory);
  }
  return PF_Err_NONE;
}

PF_Err GPUDeviceTable::AllocateDevice(A_u_long index, size_t bytes, int fail_at, void** memory) {
  // Counted before the lock and even for calls that then fail, so with fail_at 3 the third call
  // fails whatever came before; fail_at 0 never matches, since k starts at 1.
  const int k = ++device_allocations_;
  return Allocate(index, BlockKind::Device, bytes, k == fail_at, memory);
}

PF_Err GPUDeviceTable::FreeDevice(A_u_long index, void* memory) {
  return Free(index, BlockKind::Device, memory);
}

PF_Err GPUDeviceTable::AllocateHost(A_u_long index, size_t bytes, void** memory) {
  return Allocate(index, BlockKind::Host, bytes, false, memory);
}

PF_Err GPUDeviceTable::FreeHost(A_u_long index, void* memory) {
  return Free(index, BlockKind::Host, memory);
}

int GPUDeviceTable::live_device_blocks(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = EntryOf(index);
  return e != nullptr ? static_cast<int>(e->device_blocks.size()) : 0;
}

int GPUDeviceTable::live_host_blocks(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Entry* e = EntryOf(index);
  return e != nullptr ? static_cast<int>(e->host_blocks.size()) : 0;
}
