// The run settings of both reconstruction front ends as a host uses them:
// the insertion order, the thread count, the progress callback and its
// request to stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/message_capture.h"
#include "support/surface_samples.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

namespace {

using zormesh_test::SurfaceSamples;

using Triangle = std::array<int, 3>;
using Triangles = std::vector<Triangle>;

// Inputs in general position -------------------------------------------------

SurfaceSamples sphere() {
  // The centre and radius are repeated by hand in SphereClassifier::Classify; the tests that pair
  // this cloud with that classifier need the two to stay equal.
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0.25f, -0.5f, 0.125f}, 7);
  return s;
}

SurfaceSamples torus() {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, 5000, 1.0f, 0.4f, 5);
  return s;
}

/// An ellipsoid whose samples are pushed along their normals by up to 1 %
/// of the smallest semi-axis: a noisy cloud, as a scanner gives one.
SurfaceSamples jitteredEllipsoid() {
  SurfaceSamples s;
  zormesh_test::sampleEllipsoid(s, 4000, 1.5f, 1.0f, 0.7f, 11);
  // A fixed seed gives the same offsets on each call, so two runs that are compared with each
  // other start from the same noisy cloud.
  std::mt19937 random(12);
  // 0.007 is 1 % of the smallest semi-axis, 0.7; the offset goes both ways, so points end up
  // inside as well as outside the ellipsoid.
  std::uniform_real_distribution<float> offset(-0.007f, 0.007f);
  for (int i = 0; i < s.count(); ++i) {
    // One offset is drawn per point and shared by its three coordinates. Drawing inside the inner
    // loop would push the point off its normal. The normals themselves are left as sampled.
    const float d = offset(random);
    for (int k = 0; k < 3; ++k) s.xyz[3 * i + k] += d * s.normals[3 * i + k];
  }
  // The box has to be taken again after the points have moved, since a point pushed outwards can
  // leave the old one, and the tests hand boxMin and boxMax to the library along with the points.
  s.fitBox();
  return s;
}

/// A sphere far from the origin beside its size: the library holds it in
/// a translated frame.
SurfaceSamples farSphere() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {1000.0f, -2000.0f, 500.0f}, 9);
  return s;
}

// Holds a maker instead of a finished cloud, so each test builds its own samples, which analyze
// and meshOriented take by non-const reference.
struct Shape {
  const char* name;
  SurfaceSamples (*make)();
};

const Shape kShapes[] = {{"sphere", sphere},
                         {"torus", torus},
                         {"jittered ellipsoid", jitteredEllipsoid},
                         {"far sphere", farSphere}};

// Results ------------------------------------------------------------------------

/// The triangle with its corners rotated so that the smallest comes first:
/// the same oriented triangle whatever corner a list starts it from.
Triangle rotatedToSmallest(Triangle t) {
  // Rotation keeps the cyclic order, so the orientation survives: {7, 2, 5} becomes {2, 5, 7},
  // while its mirror image {7, 5, 2} becomes {2, 7, 5} and stays different. Sorting the corners
  // would make the two equal and hide a flipped triangle.
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

/// The oriented triangles of a result, sorted: the set a surface is.
Triangles asSet(Triangles triangles) {
  // The corners are rotated before the list is sorted, as the sort compares them from the first
  // on. Duplicates are kept, so a triangle given twice does not equal the same triangle given
  // once.
  for (Triangle& t : triangles) t = rotatedToSmallest(t);
  std::sort(triangles.begin(), triangles.end());
  return triangles;
}

/// The analyzer's triangles, corner indices divided by 3 (the point numbers),
/// in the order GetResult gives them; empty when GetResult fails.
Triangles trianglesOf(IFCmdlAnalyzerNoVisu& analyzer) {
  // For the analyzer, count is the number of corner indices, three per triangle; the overload for
  // the oriented mesher gets a number of triangles instead.
  int count = 0;
  int* indices = nullptr;
  Triangles out;
  if (!analyzer.GetResult(count, indices)) return out;
  // The bound c + 2 < count reads whole triples only: a count of 6 gives triangles at c = 0 and c
  // = 3. A corner index of 12, 13 or 14 becomes point 4.
  for (int c = 0; c + 2 < count; c += 3) out.push_back({indices[c] / 3, indices[c + 1] / 3, indices[c + 2] / 3});
  // The array belongs to the caller after a successful GetResult and is released with free, not
  // delete.
  std::free(indices);
  return out;
}

// Differs from the analyzer's overload in three ways: success is 0 and not true, count is a number
// of triangles, and the indices are point numbers already, so they are not divided.
Triangles trianglesOf(ZORCldMeshPtCldWithNormal& mesher) {
  int count = 0;
  int* indices = nullptr;
  Triangles out;
  if (mesher.GetResult(count, indices) != 0) return out;
  for (int t = 0; t < count; ++t) out.push_back({indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]});
  std::free(indices);
  return out;
}

