// The oriented point-cloud mesher as a host uses it: points with their
// normals, with or without the host's inside/outside classifier.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_samples.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

// Runs the mesher on sampled spheres and tori and checks the triangles, return codes and messages
// a caller gets. A run follows one order: construct with a box, give points and normals with
// SetPointCloud, optionally set a classifier, call Run, then fetch the triangles with GetResult.
// resultOf copies the returned array into a Result and frees it, and the surface checker judges
// the triangles against the input positions. The classes derived from RecordingClassifier answer
// the inside/outside queries while their base counts what was asked. Several tests compare the
// text written during Run word for word.
static_assert(!std::is_copy_constructible<ZORCldMeshPtCldWithNormal>::value, "meshers cannot be copied");
static_assert(!std::is_copy_assignable<ZORCldMeshPtCldWithNormal>::value, "meshers cannot be assigned");

namespace {

using zormesh_test::analyseSurface;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::MessageCapture;
using zormesh_test::SurfaceSamples;

using Triangles = std::vector<std::array<int, 3>>;
using Positions = std::vector<std::array<double, 3>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The centre and radius both place the samples and decide the answers of SphereClassifier, and
// kMajor and kMinor do the same for the torus. Samples and classifier must go on sharing them, or
// the answers would describe another surface than the points.
constexpr std::array<float, 3> kCentre = {0.25f, -0.5f, 0.125f};
constexpr float kRadius = 1.0f;
constexpr float kMajor = 1.0f;
constexpr float kMinor = 0.4f;

SurfaceSamples sphereSamples(int count, uint32_t seed = 3) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, count, kRadius, kCentre, seed);
  return s;
}

SurfaceSamples torusSamples(int count, uint32_t seed = 4) {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, count, kMajor, kMinor, seed);
  return s;
}

// Widens the flat x, y, z floats to one array per point and keeps the order, so a corner number
// from the mesher indexes the result directly.
Positions positionsOf(const std::vector<float>& xyz) {
  Positions p(xyz.size() / 3);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
  return p;
}

/// The host's test, with a record of what the library asked.
class RecordingClassifier : public ZORCldResMeshExtClassifier {
 public:
  // calls, answersNotZeroOnEntry and coordinatesNotFinite add up over the object's life, while
  // count and distinctTags describe the latest call only. A count of -1 means that Classify has
  // not been called.
  int calls = 0;
  int count = -1;
  std::size_t distinctTags = 0;
  int answersNotZeroOnEntry = 0;
  int coordinatesNotFinite = 0;

  // Writes the answers into the queries in place, then returns result(), where 0 means success.
  // Subclasses override answer() and result() separately, so a failing return code and an unusable
  // answer can be tested apart.
  int Classify(ClassifierQuery* queries, int n) override {
    ++calls;
    count = n;
    std::set<uint32_t> tags;
    for (int i = 0; i < n; ++i) {
      ClassifierQuery& q = queries[i];
      // The set drops repeated tags, so its size equals n only when no two queries share one.
      tags.insert(q.tag);
      // This must come before the answer is written below, as it looks at what the library left in
      // the field.
      answersNotZeroOnEntry += q.answer != 0 ? 1 : 0;
      coordinatesNotFinite += std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) ? 0 : 1;
      q.answer = answer(q.x, q.y, q.z);
    }
    distinctTags = tags.size();
    return result();
  }

 protected:
  virtual int answer(float x, float y, float z) const = 0;
  virtual int result() const { return 0; }
};

class SphereClassifier : public RecordingClassifier {
  // Both sides are squared, so no root is needed, and the comparison is strict: a position exactly
  // on the sphere counts as outside.
  int answer(float x, float y, float z) const override {
    const double dx = x - kCentre[0], dy = y - kCentre[1], dz = z - kCentre[2];
    return dx * dx + dy * dy + dz * dz < double(kRadius) * kRadius ? 1 : 0;
  }
};

