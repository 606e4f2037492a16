/*
 * Checks the logging layer through a captured sink installed with TapeloomStandInSetLogSink. It
 * covers per-site line budgets and the atomic budget take, the length cut, error-level gating with
 * public and private formatting, the performance switch and its report line, and the millisecond
 * clock. LogCapture installs the sink in SetUp and removes it in TearDown, so one test's lines
 * never reach another test's capture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OSLog.h"
#include "TapeloomLog.h"
#include "TapeloomPerformance.h"
#include "support/CapturedLog.h"

namespace {

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override { TapeloomStandInSetLogSink(&CapturedLog::Sink, &log_); }
  void TearDown() override { TapeloomStandInSetLogSink(nullptr, nullptr); }
  CapturedLog log_;
};

void SiteA(int n) { TAPELOOM_LOG_SITE("site A %d", n); }
void SiteB(int n) { TAPELOOM_LOG_SITE("site B %d", n); }

TEST_F(LogCapture, EachSiteHasItsOwnBudgetOfSixteen) {
  for (int k = 0; k < 20; ++k) SiteA(k);
  for (int k = 0; k < 20; ++k) SiteB(k);
  ASSERT_EQ(32u, log_.lines.size());
  EXPECT_EQ("Tapeloom: site A 0", log_.lines.front());
  EXPECT_EQ("Tapeloom: site A 15", log_.lines[15]);
  EXPECT_EQ("Tapeloom: site B 15", log_.lines.back());
}

TEST(LogBudget, ConcurrentTakersOfTheLastLineWriteOnce) {
  for (int round = 0; round < 50; ++round) {
    // One line left and four threads taking it at once. Exactly one may win, and 50 rounds give
    // the race a chance to show.
    std::atomic<int32_t> budget{1};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        if (TapeloomLogBudgetTake(&budget)) ++written;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, written.load());
  }
}

TEST_F(LogCapture, LongMessageIsCutAt511Characters) {
  const std::string long_text(700, 'x');
  TapeloomLogWrite("%s", long_text.c_str());
  ASSERT_EQ(1u, log_.lines.size());
  // The cut applies to the message; the "Tapeloom: " prefix is added on top of the 511 characters.
  EXPECT_EQ("Tapeloom: " + std::string(511, 'x'), log_.lines[0]);
}

// Lines are error-level entries of the default log, written only while that level is on,
// their text marked public: the log shows a string it is not told is public as
// "<private>".
TEST_F(LogCapture, LinesAreErrorEntriesWithPublicTextWhileTheLevelIsOn) {
  TapeloomLogWrite("frame %d refused", 7);
  TapeloomStandInSetLogErrorEnabled(false);
  TapeloomLogWrite("frame %d refused", 8);
  TAPELOOM_LOG_SITE("frame %d refused", 9);
  TapeloomStandInSetLogErrorEnabled(true);
  // Plain %s and %{private}s both show as "<private>", %{public}s shows "c", and %% becomes a
  // single %.
  os_log_error(OS_LOG_DEFAULT, "%s, %{private}s, %{public}s, 100%%", "a", "b", "c");
  const std::vector<std::string> expected = {"Tapeloom: frame 7 refused",
                                             "<private>, <private>, c, 100%"};
  EXPECT_EQ(expected, log_.lines);
}

// The switch is read once at load: ctest runs this suite once with TAPELOOM_PERF_LOG
// unset and once with it set to the empty string, and tells the expectation through
// TAPELOOM_TEST_EXPECT_PERF_LOG.
TEST_F(LogCapture, PerformanceSwitchIsFixedAtLoad) {
  const char* expect = std::getenv("TAPELOOM_TEST_EXPECT_PERF_LOG");
  const bool expected = expect != nullptr && std::string(expect) == "1";
  // Changing TAPELOOM_PERF_LOG after load must not change the answer in either direction.
  EXPECT_EQ(expected, TapeloomPerformanceLogEnabled());
  if (expected) {
    unsetenv("TAPELOOM_PERF_LOG");
  } else {
    setenv("TAPELOOM_PERF_LOG", "1", 1);
  }
  EXPECT_EQ(expected, TapeloomPerformanceLogEnabled());
  if (!expected) unsetenv("TAPELOOM_PERF_LOG");

  TapeloomPerformanceRecord r{};
  r.width = 1920;
  r.height = 1080;
  r.fmt = 0x62677261;
  r.ok = 1;
  r.t = 1.5f;
  r.total = 12.345;
  r.encode = 1.0;
  // All twenty reports appear, and the null record adds no line.
  for (int k = 0; k < 20; ++k) TapeloomPerformanceReport(&r);
  TapeloomPerformanceReport(nullptr);
  if (!expected) {
    EXPECT_TRUE(log_.lines.empty());
    return;
  }
  ASSERT_EQ(20u, log_.lines.size());  // the performance line has no budget
  // t prints with three decimals and total and the stage times with two (12.345 → 12.35). fmt
  // prints as a decimal integer, and a null host or backend prints as "?".
  EXPECT_EQ(
      "Tapeloom: perf host=? backend=? 1920x1080 fmt=1650946657 ok=1 t=1.500s total=12.35ms "
      "setup=0.00 upload=0.00 encode=1.00 decode=0.00 finish=0.00 gpu=0.00 download=0.00",
      log_.lines[0]);
  r.host = "AfterEffects";
  r.backend = "CPU";
  TapeloomPerformanceReport(&r);
  EXPECT_NE(std::string::npos, log_.lines.back().find("host=AfterEffects backend=CPU "));
}

TEST(PerformanceClock, IsMonotonicMilliseconds) {
  const double a = TapeloomPerformanceNowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double b = TapeloomPerformanceNowMs();
  // After a 5 ms sleep the two readings must be at least 4 ms apart and well under 5 s.
  EXPECT_GE(b - a, 4.0);
  EXPECT_LT(b - a, 5000.0);
}

}  // namespace