/// A whole analyzer run with the given settings and no progress.
Triangles analyze(SurfaceSamples& s, ZOR3DDelaunayInsertOrder order, int threads = 1) {
  // Init already does the tetrahedralisation, so the insertion order and the thread count are set
  // before it and not just before Run.
  IFCmdlAnalyzerNoVisu analyzer;
  analyzer.SetInsertOrder(order);
  analyzer.SetThreadCount(threads);
  if (!analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax) || !analyzer.Run()) {
    // The helper returns a value, so the ASSERT macros, which return void, cannot be used here.
    // The failure is recorded and the empty list goes back to the caller; two failed runs would
    // compare equal, but the test has failed by then.
    ADD_FAILURE() << "the analyzer failed";
    return {};
  }
  return trianglesOf(analyzer);
}

/// Inside the sphere of radius 1 about the sphere samples' centre.
class SphereClassifier : public ZORCldResMeshExtClassifier {
 public:
  // The comparison is strict, so a point exactly on the sphere counts as outside: (0.25, -0.5,
  // 0.125) is the centre and gets 1, (1.25, -0.5, 0.125) has a squared distance of 1 and gets 0.
  int Classify(ClassifierQuery* queries, int count) override {
    for (int i = 0; i < count; ++i) {
      const float dx = queries[i].x - 0.25f, dy = queries[i].y + 0.5f, dz = queries[i].z - 0.125f;
      queries[i].answer = dx * dx + dy * dy + dz * dz < 1.0f ? 1 : 0;
    }
    return 0;
  }
};

Triangles meshOriented(SurfaceSamples& s, ZOR3DDelaunayInsertOrder order, ZORCldResMeshExtClassifier* classifier,
                       int threads = 1) {
  // A null classifier is a valid choice and means a run without one. Unlike the analyzer, the
  // mesher does all its work in Run, so the settings only have to come before that.
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  mesher.SetClassifier(classifier);
  mesher.SetInsertOrder(order);
  mesher.SetThreadCount(threads);
  if (mesher.Run() != 0) {
    ADD_FAILURE() << "the oriented mesher failed";
    return {};
  }
  return trianglesOf(mesher);
}

// Insertion order ------------------------------------------------------------------

TEST(InsertOrder, SortedAndInputOrderGiveTheSameOrientedTrianglesThroughTheAnalyzer) {
  zormesh_test::MessageCapture quiet;
  for (const Shape& shape : kShapes) {
    SurfaceSamples s = shape.make();
    const Triangles input = analyze(s, ZOR_INSERT_IN_INPUT_ORDER);
    const Triangles sorted = analyze(s, ZOR_INSERT_SPATIALLY_SORTED);
    // Keeps two empty or truncated lists from passing as equal. A closed sphere through all n
    // points has 2n - 4 triangles, 5996 for 3000, so more than n is a modest demand.
    ASSERT_GT(input.size(), static_cast<std::size_t>(s.count())) << shape.name;
    EXPECT_EQ(asSet(input), asSet(sorted)) << shape.name;
    // The order of the list is not promised, and does differ: otherwise
    // the sorted setting would not have reached the insertion at all.
    EXPECT_NE(input, sorted) << shape.name;
  }
}