class TorusClassifier : public RecordingClassifier {
  // d is the distance from the z axis less the major radius, so d and z are the offsets from the
  // centre circle of the tube. At (1, 0, 0.3), d is 0 and 0.09 < 0.16 gives 1; at the origin, in
  // the hole, d is -1 and 1 > 0.16 gives 0.
  int answer(float x, float y, float z) const override {
    const double d = std::sqrt(double(x) * x + double(y) * y) - kMajor;
    return d * d + double(z) * z < double(kMinor) * kMinor ? 1 : 0;
  }
};

/// Answers like the sphere but reports a failure.
class FailingClassifier : public SphereClassifier {
  // By the time this code is returned the answers have been written, so the mesher holds a full
  // set of plausible answers that it must not use.
  int result() const override { return 3; }
};

/// Writes an answer that is neither 0 nor 1.
class BadAnswerClassifier : public RecordingClassifier {
  // Classify still returns 0 here, so the mesher can notice the failure only by looking at the
  // answers themselves.
  int answer(float, float, float) const override { return 2; }
};

class OutsideClassifier : public RecordingClassifier {
  // Valid answers with a successful return code: an empty inside is not a failure, and the run
  // must not report one.
  int answer(float, float, float) const override { return 0; }
};

/// GetResult copied and checked: point numbers in [0, pointCount).
struct Result {
  int status = -1;
  // Keeps its -1 when GetResult refuses, since a refused call leaves its arguments alone.
  int count = -1;
  Triangles triangles;
  // Also becomes false when triangles are announced but no array comes with them.
  bool inRange = true;
};

// pointCount must be the size of the cloud used in the latest Run, because the corners are numbers
// into that cloud.
Result resultOf(ZORCldMeshPtCldWithNormal& mesher, int pointCount) {
  Result r;
  int* indices = nullptr;
  r.status = mesher.GetResult(r.count, indices);
  // A refused call hands over no array, so there is nothing to free on this path.
  if (r.status != 0) return r;
  if (r.count > 0 && indices == nullptr) r.inRange = false;
  // Three consecutive integers make one triangle: t = 2 reads slots 6, 7 and 8.
  for (int t = 0; t < r.count && indices != nullptr; ++t) {
    std::array<int, 3> c = {indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]};
    for (int v : c) r.inRange = r.inRange && v >= 0 && v < pointCount;
    r.triangles.push_back(c);
  }
  // The array belongs to the caller and is released with free, not delete[]. free accepts null, so
  // an empty result needs no check.
  std::free(indices);
  return r;
}

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  // The search resumes one character after a match, so overlapping matches count too: "aa" is
  // found three times in "aaaa".
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The steady clock does not jump when the system time is changed, so the difference is true
// elapsed time.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Closed surfaces.

struct ShapeCase {
  const char* name;
  bool torus;
  // When false, no classifier is set and the mesher has to work from the normals alone.
  bool classify;
};

/// Names the case in test listings (the default prints the bytes).
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class OrientedMesherShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(OrientedMesherShapeTest, GivesOneClosedOutwardSurface) {
  const ShapeCase& c = GetParam();
  const SurfaceSamples s = c.torus ? torusSamples(5000) : sphereSamples(3000);
  SphereClassifier sphere;
  TorusClassifier torus;
  // The cast is needed because the two branches of ?: would otherwise be pointers to unrelated
  // sibling classes with no common type.
  RecordingClassifier* classifier = c.torus ? static_cast<RecordingClassifier*>(&torus) : &sphere;

  // The time covers construction, the run and the copying of the result, but neither the sampling
  // above nor the surface check below.
  const auto start = std::chrono::steady_clock::now();
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  if (c.classify) mesher.SetClassifier(classifier);
  MessageCapture messages;
  ASSERT_EQ(mesher.Run(), 0);
  const Result r = resultOf(mesher, s.count());
  const double seconds = secondsSince(start);
  // A run on good samples must write nothing at all, not even a progress line.
  EXPECT_EQ(messages.text(), "");
  ASSERT_EQ(r.status, 0);
  // This has to end the test: the surface check uses the corners as indices into the positions,
  // and a number out of range would reach past them.
  ASSERT_TRUE(r.inRange) << "a corner is not a point number (0 .. count - 1)";
  // The last argument equals the genus of the shape: 1 for the torus, 0 for the sphere.
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(r.triangles, positionsOf(s.xyz)), 1, c.torus ? 1 : 0));
  std::printf("[ oriented ] %s: %d points, %d triangles, %.2f s\n", c.name, s.count(), r.count, seconds);

  if (c.classify) {
    // One call, one query per tetrahedron, each with its own tag.
    EXPECT_EQ(classifier->calls, 1);
    // The queries stand for tetrahedra, so there must be more of them than points; asking once per
    // point would fail here.
    EXPECT_GT(classifier->count, s.count());
    EXPECT_EQ(classifier->distinctTags, static_cast<std::size_t>(classifier->count));
    EXPECT_EQ(classifier->answersNotZeroOnEntry, 0);
    EXPECT_EQ(classifier->coordinatesNotFinite, 0);
  } else {
    EXPECT_EQ(sphere.calls + torus.calls, 0);
  }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must differ from one another. A new case must keep to that.
