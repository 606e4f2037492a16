/*
 * Tests how rows are split into bands and how those bands are dispatched. Each band reports itself
 * through RecordRows into globals guarded by one mutex. Each test clears the globals first and
 * passes its own thread starter, which counts, forbids or refuses thread starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>

#include "RowBands.h"
#include "support/TestWorlds.h"

namespace {

TEST(RowBands, BandEndsFollowTheRule) {
  struct Case {
    int rows;
    unsigned hc;
    std::vector<int> ends;
  };
  // Expected ends are rows times k over the band count, rounded down: with 100 rows and 8 bands,
  // 100*3/8 = 37.5 gives 37. Under 96 rows, or with one thread, the whole pass is a single band.
  const Case cases[] = {
      {100, 8, {12, 25, 37, 50, 62, 75, 87, 100}},
      {96, 8, {12, 24, 36, 48, 60, 72, 84, 96}},
      {96, 2, {48, 96}},
      {96, 0, {24, 48, 72, 96}},
      {96, 32, {12, 24, 36, 48, 60, 72, 84, 96}},
      {95, 8, {95}},
      {1000, 1, {1000}},
      {0, 8, {0}},
      {-3, 8, {-3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ends, RowBandEnds(c.rows, c.hc)) << c.rows << " rows, " << c.hc << " threads";
  }
}

// Shared by every test; the mutex is needed because bands record from several threads at once.
std::mutex g_callsMutex;
std::vector<std::pair<int, int>> g_calls;
std::set<std::thread::id> g_threads;

void RecordRows(const RenderContext*, int first, int end) {
  std::lock_guard<std::mutex> lock(g_callsMutex);
  g_calls.emplace_back(first, end);
  g_threads.insert(std::this_thread::get_id());
}

RenderContext RowsContext(int rows) {
  RenderContext ctx{};
  ctx.height_px = rows;
  return ctx;
}

TEST(RowBands, LastBandRunsOnTheCallingThread) {
  g_calls.clear();
  g_threads.clear();
  const RenderContext ctx = RowsContext(96);
  std::atomic<int> started{0};
  RenderRowsParallelWith(&ctx, RecordRows, 2, [&](std::function<void()> body) {
    ++started;
    return std::thread(std::move(body));
  });
  EXPECT_EQ(1, started.load());
  ASSERT_EQ(2u, g_calls.size());
  // Compared as a set because bands on different threads may finish in any order.
  std::set<std::pair<int, int>> calls(g_calls.begin(), g_calls.end());
  EXPECT_EQ((std::set<std::pair<int, int>>{{0, 48}, {48, 96}}), calls);
  EXPECT_EQ(1u, g_threads.count(std::this_thread::get_id()));
}

TEST(RowBands, SmallAndEmptyPassesRunOnceOnTheCallingThread) {
  for (int rows : {95, 0, -2}) {
    g_calls.clear();
    const RenderContext ctx = RowsContext(rows);
    // Fails the test if a thread is asked for; a single band must run as one call covering [0,
    // rows).
    RenderRowsParallelWith(&ctx, RecordRows, 8, [](std::function<void()>) -> std::thread {
      ADD_FAILURE() << "no thread may start";
      return std::thread();
    });
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ(std::make_pair(0, rows), g_calls[0]);
  }
}

TEST(RowBands, RefusedThreadJoinsStartedBandsThenThrows) {
  g_calls.clear();
  const RenderContext ctx = RowsContext(200);
  int started = 0;
  auto starter = [&](std::function<void()> body) {
    // The fourth start throws, yet three recorded calls are expected, so started bands finish
    // before the error leaves.
    if (started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread(std::move(body));
  };
  EXPECT_THROW(RenderRowsParallelWith(&ctx, RecordRows, 8, starter), std::system_error);
  // The three bands that started ran to completion before the failure left.
  EXPECT_EQ(3u, g_calls.size());
}

}  // namespace