TEST(InsertOrder, SortedAndInputOrderGiveTheSameOrientedTrianglesThroughTheOrientedMesher) {
  zormesh_test::MessageCapture quiet;
  SphereClassifier classifier;
  for (const Shape& shape : kShapes) {
    SurfaceSamples s = shape.make();
    const Triangles input = meshOriented(s, ZOR_INSERT_IN_INPUT_ORDER, nullptr);
    const Triangles sorted = meshOriented(s, ZOR_INSERT_SPATIALLY_SORTED, nullptr);
    ASSERT_GT(input.size(), static_cast<std::size_t>(s.count())) << shape.name;
    EXPECT_EQ(asSet(input), asSet(sorted)) << shape.name;
    // The lists must differ as lists while being equal as sets; this shows that the setting
    // reached this front end too.
    EXPECT_NE(input, sorted) << shape.name;
  }
  // Only the plain sphere is run with the classifier, because the classifier's own sphere is the
  // one this cloud was sampled from.
  SurfaceSamples s = sphere();
  const Triangles input = meshOriented(s, ZOR_INSERT_IN_INPUT_ORDER, &classifier);
  const Triangles sorted = meshOriented(s, ZOR_INSERT_SPATIALLY_SORTED, &classifier);
  ASSERT_GT(input.size(), 1000u);
  EXPECT_EQ(asSet(input), asSet(sorted)) << "with a classifier";
}

TEST(InsertOrder, AnUnknownOrderIsIgnored) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = sphere();
  // The reference is compared as a list, without asSet: the two orders give the same set, so only
  // the sequence of triangles tells which order was used.
  const Triangles sorted = analyze(s, ZOR_INSERT_SPATIALLY_SORTED);
  IFCmdlAnalyzerNoVisu analyzer;
  analyzer.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
  // Set after a known order, so that the comparison below fails if the unknown value changes the
  // setting to input order.
  analyzer.SetInsertOrder(static_cast<ZOR3DDelaunayInsertOrder>(7));
  ASSERT_TRUE(analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax));
  ASSERT_TRUE(analyzer.Run());
  EXPECT_EQ(trianglesOf(analyzer), sorted) << "the sorted order stayed";
}

// Threads ------------------------------------------------------------------------------

TEST(ThreadCount, EveryCountGivesTheTrianglesOfOneThreadInTheSameOrder) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = torus();
  SphereClassifier classifier;
  const Triangles one = analyze(s, ZOR_INSERT_SPATIALLY_SORTED, 1);
  const Triangles oriented = meshOriented(s, ZOR_INSERT_SPATIALLY_SORTED, nullptr, 1);
  // Without these two checks every comparison in the loop could pass on empty lists.
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(oriented.empty());
  // 0: one per hardware thread; 100000 and INT_MAX: more threads than the
  // system starts, lowered to the library's cap; -4: refused, the default
  // stays.
  for (int threads : {0, 2, 3, 8, 100000, INT_MAX, -4}) {
    // Compared as lists and not as sets: the thread count may change neither the triangles nor
    // their sequence.
    EXPECT_EQ(analyze(s, ZOR_INSERT_SPATIALLY_SORTED, threads), one) << threads << " threads";
    EXPECT_EQ(meshOriented(s, ZOR_INSERT_SPATIALLY_SORTED, nullptr, threads), oriented) << threads << " threads";
  }
}

// Progress --------------------------------------------------------------------------------

/// What a host's callback heard, and when it says stop.
struct Listener {
  struct Call {
    // Held as a string, so that the comparisons with a stage name compare text and not pointers,
    // and the record does not depend on how long the library keeps the name.
    std::string stage;
    double fraction;
    std::thread::id thread;
  };
  std::vector<Call> calls;
  /// Say false on the first call of the stopAt-th stage (counted from 0
  /// over the stages heard since the last reset); -1: never.
  int stopAt = -1;
  // Runs on through Init and Run: with three stages in Init, a stopAt of 3 means the first stage
  // of Run. Clearing calls does not reset it.
  int stagesHeard = 0;
  int callsAfterStop = 0;
  bool stopped = false;