INSTANTIATE_TEST_SUITE_P(Shapes, OrientedMesherShapeTest,
                         ::testing::Values(ShapeCase{"SphereWithClassifier", false, true},
                                           ShapeCase{"TorusWithClassifier", true, true},
                                           ShapeCase{"SphereFromNormals", false, false},
                                           ShapeCase{"TorusFromNormals", true, false}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Classifiers that fail or find nothing inside.

/// Runs the sphere samples with `classifier`; returns the messages of Run.
std::string runWith(ZORCldMeshPtCldWithNormal& mesher, const SurfaceSamples& s, ZORCldResMeshExtClassifier* classifier,
                    int& runResult) {
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  mesher.SetClassifier(classifier);
  // Created after the setters, so the returned text holds only what Run writes. The classifier is
  // called from within Run and must stay alive until it returns.
  MessageCapture messages;
  runResult = mesher.Run();
  return messages.text();
}

TEST(OrientedMesherTest, FailingClassifierIsReportedAndRunStillSucceeds) {
  FailingClassifier failing;
  BadAnswerClassifier badAnswer;
  // Two ways to fail: code 3 with usable answers, and code 0 with answers of 2. The mesher must
  // treat them alike.
  RecordingClassifier* classifiers[] = {&failing, &badAnswer};
  const SurfaceSamples s = sphereSamples(1500);
  for (RecordingClassifier* classifier : classifiers) {
    SCOPED_TRACE(classifier == &failing ? "Classify returns 3" : "an answer of 2");
    ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
    int result = -1;
    const std::string text = runWith(mesher, s, classifier, result);
    EXPECT_EQ(result, 0);
    // rfind with position 0 looks only at the start of the text, so this is a starts-with test.
    // With the count below it requires the error to come first and to appear once.
    EXPECT_EQ(text.rfind("Error !\n", 0), 0u) << text;
    EXPECT_EQ(countOf(text, "Error !"), 1u) << text;
    // The mesher must not ask a second time after a failure.
    EXPECT_EQ(classifier->calls, 1);
    int count = -7;
    int* indices = nullptr;
    EXPECT_EQ(mesher.GetResult(count, indices), 0);
    // The number of triangles is left open here; what matters is that a result can still be
    // fetched after a failed classification.
    EXPECT_GE(count, 0);
    std::free(indices);
  }
}

// ZORCldResMeshExtClassifier::Classify: a failure "makes the run report
// "Error !" and use no answer: the surface then comes from the normals given
// with the points". The normals here are the true outward ones, which alone
// give the closed sphere (SphereFromNormals above).
// A classifier that fails gives no tetrahedron a value: the run reports the
// failure and finds no triangle, rather than meshing values nobody computed.
TEST(OrientedMesherTest, FailingClassifierLeavesNoValueAndNoTriangle) {
  FailingClassifier failing;
  BadAnswerClassifier badAnswer;
  RecordingClassifier* classifiers[] = {&failing, &badAnswer};
  const SurfaceSamples s = sphereSamples(1500);
  for (RecordingClassifier* classifier : classifiers) {
    SCOPED_TRACE(classifier == &failing ? "Classify returns 3" : "an answer of 2");
    ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
    int result = -1;
    const std::string text = runWith(mesher, s, classifier, result);
    ASSERT_EQ(result, 0);
    // Comparing the whole text fixes both lines and their order. Run still returns 0, and the
    // empty triangle list below shows that the normals do not step in for the missing answers.
    EXPECT_EQ(text, "Error !\n==> no triangle found!\n");
    const Result r = resultOf(mesher, s.count());
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.triangles.empty());
  }
}

TEST(OrientedMesherTest, ClassifierThatSeesNoInsideGivesNoTriangle) {
  const SurfaceSamples s = sphereSamples(1000);
  OutsideClassifier outside;
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  mesher.SetClassifier(&outside);
  MessageCapture messages;
  EXPECT_EQ(mesher.Run(), 0);
  // Finding nothing inside counts as success with an empty result, so the error line that a
  // failing classifier causes must be absent.
  EXPECT_EQ(messages.text(), "==> no triangle found!\n");
  EXPECT_EQ(outside.calls, 1);
  int count = -7;
  int dummy = 0;
  int* indices = &dummy;  // overwritten, not released
  EXPECT_EQ(mesher.GetResult(count, indices), 0);
  EXPECT_EQ(count, 0);
  // Null replaces the address of dummy, so a caller can pass the pointer to free without looking
  // at the count first.
  EXPECT_EQ(indices, nullptr);
}

// ---------------------------------------------------------------------------
// Input checks.

TEST(OrientedMesherTest, RunRefusesUnusableInput) {
  const SurfaceSamples s = sphereSamples(200);
  // It has the same length as the coordinates, so it can take the place of the points or of the
  // normals, both being three floats per point.
  std::vector<float> allNaN(s.xyz.size(), kNaN);
  const float nanBox[3] = {kNaN, 0, 0};
  const float inverted[3] = {5, 5, 5};
  struct Case {
    const char* name;
    const float* lo;
    const float* hi;
    unsigned int count;
    const float* points;
    const float* normals;
  };
  const unsigned int n = static_cast<unsigned int>(s.count());
  // Each row spoils one argument of the constructor or of SetPointCloud. 0x80000000 is 2147483648,
  // one above the largest 32-bit int, while the arrays hold far fewer points, so that row must be
  // refused from the count alone.
  const Case cases[] = {
      {"null points", s.boxMin, s.boxMax, n, nullptr, s.normals.data()},
      {"null normals", s.boxMin, s.boxMax, n, s.xyz.data(), nullptr},
      {"count 0", s.boxMin, s.boxMax, 0, s.xyz.data(), s.normals.data()},
      {"count above the largest int", s.boxMin, s.boxMax, 0x80000000u, s.xyz.data(), s.normals.data()},
      {"null lower corner", nullptr, s.boxMax, n, s.xyz.data(), s.normals.data()},
      {"null upper corner", s.boxMin, nullptr, n, s.xyz.data(), s.normals.data()},
      {"NaN box", nanBox, s.boxMax, n, s.xyz.data(), s.normals.data()},
      {"inverted box", inverted, s.boxMax, n, s.xyz.data(), s.normals.data()},
      {"all points NaN", s.boxMin, s.boxMax, n, allNaN.data(), s.normals.data()},
      {"all normals NaN", s.boxMin, s.boxMax, n, s.xyz.data(), allNaN.data()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A constructor has no return code, so a null, NaN or inverted box is accepted here and
    // reported only by Run.
    ZORCldMeshPtCldWithNormal mesher(c.lo, c.hi);
    mesher.SetPointCloud(c.count, c.points, c.normals);
    MessageCapture quiet;
    // After a refused Run, GetResult must return 1 as well and write nothing: 42 and the address
    // of dummy have to survive.
    EXPECT_EQ(mesher.Run(), 1);
    int count = 42;
    int dummy = 0;
    int* indices = &dummy;
    EXPECT_EQ(mesher.GetResult(count, indices), 1);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(indices, &dummy);
  }
}

TEST(OrientedMesherTest, GetResultBeforeRunLeavesItsArgumentsAlone) {
  const SurfaceSamples s = sphereSamples(200);
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  // The input is complete and usable, so the 1 below can only come from Run not having been
  // called.
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  int count = 42;
  int dummy = 0;
  int* indices = &dummy;
  EXPECT_EQ(mesher.GetResult(count, indices), 1);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(indices, &dummy);
}

TEST(OrientedMesherTest, GetResultOverwritesThePointerItIsGiven) {
  const SurfaceSamples s = sphereSamples(800);
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  ASSERT_EQ(mesher.Run(), 0);
  int count = 0;
  int* indices = nullptr;
  ASSERT_EQ(mesher.GetResult(count, indices), 0);
  ASSERT_GT(count, 0);
  // The next call overwrites indices, and without this copy the first array could no longer be
  // freed.
  int* first = indices;
  const int firstCount = count;
  // The old array is not released by the call: it stays readable and is
  // released here (AddressSanitizer reports a use after free or a leak).
  ASSERT_EQ(mesher.GetResult(count, indices), 0);
  ASSERT_EQ(count, firstCount);
  ASSERT_NE(indices, first);
  // All 3 * count integers are compared, so two calls after one Run must give the same triangles
  // in the same order, in two arrays that the caller frees separately.
  EXPECT_EQ(std::vector<int>(first, first + 3 * count), std::vector<int>(indices, indices + 3 * count));
  std::free(first);
  std::free(indices);
}

TEST(OrientedMesherTest, PointsWithNaNCoordinatesOrNormalsAreSkippedWithAWarning) {
  struct Case {
    const char* name;
    bool spoilPoint;
    bool spoilNormal;
    const char* warning;
  };
  const Case cases[] = {
      {"NaN coordinates", true, false, "-implicitFunc- Warning: 7 points skipped: not finite or outside"},
      {"NaN normals", false, true, "-implicitFunc- Warning: 7 points skipped: their normal is not finite\n"},
  };
  // Stays unspoiled to supply the box and, at the end, finite positions for the surface check.
  const SurfaceSamples good = sphereSamples(1500, 41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceSamples s = good;
    std::vector<bool> bad(static_cast<std::size_t>(s.count()), false);
    for (int k = 0; k < 7; ++k) {
      // The numbers run from 13 to 1279, so seven different points are hit, on changing axes. One
      // NaN component out of three must be enough for a point to be skipped.
      const std::size_t i = static_cast<std::size_t>(13 + 211 * k);
      bad[i] = true;
      if (c.spoilPoint) s.xyz[3 * i + static_cast<std::size_t>(k % 3)] = kNaN;
      if (c.spoilNormal) s.normals[3 * i + static_cast<std::size_t>((k + 1) % 3)] = kNaN;
    }
    ZORCldMeshPtCldWithNormal mesher(good.boxMin, good.boxMax);
    mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
    MessageCapture messages;
    ASSERT_EQ(mesher.Run(), 0);
    const std::string text = messages.text();
    EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    // One newline means the seven points share a single warning instead of getting one each.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    const Result r = resultOf(mesher, s.count());
    ASSERT_TRUE(r.inRange);
    // Skipping must not renumber the rest: corners still refer to the full cloud, so they can be
    // looked up in bad directly.
    int badCorners = 0;
    for (const auto& t : r.triangles) {
      for (int v : t) badCorners += bad[static_cast<std::size_t>(v)] ? 1 : 0;
    }
    EXPECT_EQ(badCorners, 0);
    // The surface must close over the seven gaps. good.xyz has the same numbering as the spoiled
    // copy but holds no NaN.
    EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(r.triangles, positionsOf(good.xyz)), 1, 0));
  }
}

