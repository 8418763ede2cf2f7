// The reconstruction analyzer through its array interface, as a host uses
// it: Init, Run, GetResult, the progress callback and the checks of the
// input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_samples.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

#ifndef ZORMESH_GOLDEN_DIR
#error "ZORMESH_GOLDEN_DIR must name tests/frontend/golden"
#endif

// Feeds sampled spheres and tori and the bunny file to IFCmdlAnalyzerNoVisu and judges the
// triangles by their topology or against a second run, not by stored index lists. A cloud's points
// and box go through Init and Run; GetResult then hands out offsets, which toTriangles checks and
// turns into point numbers for analyseSurface and isClosedOrientedSurface. Arrays handed out
// belong to the caller, who releases them with free or gives them back to the next GetResult. The
// callback test shares two global counters with its callbacks and resets them for every case.
static_assert(!std::is_copy_constructible<IFCmdlAnalyzerNoVisu>::value, "analyzers cannot be copied");
static_assert(!std::is_copy_assignable<IFCmdlAnalyzerNoVisu>::value, "analyzers cannot be assigned");

namespace {

using zormesh_test::analyseSurface;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::StderrCapture;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

using Triangles = std::vector<std::array<int, 3>>;
using Positions = std::vector<std::array<double, 3>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// The bundled bunny; the golden directory is tests/frontend/golden.
const std::string kBunnyPath = std::string(ZORMESH_GOLDEN_DIR) + "/../../../examples/bunny/bunny.pts";

/// A cloud as the array interface takes it.
struct Cloud {
  // Flat x, y, z triples, so point i starts at xyz[3 * i]. The box is not derived from them: a
  // test that fills xyz by hand must set boxMin and boxMax too.
  std::vector<float> xyz;
  float boxMin[3] = {0, 0, 0};
  float boxMax[3] = {0, 0, 0};
  int count() const { return static_cast<int>(xyz.size() / 3); }
};

Cloud fromSamples(const SurfaceSamples& s) {
  Cloud c;
  c.xyz = s.xyz;
  for (int k = 0; k < 3; ++k) {
    c.boxMin[k] = s.boxMin[k];
    c.boxMax[k] = s.boxMax[k];
  }
  return c;
}

// The centre lies off the origin, so the default sphere spans about -0.75 to 1.25 in x. The bad
// points of InitSkipsBadPointsAmongGoodOnesWithOneWarning are chosen against that box; moving the
// centre or changing the default radius means choosing them again.
Cloud sphereCloud(int count, float radius = 1.0f, uint32_t seed = 7) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, count, radius, {0.25f, -0.5f, 0.125f}, seed);
  return fromSamples(s);
}

Cloud torusCloud(int count, uint32_t seed = 5) {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, count, 1.0f, 0.4f, seed);
  return fromSamples(s);
}

/// Reads a point file: the count (not used), the box, then x y z per point.
Cloud readPointFile(const std::string& path) {
  Cloud c;
  std::ifstream in(path);
  if (!in) {
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty cloud goes back. The shape test then ends at its check for a count above 0.
    ADD_FAILURE() << "cannot read " << path;
    return c;
  }
  // The count has to be read although it is not used; otherwise it would be taken for boxMin[0]
  // and every later number would shift by one.
  long announced = 0;
  in >> announced >> c.boxMin[0] >> c.boxMin[1] >> c.boxMin[2] >> c.boxMax[0] >> c.boxMax[1] >> c.boxMax[2];
  float v;
  while (in >> v) c.xyz.push_back(v);
  // Reading ends at the first token that is not a number, so a file cut off inside a point shows
  // here: 3001 values leave a remainder of 1.
  EXPECT_EQ(c.xyz.size() % 3, 0u) << path;
  return c;
}

Positions positionsOf(const std::vector<float>& xyz) {
  Positions p(xyz.size() / 3);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
  return p;
}

