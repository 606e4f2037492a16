// The frame rule and the renderers' memory blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VHSPrRenderer.h"

namespace {

// One frame description and whether IsValidFrame must accept it; what names the row in failure
// messages.
struct FrameCase {
  const char* what;
  int32_t width;
  int32_t height;
  int32_t inputRowBytes;
  int32_t outputRowBytes;
  int32_t isHalf;
  bool valid;
};

// Float rows of 64 pixels are 1024 bytes, half rows 512.
const FrameCase kFrameCases[] = {
    {"small float frame", 64, 36, 1024, 1024, 0, true},
    {"small half frame", 64, 36, 512, 512, 1, true},
    {"any non-zero isHalf means halves", 64, 36, 512, 512, 2, true},
    {"widest frame", 1048560, 1, 16776960, 16776960, 0, true},
    {"one pixel too wide", 1048561, 1, 16776976, 16776976, 0, false},
    {"one row too tall", 1, 1048561, 16, 16, 0, false},
    {"tallest frame", 1, 1048560, 16, 16, 0, true},
    {"no width", 0, 36, 1024, 1024, 0, false},
    {"negative width", -64, 36, 1024, 1024, 0, false},
    {"no height", 64, 0, 1024, 1024, 0, false},
    {"negative height", 64, -1, 1024, 1024, 0, false},
    {"2^28 pixels of half", 16384, 16384, 131072, 131072, 1, false},
    {"just under 2^28 pixels of half", 16384, 16383, 131072, 131072, 1, true},
    {"just under 2^28 pixels of float", 16384, 16383, 262144, 262144, 0, true},
    {"65536 float wide, rows under 4 GiB", 65536, 4095, 1048576, 1048576, 0, true},
    {"65536 float wide, rows reach 4 GiB", 65536, 4096, 1048576, 1048576, 0, false},
    {"padded input reaches 4 GiB", 16384, 4096, 1048576, 262144, 0, false},
    {"padded output reaches 4 GiB", 16384, 4096, 262144, 1048576, 0, false},
    {"pitch times height needs 64 bits", 1, 2, 2147483632, 16, 0, true},
    {"pitch times height past 4 GiB", 1, 3, 2147483632, 16, 0, false},
    {"input pitch one short", 64, 36, 1023, 1024, 0, false},
    {"output pitch one short", 64, 36, 1024, 1023, 0, false},
    {"half input pitch one short", 64, 36, 511, 512, 1, false},
    {"half output pitch one short", 64, 36, 512, 511, 1, false},
    {"input pitch not whole float pixels", 64, 36, 1036, 1024, 0, false},
    {"output pitch not whole float pixels", 64, 36, 1024, 1032, 0, false},
    {"half pitch not whole half pixels", 64, 36, 516, 512, 1, false},
    {"float pitch of whole half pixels", 64, 36, 1032, 1032, 0, false},
    {"padded float pitches", 64, 36, 1040, 1280, 0, true},
    {"padded half pitches", 64, 36, 520, 1024, 1, true},
    {"no input pitch", 64, 36, 0, 1024, 0, false},
    {"negative output pitch", 64, 36, 1024, -1024, 0, false},
};

// The buffers are single ints, not pixel memory of the rows' stated size. Row pitches follow 16
// bytes per float pixel and 8 per half pixel: 64 pixels give 1024 and 512.
TEST(FrameRule, AcceptsExactlyTheFramesItDescribes) {
  int input = 0, output = 0;
  for (const FrameCase& c : kFrameCases) {
    const VHSPrFrame frame{&input,           &output,           c.width, c.height,
                           c.inputRowBytes,  c.outputRowBytes,  c.isHalf};
    EXPECT_EQ(c.valid, IsValidFrame(frame)) << c.what;
  }
}

// Starting from a frame shown to be valid makes the missing buffer the only reason each variant is
// refused.
TEST(FrameRule, RefusesMissingBuffers) {
  int buffer = 0;
  const VHSPrFrame good{&buffer, &buffer, 64, 36, 1024, 1024, 0};
  ASSERT_TRUE(IsValidFrame(good));
  VHSPrFrame frame = good;
  frame.input = nullptr;
  EXPECT_FALSE(IsValidFrame(frame));
  frame = good;
  frame.output = nullptr;
  EXPECT_FALSE(IsValidFrame(frame));
}

// Writes every call it gets, with the owner it was handed, and fails allocations on demand.
struct RecordingAllocator {
  // Each call is recorded as "alloc N" or "free H" in order, so tests compare exact sequences.
  std::vector<std::string> calls;
  // Fake handles count up from 1 and are never dereferenced. Being non-zero, they stay distinct
  // from a failed allocation. A failed Alloc consumes no handle: allocations of 1 and 2, then a
  // failure, then 3.
  uintptr_t next = 1;
  // One-shot: the next Alloc returns null and clears the switch.
  bool failNext = false;