  // Static, so that it can be passed as a plain function; the listener itself comes back through
  // the user pointer, and must therefore outlive the calls that report to it.
  static bool hear(const char* stage, double fraction, void* user) {
    Listener& self = *static_cast<Listener*>(user);
    // Counted before anything else, so a call that comes after the stop is noticed whatever stage
    // or fraction it carries.
    if (self.stopped) ++self.callsAfterStop;
    // A new stage starts at fraction 0 (a stage's own reports are above 0,
    // or at 0 only as its first one).
    const bool starts = fraction == 0.0 && (self.calls.empty() || self.calls.back().fraction != 0.0 ||
                                            self.calls.back().stage != stage);
    // After ("repair", 1) a call ("extraction", 0) starts a stage. A second ("repair", 0) straight
    // after the first does not, but ("extraction", 0) after ("repair", 0) does, as the name
    // differs.
    if (starts) ++self.stagesHeard;
    // Stored only after `starts` is worked out, which needs calls.back() to be the previous call.
    self.calls.push_back(Call{stage, fraction, std::this_thread::get_id()});
    if (starts && self.stagesHeard - 1 == self.stopAt) {
      self.stopped = true;
      return false;
    }
    return true;
  }

  /// The calls grouped by stage, in order: each starts at fraction 0.
  std::vector<std::vector<Call>> stages() const {
    // Splits by the same rule as hear, so the two have to change together. The calls a:0, a:0.5,
    // a:1, b:0 give a group of three and a group of one.
    std::vector<std::vector<Call>> out;
    for (const Call& c : calls) {
      if (out.empty() || (c.fraction == 0.0 && (out.back().back().fraction != 0.0 || out.back().back().stage != c.stage))) {
        out.emplace_back();
      }
      out.back().push_back(c);
    }
    return out;
  }
};

/// Every stage heard: one name, from 0 to 1, never down, at most 102
/// calls (the start, one per hundredth, the end), all on this thread; and
/// the names in the expected order.
void expectWellFormedStages(const Listener& heard, const std::vector<std::string>& expected) {
  const std::vector<std::vector<Listener::Call>> stages = heard.stages();
  std::vector<std::string> names;
  for (const std::vector<Listener::Call>& stage : stages) {
    names.push_back(stage.front().stage);
    EXPECT_EQ(stage.front().fraction, 0.0) << names.back();
    EXPECT_EQ(stage.back().fraction, 1.0) << names.back();
    EXPECT_LE(stage.size(), 102u) << names.back();
    for (std::size_t k = 0; k < stage.size(); ++k) {
      // A new group opens only at fraction 0, so a name that changes in the middle of a stage
      // stays in the group and is caught here.
      EXPECT_EQ(stage[k].stage, names.back());
      // Compares with the thread running this check, so the function has to be called from the
      // thread that called Init or Run.
      EXPECT_EQ(stage[k].thread, std::this_thread::get_id()) << names.back();
      if (k > 0) {
        EXPECT_GE(stage[k].fraction, stage[k - 1].fraction) << names.back() << " call " << k;
      }
    }
  }
  // Also catches silence: with no calls heard the loop checks nothing, and the empty list of names
  // fails here.
  EXPECT_EQ(names, expected);
}

// The analyzer's stages are split by the call that reports them, Init or Run. The cancellation
// test joins both lists and uses the length of this one to tell in which call a stop falls.
const std::vector<std::string> kInitStages = {"tetrahedralisation", "normals", "orientation"};
const std::vector<std::string> kRunStages = {"evaluation", "extraction", "repair", "extraction"};
const std::vector<std::string> kOrientedStages = {"tetrahedralisation", "evaluation", "extraction"};

class ProgressOrders : public ::testing::TestWithParam<ZOR3DDelaunayInsertOrder> {};

TEST_P(ProgressOrders, TheAnalyzerReportsItsStagesInOrderFromZeroToOne) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = torus();
  IFCmdlAnalyzerNoVisu analyzer;
  Listener heard;
  analyzer.SetInsertOrder(GetParam());
  // Asks for one thread per hardware thread, so the check that reports arrive on the calling
  // thread is made with threading allowed.
  analyzer.SetThreadCount(0);
  analyzer.SetProgress(Listener::hear, &heard);
  ASSERT_TRUE(analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax));
  EXPECT_FALSE(analyzer.WasCancelled());
  expectWellFormedStages(heard, kInitStages);
  // Each stage of real work reports its hundredths, not only its ends.
  for (const std::vector<Listener::Call>& stage : heard.stages()) {
    if (stage.front().stage != "orientation") {
      EXPECT_GE(stage.size(), 50u) << stage.front().stage;
    }
  }
  // Leaves only the stages of Run to be checked; otherwise the three of Init would stand before
  // them and the names would not match kRunStages.
  heard.calls.clear();
  ASSERT_TRUE(analyzer.Run());
  EXPECT_FALSE(analyzer.WasCancelled());
  expectWellFormedStages(heard, kRunStages);
  // The reference run uses input order while this one uses the test's parameter, so only the sets
  // can be compared.
  EXPECT_EQ(asSet(trianglesOf(analyzer)), asSet(analyze(s, ZOR_INSERT_IN_INPUT_ORDER)))
      << "a run that reports gives the same surface";
}