/// The triangles of a GetResult array: every index must be a multiple of
/// `stride` (3 for the offsets 3 * i of the array interface) naming one of
/// `pointCount` points.
::testing::AssertionResult toTriangles(const int* indices, int count, int stride, int pointCount,
                                       Triangles& out) {
  // Cleared first and filled only after all indices have passed, so one vector can serve several
  // calls and is empty after a failure.
  out.clear();
  // The count is of corners, not of triangles: 12 means four triangles. A count of 0 passes, with
  // or without an array, and gives no triangles.
  if (count < 0 || count % 3 != 0) return ::testing::AssertionFailure() << "count " << count;
  if (count > 0 && indices == nullptr) return ::testing::AssertionFailure() << "null array of " << count;
  for (int c = 0; c < count; ++c) {
    const int v = indices[c];
    // The sign needs its own test: -3 % 3 is 0 and -3 / 3 is below any point count, so -3 would
    // pass the other two. With stride 3 and 4 points, 9 names point 3 and is accepted, 10 is no
    // multiple of 3, and 12 would be point 4 and is refused.
    if (v < 0 || v % stride != 0 || v / stride >= pointCount) {
      return ::testing::AssertionFailure() << "index " << v << " at " << c << " is not " << stride
                                           << " * a point number below " << pointCount;
    }
  }
  for (int t = 0; t < count; t += 3) {
    out.push_back({indices[t] / stride, indices[t + 1] / stride, indices[t + 2] / stride});
  }
  return ::testing::AssertionSuccess();
}

/// The result of an analyzer as a copy; the arrays are released.
struct Result {
  // What GetResult returned, kept apart from the count because a successful call may also report 0
  // corners.
  bool ok = false;
  int count = 0;
  std::vector<int> indices;
};

Result resultOf(IFCmdlAnalyzerNoVisu& analyzer) {
  Result r;
  // Must start as null, because GetResult releases the array it is given; an uninitialised pointer
  // would be released as well.
  int* indices = nullptr;
  r.ok = analyzer.GetResult(r.count, indices);
  // A failed call reports -1, so the test for a positive count leaves the vector empty then. The
  // array is copied before it is freed, which lets callers keep the result after the analyzer is
  // gone.
  if (indices != nullptr && r.count > 0) r.indices.assign(indices, indices + r.count);
  std::free(indices);
  return r;
}


std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Reconstruction of closed shapes.

struct ShapeCase {
  // Also becomes the last part of the test's name through the generator below, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  // A function rather than a finished cloud, so the points are made or read inside the test that
  // needs them and not when the cases are listed.
  Cloud (*make)();
  // The number of handles the closed surface must have: 0 for the sphere and the bunny, 1 for the
  // torus.
  int genus;
};

/// Names the case in test listings (the default prints the bytes).
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

Cloud makeSphere() { return sphereCloud(3000); }
Cloud makeTorus() { return torusCloud(5000); }
Cloud makeBunny() { return readPointFile(kBunnyPath); }

class AnalyzerShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(AnalyzerShapeTest, GivesOneClosedOutwardSurfaceOfTheShapesGenus) {
  const ShapeCase& shape = GetParam();
  Cloud cloud = shape.make();
  ASSERT_GT(cloud.count(), 0);