  // Works because Device hands this object over as the owner.
  static RecordingAllocator* From(void* owner) { return static_cast<RecordingAllocator*>(owner); }
  static void* Alloc(void* owner, uint64_t bytes) {
    RecordingAllocator* self = From(owner);
    self->calls.push_back("alloc " + std::to_string(bytes));
    if (self->failNext) {
      self->failNext = false;
      return nullptr;
    }
    return reinterpret_cast<void*>(self->next++);
  }
  static void Free(void* owner, void* handle) {
    From(owner)->calls.push_back("free " + std::to_string(reinterpret_cast<uintptr_t>(handle)));
  }

  // Only the owner and the two callbacks are filled; the other slots are left null.
  VHSPrDevice Device() {
    return VHSPrDevice{nullptr, nullptr, nullptr, this, Alloc, Free, nullptr, nullptr};
  }
  // The calls since the last look.
  std::vector<std::string> Take() {
    // Swapping empties calls, so each check sees only the calls since the previous Take.
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

using Calls = std::vector<std::string>;

// Handle 0 with size 0 is how an empty block shows.
void ExpectBlock(const VHSPrMemory& m, uintptr_t handle, uint64_t size) {
  EXPECT_EQ(handle, reinterpret_cast<uintptr_t>(m.handle()));
  EXPECT_EQ(size, m.size());
}

// The sequence shows that a Resize to the same size makes no call, and that any other size frees
// before allocating. A failed allocation leaves the block empty because the old memory is already
// gone. Destruction frees the handle still held.
TEST(MemoryBlock, ResizesOnlyWhenTheSizeChangesAndFreesBeforeAllocating) {
  RecordingAllocator host;
  {
    VHSPrMemory block(host.Device());
    ExpectBlock(block, 0, 0);
    EXPECT_TRUE(host.Take().empty());

    EXPECT_TRUE(block.Resize(4096));
    EXPECT_EQ((Calls{"alloc 4096"}), host.Take());
    ExpectBlock(block, 1, 4096);

    EXPECT_TRUE(block.Resize(4096));
    EXPECT_TRUE(host.Take().empty());

    EXPECT_TRUE(block.Resize(1024));  // smaller frames re-allocate too
    EXPECT_EQ((Calls{"free 1", "alloc 1024"}), host.Take());
    ExpectBlock(block, 2, 1024);

    // The old block 2 is freed before the failing allocation, so afterwards nothing is held.
    host.failNext = true;
    EXPECT_FALSE(block.Resize(8192));
    EXPECT_EQ((Calls{"free 2", "alloc 8192"}), host.Take());
    ExpectBlock(block, 0, 0);

    EXPECT_TRUE(block.Resize(8192));  // nothing held: nothing to free
    EXPECT_EQ((Calls{"alloc 8192"}), host.Take());
    ExpectBlock(block, 3, 8192);
  }
  EXPECT_EQ((Calls{"free 3"}), host.Take());
}

// A device lacking either callback makes Resize fail with no call made. The final call list holds
// only the third block's allocation and free.
TEST(MemoryBlock, RefusesWithoutBothCallbacksAndKeepsNoZeroByteBlock) {
  RecordingAllocator host;
  VHSPrDevice no_alloc = host.Device();
  no_alloc.allocDevice = nullptr;
  VHSPrDevice no_free = host.Device();
  no_free.freeDevice = nullptr;
  for (const VHSPrDevice& device : {no_alloc, no_free}) {
    VHSPrMemory block(device);
    EXPECT_FALSE(block.Resize(64));
    ExpectBlock(block, 0, 0);
  }
  {
    VHSPrMemory block(host.Device());
    ASSERT_TRUE(block.Resize(64));
    // A zero size is refused, yet the 64-byte block already held is freed rather than kept.
    EXPECT_FALSE(block.Resize(0));
    ExpectBlock(block, 0, 0);
  }
  EXPECT_EQ((Calls{"alloc 64", "free 1"}), host.Take());
}

// A block that never allocated, and one whose only allocation failed, make no free call when
// destroyed.
TEST(MemoryBlock, AnEmptyBlockFreesNothing) {
  RecordingAllocator host;
  { VHSPrMemory block(host.Device()); }
  {
    VHSPrMemory block(host.Device());
    host.failNext = true;
    EXPECT_FALSE(block.Resize(16));
  }
  EXPECT_EQ((Calls{"alloc 16"}), host.Take());
}

}  // namespace