TEST_P(ProgressOrders, TheOrientedMesherReportsItsStagesInOrderFromZeroToOne) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = sphere();
  SphereClassifier classifier;
  // The casts give both elements one type; a braced list of nullptr and &classifier has none that
  // the loop could deduce.
  for (ZORCldResMeshExtClassifier* c : {static_cast<ZORCldResMeshExtClassifier*>(nullptr),
                                        static_cast<ZORCldResMeshExtClassifier*>(&classifier)}) {
    ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
    mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
    mesher.SetClassifier(c);
    mesher.SetInsertOrder(GetParam());
    Listener heard;
    mesher.SetProgress(Listener::hear, &heard);
    ASSERT_EQ(mesher.Run(), 0);
    EXPECT_FALSE(mesher.WasCancelled());
    expectWellFormedStages(heard, kOrientedStages);
    EXPECT_EQ(asSet(trianglesOf(mesher)), asSet(meshOriented(s, ZOR_INSERT_IN_INPUT_ORDER, c)));
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ProgressOrders,
                         ::testing::Values(ZOR_INSERT_IN_INPUT_ORDER, ZOR_INSERT_SPATIALLY_SORTED));

TEST(Progress, AnAnalyzerWithoutProgressGivesTodaysResultAndTheStepCallbackKeepsItsCalls) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = sphere();
  // Static, so that the lambdas can count in it without a capture. It keeps its value between runs
  // of the test, which is why it is set to 0 again below.
  static int steps = 0;
  steps = 0;
  IFCmdlAnalyzerNoVisu plain([] { ++steps; });
  ASSERT_TRUE(plain.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax));
  ASSERT_TRUE(plain.Run());
  const int plainSteps = steps;
  EXPECT_GE(plainSteps, 1);
  EXPECT_LE(plainSteps, 10);

  steps = 0;
  IFCmdlAnalyzerNoVisu reporting([] { ++steps; });
  Listener heard;
  reporting.SetProgress(Listener::hear, &heard);
  ASSERT_TRUE(reporting.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax));
  ASSERT_TRUE(reporting.Run());
  EXPECT_EQ(steps, plainSteps) << "the step callback is called as without progress";
  // Both analyzers keep the same default settings, so even the sequence of triangles has to agree.
  EXPECT_EQ(trianglesOf(reporting), trianglesOf(plain)) << "same triangles, same order";
}

// Cancellation ------------------------------------------------------------------------------