TEST(OrientedMesherTest, CoincidentPointsMakeOneVertexNumberedAfterTheLaterPoint) {
  SurfaceSamples s = sphereSamples(1500, 43);
  const std::size_t earlier = 100, later = 900;
  for (int k = 0; k < 3; ++k) {
    // The normal is copied along with the position, so the two points are identical and only the
    // corner number tells which one was kept.
    s.xyz[3 * later + k] = s.xyz[3 * earlier + k];
    s.normals[3 * later + k] = s.normals[3 * earlier + k];
  }
  ZORCldMeshPtCldWithNormal mesher(s.boxMin, s.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  ASSERT_EQ(mesher.Run(), 0);
  const Result r = resultOf(mesher, s.count());
  ASSERT_TRUE(r.inRange);
  int uses[2] = {0, 0};
  for (const auto& t : r.triangles) {
    for (int v : t) {
      uses[0] += v == static_cast<int>(earlier) ? 1 : 0;
      uses[1] += v == static_cast<int>(later) ? 1 : 0;
    }
  }
  EXPECT_EQ(uses[0], 0) << "the earlier point is still a corner";
  // A corner of a closed surface belongs to at least three triangles, so fewer uses would mean
  // that the shared vertex is missing or the surface is open there.
  EXPECT_GE(uses[1], 3) << "the shared vertex is not a corner under the later number";
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(r.triangles, positionsOf(s.xyz)), 1, 0));
}

