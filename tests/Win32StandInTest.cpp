// The stand-in's events as the Windows code relies on them: reset modes, timed waits,
// handles that are gone, and the knobs that make creation and waits fail.
#include <gtest/gtest.h>

#include <thread>

#include "TapeloomWin32.h"
#include "support/Win32Harness.h"

TEST(Win32Events, ResetModesAndTimedWaits) {
  ScopedWin32Knobs knobs;
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, automatic);
  ASSERT_NE(nullptr, manual);
  EXPECT_EQ(2, win32_standin::LiveEvents());

  // An auto-reset event lets one wait through, then is unset again.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(automatic, 1));
  // A manual-reset event stays set until reset.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manual, 0));
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(manual, 0));

  // Set from another thread, it wakes a waiter that would otherwise wait forever.
  std::thread setter([&] { SetEvent(automatic); });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(automatic, INFINITE));
  setter.join();

  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_EQ(0, win32_standin::LiveEvents());
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(manual, 0));
}

TEST(Win32Events, KnobsFailCreationAndWaits) {
  win32_standin::Knobs k;
  k.eventCreationFails = {2, 1};
  k.waitTimesOut = {1, 1};
  k.waitFails = {2, 0};
  ScopedWin32Knobs knobs(k);
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE third = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(nullptr, third);
  // Set as it is, the first wait still times out; every wait from the second fails.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, INFINITE));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(first, INFINITE));
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(third, 0));
  CloseHandle(first);
  CloseHandle(third);
  EXPECT_EQ(0, win32_standin::LiveEvents());
}