  const auto start = std::chrono::steady_clock::now();
  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_TRUE(analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax));
  ASSERT_TRUE(analyzer.Run());
  // A value no correct call leaves behind: failure gives -1, and success gives 0 or a positive
  // multiple of 3. If GetResult left it unwritten, toTriangles would refuse it.
  int count = -7;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  const double seconds = secondsSince(start);

  Triangles triangles;
  EXPECT_TRUE(toTriangles(indices, count, 3, cloud.count(), triangles));
  const SurfaceReport report = analyseSurface(triangles, positionsOf(cloud.xyz));
  EXPECT_TRUE(isClosedOrientedSurface(report, 1, shape.genus));
  std::printf("[ analyzer ] %s: %d points, %d triangles, %.2f s (Init + Run + GetResult)\n", shape.name,
              cloud.count(), count / 3, seconds);
  RecordProperty("triangles", count / 3);

  // The adjacency form: the same corners and an adjacency of zeros.
  int count2 = -7;
  // A second pointer rather than the first one again: GetResult would release the first array, and
  // both are needed for the comparison.
  int* indices2 = nullptr;
  int* adjacency = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count2, indices2, adjacency));
  ASSERT_EQ(count2, count);
  ASSERT_NE(indices2, nullptr);
  ASSERT_NE(adjacency, nullptr);
  EXPECT_EQ(std::memcmp(indices, indices2, sizeof(int) * static_cast<std::size_t>(count)), 0);
  int nonZero = 0;
  // The adjacency array has one entry per corner, like the index array, so both run to the same
  // count.
  for (int c = 0; c < count2; ++c) nonZero += adjacency[c] != 0 ? 1 : 0;
  EXPECT_EQ(nonZero, 0) << "adjacency entries that are not 0";
  std::free(indices);
  std::free(indices2);
  std::free(adjacency);
}

INSTANTIATE_TEST_SUITE_P(Shapes, AnalyzerShapeTest,
                         ::testing::Values(ShapeCase{"Sphere", &makeSphere, 0}, ShapeCase{"Torus", &makeTorus, 1},
                                           ShapeCase{"Bunny", &makeBunny, 0}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Before Init, empty results, repeated calls.

TEST(AnalyzerTest, RunAndGetResultBeforeInitFail) {
  IFCmdlAnalyzerNoVisu analyzer;
  EXPECT_FALSE(analyzer.Run());
  int count = 12;
  // A real array instead of null, to show that a failing call still takes over what it is given
  // and sets the pointer to null. It comes from malloc to match the release with free.
  int* indices = static_cast<int*>(std::malloc(4 * sizeof(int)));  // released by GetResult
  EXPECT_FALSE(analyzer.GetResult(count, indices));
  // -1 tells a refused call from a successful run without triangles, which gives 0.
  EXPECT_EQ(count, -1);
  EXPECT_EQ(indices, nullptr);

  count = 12;
  int* adjacency = static_cast<int*>(std::malloc(4 * sizeof(int)));
  EXPECT_FALSE(analyzer.GetResult(count, indices, adjacency));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(indices, nullptr);
  EXPECT_EQ(adjacency, nullptr);
}

TEST(AnalyzerTest, CloudWithoutTriangleRunsAndGivesAnEmptyResult) {
  struct Case {
    const char* name;
    Cloud cloud;
  };
  Cloud three;
  three.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  Cloud identical;
  for (int i = 0; i < 50; ++i) identical.xyz.insert(identical.xyz.end(), {0.5f, 0.25f, -0.75f});
  for (Cloud* c : {&three, &identical}) {
    // Neither cloud comes from a sampler, so the box is set here, wide enough for both. This must
    // precede the case table, which copies the clouds along with their boxes.
    for (int k = 0; k < 3; ++k) {
      c->boxMin[k] = -1;
      c->boxMax[k] = 1;
    }
  }
  const Case cases[] = {{"three points", three}, {"fifty identical points", identical}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cloud cloud = c.cloud;
    IFCmdlAnalyzerNoVisu analyzer;
    ASSERT_TRUE(analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax));
    // Starts after Init, so that only Run's messages are compared. The whole text must match; one
    // more message would fail the test.
    zormesh_test::MessageCapture messages;
    EXPECT_TRUE(analyzer.Run());
    EXPECT_EQ(messages.text(), "==> no triangle found!\n");
    int count = -7;
    int* indices = nullptr;
    EXPECT_TRUE(analyzer.GetResult(count, indices));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(indices, nullptr);
    int* adjacency = nullptr;
    count = -7;
    EXPECT_TRUE(analyzer.GetResult(count, indices, adjacency));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(indices, nullptr);
    EXPECT_EQ(adjacency, nullptr);
  }
}

TEST(AnalyzerTest, GetResultReleasesTheArrayItIsGivenAndRepeatsItsContent) {
  Cloud cloud = sphereCloud(800);
  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_TRUE(analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax));
  ASSERT_TRUE(analyzer.Run());

  int count = 0;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  ASSERT_GT(count, 0);
  // A copy, because the next call releases the memory that indices points to.
  const std::vector<int> first(indices, indices + count);
  // The first array goes back in and is released by the call (a leak or a
  // double release shows under AddressSanitizer).
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  ASSERT_EQ(count, static_cast<int>(first.size()));
  EXPECT_EQ(std::vector<int>(indices, indices + count), first);

  int* adjacency = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices, adjacency));
  ASSERT_TRUE(analyzer.GetResult(count, indices, adjacency));
  ASSERT_EQ(count, static_cast<int>(first.size()));
  EXPECT_EQ(std::vector<int>(indices, indices + count), first);
  std::free(indices);
  std::free(adjacency);
}

