/*
 * Checks when Progress calls its host callback and how a refusal ends the run. The callback listen
 * logs every stage name and fraction into a Heard reached through the user pointer, and its return
 * value tells Progress whether to go on. The tests drive a stage through beginStage, advance with
 * a rising count, and endStage, then judge the logged calls. A refusal surfaces as RunCancelled
 * and must persist.
 */
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zormesh {
namespace {

struct Heard {
  std::vector<std::pair<std::string, double>> calls;
  int stopAfter = -1;  ///< answer false on this call (counted from 0)
};

bool listen(const char* stage, double fraction, void* user) {
  Heard& heard = *static_cast<Heard*>(user);
  heard.calls.emplace_back(stage, fraction);
  // The size already includes this call: with stopAfter 3, sizes 1 to 3 answer true and size 4,
  // call index 3, answers false.
  return heard.stopAfter < 0 || static_cast<int>(heard.calls.size()) <= heard.stopAfter;
}

TEST(Progress, ReportsEachHundredthOnceFromZeroToOne) {
  for (uint64_t total : {uint64_t{1}, uint64_t{7}, uint64_t{100}, uint64_t{1000}, uint64_t{12345}}) {
    Heard heard;
    Progress progress(listen, &heard);
    progress.beginStage("normals", total);
    for (uint64_t done = 1; done <= total; ++done) progress.advance(done);
    progress.endStage();
    ASSERT_GE(heard.calls.size(), 2u) << total;
    EXPECT_EQ(heard.calls.front(), std::make_pair(std::string("normals"), 0.0)) << total;
    EXPECT_EQ(heard.calls.back(), std::make_pair(std::string("normals"), 1.0)) << total;
    // At most one call per hundredth, plus the start and the end.
    EXPECT_LE(heard.calls.size(), 102u) << total;
    for (std::size_t i = 1; i < heard.calls.size(); ++i) {
      EXPECT_GE(heard.calls[i].second, heard.calls[i - 1].second) << total;
      // The last gap is exempt, since endStage may report 1.0 right after advance has already
      // reached it.
      if (i + 1 < heard.calls.size()) {
        EXPECT_GE(heard.calls[i].second - heard.calls[i - 1].second, 0.01 - 1e-12) << total << " call " << i;
      }
    }
    // Never more than a hundredth (one unit when units are coarser) between
    // two reports.
    const double step = total < 100 ? 1.0 / static_cast<double>(total) : 0.01;
    for (std::size_t i = 1; i < heard.calls.size(); ++i) {
      // A report can come only when advance is called, so a hundredth may be noticed up to one
      // unit late: for 12345 units it falls at 123.45 and is seen at 124.
      EXPECT_LE(heard.calls[i].second - heard.calls[i - 1].second, step + 1.0 / static_cast<double>(total) + 1e-12)
          << total;
    }
  }
}

TEST(Progress, FalseStopsTheRunAtTheNextReportAndStaysStopped) {
  Heard heard;
  heard.stopAfter = 3;
  Progress progress(listen, &heard);
  progress.beginStage("evaluation", 1000);
  uint64_t reached = 0;
  try {
    for (uint64_t done = 1; done <= 1000; ++done) {
      reached = done;
      progress.advance(done);
    }
    FAIL() << "the run went on";
  } catch (const RunCancelled&) {
  }
  EXPECT_TRUE(progress.stopRequested());
  EXPECT_EQ(heard.calls.size(), 4u);
  EXPECT_LE(reached, 40u);  // within a hundredth of the call that said false
  EXPECT_THROW(progress.throwIfStopped(), RunCancelled);
  EXPECT_THROW(progress.beginStage("extraction", 10), RunCancelled);
  EXPECT_EQ(heard.calls.size(), 4u) << "the host is not called again once it said stop";
}

TEST(Progress, WithoutCallbackNothingStops) {
  Progress progress;
  // A total of zero and a count beyond it must both be accepted.
  progress.beginStage("tetrahedralisation", 0);
  progress.advance(5);
  progress.endStage();
  EXPECT_FALSE(progress.stopRequested());
}

}  // namespace
}  // namespace zormesh