TEST(OrientedMesherTest, SecondRunReplacesTheFirst) {
  const SurfaceSamples sphere = sphereSamples(1000);
  const SurfaceSamples torus = torusSamples(4000);
  // The box is given once, at construction, so it has to hold both clouds: on each axis the
  // smaller lower bound and the larger upper bound are taken.
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::fmin(sphere.boxMin[k], torus.boxMin[k]);
    hi[k] = std::fmax(sphere.boxMax[k], torus.boxMax[k]);
  }
  SphereClassifier classifier;
  ZORCldMeshPtCldWithNormal mesher(lo, hi);
  mesher.SetPointCloud(static_cast<unsigned int>(sphere.count()), sphere.xyz.data(), sphere.normals.data());
  mesher.SetClassifier(&classifier);
  ASSERT_EQ(mesher.Run(), 0);
  const Result first = resultOf(mesher, sphere.count());
  // No setter is called in between: points, normals and classifier stay in force from one Run to
  // the next, so the classifier must outlive both runs.
  ASSERT_EQ(mesher.Run(), 0);  // the same again: the first run's mesh is released
  const Result again = resultOf(mesher, sphere.count());
  // The lists are compared in order, so a rerun on the same input must repeat itself exactly.
  EXPECT_EQ(again.triangles, first.triangles);
  EXPECT_EQ(classifier.calls, 2);

  // The sphere's answers would be wrong for the torus, so the classifier is taken out; null sends
  // the mesher back to the normals.
  mesher.SetClassifier(nullptr);
  mesher.SetPointCloud(static_cast<unsigned int>(torus.count()), torus.xyz.data(), torus.normals.data());
  ASSERT_EQ(mesher.Run(), 0);
  const Result second = resultOf(mesher, torus.count());
  // A mesher without any history serves as the reference: equal triangles show that the earlier
  // sphere runs left nothing behind that alters the torus.
  ZORCldMeshPtCldWithNormal fresh(lo, hi);
  fresh.SetPointCloud(static_cast<unsigned int>(torus.count()), torus.xyz.data(), torus.normals.data());
  ASSERT_EQ(fresh.Run(), 0);
  EXPECT_EQ(second.triangles, resultOf(fresh, torus.count()).triangles);
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(second.triangles, positionsOf(torus.xyz)), 1, 1));

  // A refused Run leaves no result of the earlier ones.
  mesher.SetPointCloud(0, torus.xyz.data(), torus.normals.data());
  EXPECT_EQ(mesher.Run(), 1);
  int count = 42;
  int* indices = nullptr;
  // Three runs of this mesher have succeeded by now, yet the call must return 1 and leave count at
  // 42, because the result follows the latest Run.
  EXPECT_EQ(mesher.GetResult(count, indices), 1);
  EXPECT_EQ(count, 42);
}

}  // namespace
