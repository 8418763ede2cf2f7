// The pool's chunked loop: every chunk once, per-chunk outputs joined in
// chunk order whatever the thread count, one thread running inline, a
// chunk's exception on the caller, the host's stop, progress from the
// caller only.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <cstdint>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/progress.h"
#include "platform/thread_pool.h"

namespace zormesh {
namespace {

TEST(ThreadPool, ChunksCoverTheRangeOnceAndPerChunkBuffersJoinInOrder) {
  for (int threads : {1, 2, 3, 8}) {
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(255), std::size_t(100003)}) {
      ThreadPool pool(threads);
      EXPECT_EQ(pool.threadCount(), threads);
      const ChunkPlan plan = pool.plan(count, 16);
      std::vector<std::atomic<int>> visits(count);
      std::vector<std::vector<std::size_t>> kept(plan.chunks());
      pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        EXPECT_EQ(begin, plan.begin(chunk));
        EXPECT_EQ(end, plan.end(chunk));
        for (std::size_t i = begin; i < end; ++i) {
          visits[i].fetch_add(1);
          if (i % 7 == 3) kept[chunk].push_back(i);
        }
      });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
      std::vector<std::size_t> joined;
      for (const auto& buffer : kept) joined.insert(joined.end(), buffer.begin(), buffer.end());
      std::vector<std::size_t> expected;
      for (std::size_t i = 3; i < count; i += 7) expected.push_back(i);
      EXPECT_EQ(joined, expected) << threads << " threads, " << count << " indices";
    }
  }
}

TEST(ThreadPool, AHugeCountIsLoweredToFourPerHardwareThreadAndAtLeastSixteen) {
  const int hardware = static_cast<int>(std::thread::hardware_concurrency());
  const int cap = ThreadPool::maximumThreads();
  EXPECT_EQ(cap, std::max(16, 4 * hardware));
  EXPECT_EQ(ThreadPool::cappedCount(INT_MAX), cap);
  EXPECT_EQ(ThreadPool::cappedCount(cap + 1), cap);
  EXPECT_EQ(ThreadPool::cappedCount(cap), cap);
  EXPECT_EQ(ThreadPool::cappedCount(3), 3);
  EXPECT_EQ(ThreadPool::cappedCount(0), 1);
  EXPECT_EQ(ThreadPool::cappedCount(-7), 1);
  // Far more threads than the system starts (its process limit is below a
  // million): the pool starts the cap's worth and runs its loops.
  ThreadPool pool(1000000);
  EXPECT_EQ(pool.threadCount(), cap);
  const ChunkPlan plan = pool.plan(100000, 16);
  std::vector<std::atomic<int>> visits(plan.count);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
  });
  for (std::size_t i = 0; i < plan.count; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
}

TEST(ThreadPool, PlansAHundredChunksPerThreadForLargeLoops) {
  ThreadPool pool(4);
  const ChunkPlan plan = pool.plan(1000000, 256);
  EXPECT_GE(plan.chunks(), 400u);
  EXPECT_EQ(plan.end(plan.chunks() - 1), 1000000u);
  // A small loop keeps chunks of the minimum size.
  EXPECT_EQ(pool.plan(1000, 256).size, 256u);
}