// ---------------------------------------------------------------------------
// The progress callback.

int callsOfA = 0;
int callsOfB = 0;
// The callback takes no argument and so cannot carry a counter of its own; the counts have to live
// outside the test. A is the one given to the constructor, B the one set later.
void progressA() { ++callsOfA; }
void progressB() { ++callsOfB; }

TEST(AnalyzerTest, TheCallbackInForceAtRunIsCalledAtMostTenTimes) {
  enum class When { Constructor, BeforeInit, AfterInit, NullAfterInit };
  struct Case {
    const char* name;
    // When the constructor's callback is replaced, by progressB or by null. Constructor means it
    // is left in place.
    When when;
    bool expectA;
    bool expectB;
  };
  const Case cases[] = {
      {"given to the constructor", When::Constructor, true, false},
      {"set before Init", When::BeforeInit, false, true},
      {"set after Init, before Run", When::AfterInit, false, true},
      {"cleared after Init", When::NullAfterInit, false, false},
  };
  Cloud cloud = sphereCloud(600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters outlive each analyzer, so without this reset the calls of one case would be
    // counted in the next.
    callsOfA = 0;
    callsOfB = 0;
    IFCmdlAnalyzerNoVisu analyzer(&progressA);
    if (c.when == When::BeforeInit) analyzer.SetFctOnStep(&progressB);
    ASSERT_TRUE(analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax));
    if (c.when == When::AfterInit) analyzer.SetFctOnStep(&progressB);
    if (c.when == When::NullAfterInit) analyzer.SetFctOnStep(nullptr);
    // Neither construction, the setter nor Init may report progress; the limits below therefore
    // count calls made by Run alone.
    EXPECT_EQ(callsOfA, 0) << "called before Run";
    EXPECT_EQ(callsOfB, 0) << "called before Run";
    ASSERT_TRUE(analyzer.Run());
    if (c.expectA) {
      EXPECT_GE(callsOfA, 1);
      EXPECT_LE(callsOfA, 10);
    } else {
      EXPECT_EQ(callsOfA, 0);
    }
    if (c.expectB) {
      EXPECT_GE(callsOfB, 1);
      EXPECT_LE(callsOfB, 10);
    } else {
      EXPECT_EQ(callsOfB, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The masked Init.

TEST(AnalyzerTest, MaskedInitUsesTheMarkedPointsNumberedOverAllPoints) {
  Cloud cloud = sphereCloud(6000, 1.0f, 21);
  std::vector<unsigned char> mask(static_cast<std::size_t>(cloud.count()));
  // Marks the even points with changing values from 1 to 199 (point 0 gets 1, point 198 gets 199,
  // point 200 gets 1 again), so that any value other than 0 must count as marked, not just 1.
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = i % 2 == 0 ? static_cast<unsigned char>(1 + i % 200) : 0;

  IFCmdlAnalyzerNoVisu analyzer;
  ASSERT_TRUE(analyzer.Init(cloud.boxMin, cloud.boxMax, cloud.count(), cloud.xyz.data(), mask.data()));
  ASSERT_TRUE(analyzer.Run());
  const Result masked = resultOf(analyzer);
  ASSERT_TRUE(masked.ok);
  ASSERT_GT(masked.count, 0);
  Triangles triangles;
  // Every index is 3 * an even point number.
  EXPECT_TRUE(toTriangles(masked.indices.data(), masked.count, 6, cloud.count() / 2 + 1, triangles));
  // Fills the triangles again with numbers over all points, which the positions below need. The
  // check with stride 6 halved them: offset 30 is point 10, but 30 / 6 gives 5.
  EXPECT_TRUE(toTriangles(masked.indices.data(), masked.count, 3, cloud.count(), triangles));
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangles, positionsOf(cloud.xyz)), 1, 0));

  // The same as the plain Init of the marked points alone, renumbered.
  Cloud even = cloud;
  // Only the points are replaced; the box stays that of the full cloud, so both runs work in the
  // same box.
  even.xyz.clear();
  for (int i = 0; i < cloud.count(); i += 2) {
    even.xyz.insert(even.xyz.end(), cloud.xyz.begin() + 3 * i, cloud.xyz.begin() + 3 * i + 3);
  }
  IFCmdlAnalyzerNoVisu plain;
  ASSERT_TRUE(plain.Init(even.xyz.data(), even.count(), even.boxMin, even.boxMax));
  ASSERT_TRUE(plain.Run());
  Result reference = resultOf(plain);
  // Point j of the reduced cloud is point 2 * j of the full one, so its offset doubles: point 5
  // has offset 15 here and 30, that is 3 * 10, in the masked result.
  for (int& v : reference.indices) v *= 2;
  EXPECT_EQ(masked.indices, reference.indices);

  // A null mask: all points, as the plain Init.
  IFCmdlAnalyzerNoVisu all;
  ASSERT_TRUE(all.Init(cloud.boxMin, cloud.boxMax, cloud.count(), cloud.xyz.data(), nullptr));
  ASSERT_TRUE(all.Run());
  IFCmdlAnalyzerNoVisu allPlain;
  ASSERT_TRUE(allPlain.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax));
  ASSERT_TRUE(allPlain.Run());
  EXPECT_EQ(resultOf(all).indices, resultOf(allPlain).indices);
}