TEST(Cancel, TheAnalyzerStopsAtEveryStageReleasesAllAndCanRunAgain) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = torus();
  // Made in input order, which the reused analyzer is set back to below; the final comparison is
  // of lists and would fail with the sorted order.
  const Triangles fresh = analyze(s, ZOR_INSERT_IN_INPUT_ORDER);
  ASSERT_FALSE(fresh.empty());
  std::vector<std::string> all = kInitStages;
  all.insert(all.end(), kRunStages.begin(), kRunStages.end());
  for (ZOR3DDelaunayInsertOrder order : {ZOR_INSERT_IN_INPUT_ORDER, ZOR_INSERT_SPATIALLY_SORTED}) {
    // Three stages of Init and four of Run make stops 0 to 6. Stops 4 and 6 are both called
    // "extraction", so the message carries the number too.
    for (int stop = 0; stop < static_cast<int>(all.size()); ++stop) {
      const std::string where = all[stop] + " (stage " + std::to_string(stop) + ", order " +
                                std::to_string(static_cast<int>(order)) + ")";
      IFCmdlAnalyzerNoVisu analyzer;
      Listener heard;
      heard.stopAt = stop;
      analyzer.SetInsertOrder(order);
      analyzer.SetProgress(Listener::hear, &heard);
      const bool initialised = analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax);
      const bool inInit = stop < static_cast<int>(kInitStages.size());
      EXPECT_EQ(initialised, !inInit) << where;
      if (initialised) {
        // An Init that went through must not look cancelled; the stop is still to come, in the Run
        // below.
        EXPECT_FALSE(analyzer.WasCancelled()) << where;
        EXPECT_FALSE(analyzer.Run()) << where;
      }
      EXPECT_TRUE(analyzer.WasCancelled()) << where;
      // Shows that the calls failed because of the listener's answer and not for some other
      // reason.
      EXPECT_TRUE(heard.stopped) << where;
      EXPECT_EQ(heard.calls.back().stage, all[stop]) << where;
      EXPECT_EQ(heard.callsAfterStop, 0) << where << ": the host was called after it said stop";
      // Nothing is left to run or to give.
      EXPECT_FALSE(analyzer.Run()) << where;
      int count = 0;
      int* indices = nullptr;
      EXPECT_FALSE(analyzer.GetResult(count, indices)) << where;
      // A failed GetResult of the analyzer sets count to -1, whereas the oriented mesher's leaves
      // it alone.
      EXPECT_EQ(count, -1) << where;
      // The same object serves again, without progress, as a fresh one.
      analyzer.SetProgress(nullptr, nullptr);
      analyzer.SetInsertOrder(ZOR_INSERT_IN_INPUT_ORDER);
      ASSERT_TRUE(analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax)) << where;
      EXPECT_FALSE(analyzer.WasCancelled()) << where;
      ASSERT_TRUE(analyzer.Run()) << where;
      EXPECT_FALSE(analyzer.WasCancelled()) << where;
      EXPECT_EQ(trianglesOf(analyzer), fresh) << where;
    }
  }
}

TEST(Cancel, TheOrientedMesherStopsAtEveryStageWithCodeTwoAndCanRunAgain) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = sphere();
  SphereClassifier classifier;
  for (ZORCldResMeshExtClassifier* c : {static_cast<ZORCldResMeshExtClassifier*>(nullptr),
                                        static_cast<ZORCldResMeshExtClassifier*>(&classifier)}) {
    const Triangles fresh = meshOriented(s, ZOR_INSERT_IN_INPUT_ORDER, c);
    ASSERT_FALSE(fresh.empty());
    for (int stop = 0; stop < static_cast<int>(kOrientedStages.size()); ++stop) {
      const std::string where = kOrientedStages[stop] + (c != nullptr ? " with a classifier" : "");
      ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
      mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
      mesher.SetClassifier(c);
      mesher.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
      Listener heard;
      heard.stopAt = stop;
      mesher.SetProgress(Listener::hear, &heard);
      // The return codes keep the cases apart: 0 is success and 2 a cancelled run. GetResult then
      // answers 1, as there is no result to give.
      EXPECT_EQ(mesher.Run(), 2) << where;
      EXPECT_TRUE(mesher.WasCancelled()) << where;
      EXPECT_EQ(heard.calls.back().stage, kOrientedStages[stop]) << where;
      EXPECT_EQ(heard.callsAfterStop, 0) << where;
      // Starts from a value no real count could have, so that a write by the failing GetResult
      // would show.
      int count = -5;
      int* indices = nullptr;
      EXPECT_EQ(mesher.GetResult(count, indices), 1) << where;
      EXPECT_EQ(count, -5) << where << ": left untouched";
      mesher.SetProgress(nullptr, nullptr);
      mesher.SetInsertOrder(ZOR_INSERT_IN_INPUT_ORDER);
      // Neither the cloud nor the classifier is set again: both have to survive the cancelled run.
      ASSERT_EQ(mesher.Run(), 0) << where;
      EXPECT_FALSE(mesher.WasCancelled()) << where;
      EXPECT_EQ(trianglesOf(mesher), fresh) << where;
    }
  }
}