TEST(ThreadPool, OneThreadRunsInlineInChunkOrder) {
  ThreadPool pool(1);
  std::vector<std::size_t> order;
  const std::thread::id caller = std::this_thread::get_id();
  pool.forEachChunk(ChunkPlan{50, 7}, [&](std::size_t chunk, std::size_t, std::size_t) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(chunk);
  });
  std::vector<std::size_t> expected(8);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(ThreadPool, WorkersRunChunksOnOtherThreads) {
  ThreadPool pool(4);
  std::set<std::thread::id> seen;
  std::mutex lock;
  pool.forEachChunk(ChunkPlan{64, 1}, [&](std::size_t, std::size_t, std::size_t) {
    // Long enough that the workers wake before the caller has done all.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> guard(lock);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_GT(seen.size(), 1u);
}

TEST(ThreadPool, AChunksExceptionReachesTheCallerAndThePoolStaysUsable) {
  for (int threads : {1, 3}) {
    ThreadPool pool(threads);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.forEachChunk(ChunkPlan{1000, 1},
                                   [&](std::size_t chunk, std::size_t, std::size_t) {
                                     ran.fetch_add(1);
                                     if (chunk == 10) throw std::bad_alloc();
                                   }),
                 std::bad_alloc);
    // Inline, the chunks after the failure are not run; on workers, those
    // already taken finish (how many depends on the scheduling).
    if (threads == 1) {
      EXPECT_EQ(ran.load(), 11);
    }
    int after = 0;
    std::mutex lock;
    pool.forEachChunk(ChunkPlan{10, 1}, [&](std::size_t, std::size_t, std::size_t) {
      std::lock_guard<std::mutex> guard(lock);
      ++after;
    });
    EXPECT_EQ(after, 10);
  }
}

struct Reports {
  std::thread::id caller;
  std::vector<double> fractions;
  bool otherThread = false;
  int stopAfter = -1;  ///< answer false at this report
};

bool record(const char*, double fraction, void* user) {
  Reports& r = *static_cast<Reports*>(user);
  if (std::this_thread::get_id() != r.caller) r.otherThread = true;
  r.fractions.push_back(fraction);
  return r.stopAfter < 0 || static_cast<int>(r.fractions.size()) <= r.stopAfter;
}

TEST(ThreadPool, ProgressComesFromTheCallerOnlyOncePerHundredth) {
  Reports reports;
  reports.caller = std::this_thread::get_id();
  Progress progress(record, &reports);
  progress.beginStage("normals", 20000);
  ThreadPool pool(4);
  pool.forEachChunk(ChunkPlan{10000, 50}, [](std::size_t, std::size_t, std::size_t) {}, LoopProgress{&progress, 10000, true});
  progress.endStage();
  EXPECT_FALSE(reports.otherThread);
  // Every hundredth once, in order, however late the caller heard of it
  // (those of the 10000 units done before the loop included), then the
  // end: 0, 0.01, ..., 1, and 1 again.
  ASSERT_EQ(reports.fractions.size(), 102u);
  for (int k = 0; k <= 100; ++k) EXPECT_DOUBLE_EQ(reports.fractions[k], k / 100.0) << k;
  EXPECT_EQ(reports.fractions.back(), 1.0);
}

TEST(ThreadPool, AStopLeavesMostChunksUndoneAndThrowsOnTheCaller) {
  for (int threads : {1, 4}) {
    Reports reports;
    reports.caller = std::this_thread::get_id();
    reports.stopAfter = 3;  // the start and two hundredths
    Progress progress(record, &reports);
    progress.beginStage("evaluation", 100000);
    ThreadPool pool(threads);
    std::atomic<std::size_t> done{0};
    std::atomic<int> startedStopped{0};  // chunks whose body began with the stop visible
    const ChunkPlan plan = pool.plan(100000, 100);
    EXPECT_THROW(pool.forEachChunk(plan,
                                   [&](std::size_t, std::size_t begin, std::size_t end) {
                                     if (progress.stopRequested()) startedStopped.fetch_add(1);
                                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                                     done.fetch_add(end - begin);
                                   },
                                   LoopProgress{&progress, 0, true}),
                 RunCancelled);
    EXPECT_TRUE(progress.stopRequested());
    // The host heard nothing after its answer.
    EXPECT_EQ(reports.fractions.size(), 4u);
    // Once the stop is set, a thread takes no new chunk: only a chunk taken
    // just before can begin after it, one per thread at most, so the work
    // left over is a hundredth per thread.
    EXPECT_LE(startedStopped.load(), threads) << threads << " threads";
    EXPECT_LE(plan.size, 100000u / 100 / static_cast<std::size_t>(threads) + 1);
    // Inline, the loop stops right after the chunk whose report heard the
    // answer: the third hundredth.
    if (threads == 1) {
      EXPECT_EQ(done.load(), 3000u);
    }
  }
}

TEST(ThreadPool, AStopRequestedBeforeTheLoopRunsNothing) {
  Reports reports;
  reports.caller = std::this_thread::get_id();
  reports.stopAfter = 0;
  Progress progress(record, &reports);
  EXPECT_THROW(progress.beginStage("extraction", 10), RunCancelled);
  ThreadPool pool(3);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.forEachChunk(ChunkPlan{100, 1}, [&](std::size_t, std::size_t, std::size_t) { ran.fetch_add(1); },
                                 LoopProgress{&progress, 0, false}),
               RunCancelled);
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace zormesh