// ---------------------------------------------------------------------------
// Input checks.

TEST(AnalyzerTest, InitRefusesUnusableInput) {
  struct Case {
    const char* name;
    // Gets the arguments by reference as well as the cloud, so a case can spoil either the pointer
    // or count passed to Init or the data behind it.
    void (*spoil)(Cloud&, float*& points, int& count, float*& lo, float*& hi);
  };
  const Case cases[] = {
      {"null points", [](Cloud&, float*& p, int&, float*&, float*&) { p = nullptr; }},
      {"negative count", [](Cloud&, float*&, int& n, float*&, float*&) { n = -5; }},
      {"count 0", [](Cloud&, float*&, int& n, float*&, float*&) { n = 0; }},
      {"null lower corner", [](Cloud&, float*&, int&, float*& lo, float*&) { lo = nullptr; }},
      {"null upper corner", [](Cloud&, float*&, int&, float*&, float*& hi) { hi = nullptr; }},
      {"NaN in the box", [](Cloud& c, float*&, int&, float*&, float*&) { c.boxMax[1] = kNaN; }},
      {"infinite box", [](Cloud& c, float*&, int&, float*&, float*&) { c.boxMin[2] = -kInf; }},
      {"inverted box",
       [](Cloud& c, float*&, int&, float*&, float*&) {
         for (int k = 0; k < 3; ++k) std::swap(c.boxMin[k], c.boxMax[k]);
       }},
      {"lower above upper on one axis", [](Cloud& c, float*&, int&, float*&, float*&) { c.boxMin[0] = 5; }},
      {"all points NaN",
       [](Cloud& c, float*&, int&, float*&, float*&) {
         for (float& v : c.xyz) v = kNaN;
       }},
      {"all points far outside the box",
       [](Cloud& c, float*&, int&, float*&, float*&) {
         for (std::size_t i = 0; i < c.xyz.size(); i += 3) c.xyz[i] += 50.0f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool masked : {false, true}) {
      SCOPED_TRACE(masked ? "masked Init" : "plain Init");
      Cloud cloud = sphereCloud(200);
      // These pointers are taken before spoil runs, and the box pointers refer to the cloud's own
      // arrays, so changes in place reach Init. A case must not resize xyz, or this pointer would
      // dangle.
      float* points = cloud.xyz.data();
      int count = cloud.count();
      float* lo = cloud.boxMin;
      float* hi = cloud.boxMax;
      c.spoil(cloud, points, count, lo, hi);
      IFCmdlAnalyzerNoVisu analyzer;
      bool ok;
      {
        StderrCapture quiet;  // the error lines are not the matter here
        // A null mask means all points, so both forms of Init get the same bad input.
        ok = masked ? analyzer.Init(lo, hi, count, points, nullptr) : analyzer.Init(points, count, lo, hi);
      }
      EXPECT_FALSE(ok);
      EXPECT_FALSE(analyzer.Run());
      EXPECT_FALSE(resultOf(analyzer).ok);
    }
  }
}

TEST(AnalyzerTest, InitSkipsBadPointsAmongGoodOnesWithOneWarning) {
  struct Case {
    const char* name;
    // Chosen against the widened box: with the upper x limit at about 1.25 + 0.4 = 1.65, the point
    // at x = 1.7 lies just outside. 1e30 is finite and so is caught by the box, not as an infinite
    // value.
    std::vector<std::array<float, 3>> bad;
  };
  const Case cases[] = {
      {"NaN coordinates", {{kNaN, 0, 0}, {0, kNaN, 0}, {0, 0, kNaN}, {kNaN, kNaN, kNaN}}},
      {"infinite coordinates", {{kInf, 0, 0}, {0, -kInf, 0}, {0, 0, kInf}}},
      // The sphere's box is about [-0.75, 1.25] x [-1.5, 0.5] x [-0.875, 1.125],
      // widened by 0.4: these lie beyond it.
      {"outside the widened box", {{3, 0, 0}, {0, -2.5f, 0}, {0, 0, 4}, {1.7f, 0, 0}, {-200, 0, 0}}},
      {"all kinds", {{kNaN, 0, 0}, {kInf, 1, 1}, {0, 0, -9}, {0.3f, 0.3f, 1e30f}}},
  };
  const Cloud good = sphereCloud(1500, 1.0f, 33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad points spread among the good ones: bad point k at position 97 k + 5.
    Cloud cloud = good;
    // One flag per point of the mixed cloud, in step with xyz, so a point number from a triangle
    // can be looked up directly.
    std::vector<bool> isBad;
    std::vector<float> xyz;
    std::size_t nextBad = 0;
    for (int i = 0; i < good.count(); ++i) {
      // Here i counts the good points only. Bad point 0 goes in before good point 5 and gets
      // number 5; bad point 1 goes in before good point 102 and gets number 103, as one bad point
      // already precedes it.
      if (nextBad < c.bad.size() && i == static_cast<int>(97 * nextBad + 5)) {
        xyz.insert(xyz.end(), c.bad[nextBad].begin(), c.bad[nextBad].end());
        isBad.push_back(true);
        ++nextBad;
      }
      xyz.insert(xyz.end(), good.xyz.begin() + 3 * i, good.xyz.begin() + 3 * i + 3);
      isBad.push_back(false);
    }
    // Makes sure the good cloud was long enough to place every bad point; otherwise the expected
    // number in the warning would be wrong.
    ASSERT_EQ(nextBad, c.bad.size());
    cloud.xyz = xyz;

    IFCmdlAnalyzerNoVisu analyzer;
    StderrCapture err;
    const bool ok = analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax);
    const std::string text = err.text();
    ASSERT_TRUE(ok);
    // A single line however many points are skipped: four bad points give one warning that names
    // 4, not four warnings.
    EXPECT_EQ(countOf(text, "\n"), 1u) << text;
    EXPECT_EQ(countOf(text, "Warning"), 1u) << text;
    const std::string counted = "Warning: " + std::to_string(c.bad.size()) + " points skipped";
    EXPECT_NE(text.find(counted), std::string::npos) << "expected '" << counted << "' in: " << text;

    ASSERT_TRUE(analyzer.Run());
    const Result r = resultOf(analyzer);
    Triangles triangles;
    // Stops the test on a bad index, because the numbers are used below to look into isBad.
    ASSERT_TRUE(toTriangles(r.indices.data(), r.count, 3, cloud.count(), triangles));
    int badCorners = 0;
    for (const auto& t : triangles) {
      for (int v : t) badCorners += isBad[static_cast<std::size_t>(v)] ? 1 : 0;
    }
    EXPECT_EQ(badCorners, 0);
    // The good points are numbered by their position among all points.
    Positions positions = positionsOf(cloud.xyz);
    for (std::size_t i = 0; i < isBad.size(); ++i) {
      // Keeps NaN and infinite coordinates out of the surface check. No triangle may use these
      // points, as just checked, so the replacement does not change the surface.
      if (isBad[i]) positions[i] = {0, 0, 0};
    }
    EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangles, positions), 1, 0));
  }
}