/// Says false once the stage `stage` has passed `fraction`.
struct LateStop {
  std::string stage;
  double fraction;
  // Doubles as the flag for having stopped: fractions are not negative, so -1 means no stop yet.
  double heardAtStop = -1;
  int callsAfterStop = 0;
  static bool hear(const char* stage, double fraction, void* user) {
    LateStop& self = *static_cast<LateStop*>(user);
    // Goes on refusing after the stop, while counting the calls that should no longer come.
    if (self.heardAtStop >= 0) {
      ++self.callsAfterStop;
      return false;
    }
    if (self.stage == stage && fraction >= self.fraction) {
      self.heardAtStop = fraction;
      return false;
    }
    return true;
  }
};

TEST(Cancel, AStopInTheMiddleOfAStageEndsTheCall) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = torus();
  for (const char* stage : {"tetrahedralisation", "normals", "orientation", "evaluation", "extraction", "repair"}) {
    for (ZOR3DDelaunayInsertOrder order : {ZOR_INSERT_IN_INPUT_ORDER, ZOR_INSERT_SPATIALLY_SORTED}) {
      IFCmdlAnalyzerNoVisu analyzer;
      // The opening report at 0 is below 0.03 and passes, so the stop falls on the first report
      // from 0.03 on. For "extraction", which comes twice, that is in its first pass.
      LateStop stop{stage, 0.03};
      analyzer.SetInsertOrder(order);
      analyzer.SetProgress(LateStop::hear, &stop);
      // For the first three stages Init itself is stopped and returns false, so Run is only tried
      // for the others.
      if (analyzer.Init(s.xyz.data(), s.count(), s.boxMin, s.boxMax)) {
        EXPECT_FALSE(analyzer.Run()) << stage;
      }
      // If the named stage were never heard, heardAtStop would still be -1 and the check for a
      // value above 0 would fail.
      EXPECT_TRUE(analyzer.WasCancelled()) << stage;
      // Stopped inside the stage, not at its end.
      EXPECT_GT(stop.heardAtStop, 0.0) << stage;
      EXPECT_LT(stop.heardAtStop, 1.0) << stage;
      EXPECT_EQ(stop.callsAfterStop, 0) << stage;
    }
  }
}

// Tags ---------------------------------------------------------------------------------------

/// Keeps the tags of every call.
class TagRecorder : public ZORCldResMeshExtClassifier {
 public:
  // One inner list per Classify call, in the order of the queries, so both the tags and their
  // sequence can be compared between runs.
  std::vector<std::vector<uint32_t>> calls;
  int Classify(ClassifierQuery* queries, int count) override {
    calls.emplace_back();
    for (int i = 0; i < count; ++i) {
      calls.back().push_back(queries[i].tag);
      // Every query gets the same answer, as the test looks only at the tags and not at the
      // surface.
      queries[i].answer = 0;
    }
    return 0;
  }
};

TEST(Tags, AreDistinctWithinARunAndRepeatForTheSameCloud) {
  zormesh_test::MessageCapture quiet;
  SurfaceSamples s = sphere();
  TagRecorder recorder;
  for (int run = 0; run < 3; ++run) {
    // A new mesher each time but the last, which runs the second one again.
    ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
    mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
    mesher.SetClassifier(&recorder);
    ASSERT_EQ(mesher.Run(), 0);
    // The last pass runs its own mesher twice, so the three passes make 1 + 1 + 2 = 4 runs.
    if (run == 2) {
      ASSERT_EQ(mesher.Run(), 0);
    }
  }
  // Four lists for four runs: the classifier is asked once per run, with all queries in one batch.
  ASSERT_EQ(recorder.calls.size(), 4u);
  // A copy is sorted, which brings equal tags side by side for adjacent_find; calls[0] keeps its
  // sequence for the comparison at the end.
  std::vector<uint32_t> distinct = recorder.calls[0];
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::adjacent_find(distinct.begin(), distinct.end()), distinct.end()) << "a tag given twice";
  // An empty or very short list would pass the check for duplicates without showing much.
  EXPECT_GT(distinct.size(), 10000u);
  for (std::size_t k = 1; k < recorder.calls.size(); ++k) EXPECT_EQ(recorder.calls[k], recorder.calls[0]) << k;
}

}  // namespace