TEST(AnalyzerTest, SecondInitReplacesTheFirstCloud) {
  Cloud sphere = sphereCloud(1200);
  Cloud torus = torusCloud(4000, 9);

  IFCmdlAnalyzerNoVisu reused;
  ASSERT_TRUE(reused.Init(sphere.xyz.data(), sphere.count(), sphere.boxMin, sphere.boxMax));
  ASSERT_TRUE(reused.Run());
  ASSERT_GT(resultOf(reused).count, 0);
  ASSERT_TRUE(reused.Init(torus.xyz.data(), torus.count(), torus.boxMin, torus.boxMax));
  // Nothing of the sphere's run is left before the torus is run.
  const Result beforeRun = resultOf(reused);
  // After a successful Init, GetResult succeeds with 0 corners even before Run; only without a
  // valid cloud does it fail.
  EXPECT_TRUE(beforeRun.ok);
  EXPECT_EQ(beforeRun.count, 0);
  ASSERT_TRUE(reused.Run());
  const Result second = resultOf(reused);

  IFCmdlAnalyzerNoVisu fresh;
  ASSERT_TRUE(fresh.Init(torus.xyz.data(), torus.count(), torus.boxMin, torus.boxMax));
  ASSERT_TRUE(fresh.Run());
  const Result reference = resultOf(fresh);
  // The reused analyzer must match a new one corner for corner, in the same order, so any state
  // left over from the sphere that changes the result would show.
  EXPECT_EQ(second.indices, reference.indices);
  Triangles triangles;
  ASSERT_TRUE(toTriangles(second.indices.data(), second.count, 3, torus.count(), triangles));
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangles, positionsOf(torus.xyz)), 1, 1));

  // A failed Init leaves nothing either: the torus's results are gone.
  {
    StderrCapture quiet;
    EXPECT_FALSE(reused.Init(nullptr, 10, torus.boxMin, torus.boxMax));
  }
  EXPECT_FALSE(reused.Run());
  EXPECT_FALSE(resultOf(reused).ok);
}

}  // namespace
