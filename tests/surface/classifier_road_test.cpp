// Surface extraction with values from the host's classifier: the queries
// (one per tetrahedron, tagged with its serial, at its circumcentre), the
// answers taken as values, failing classifiers, the function's own values
// when no classifier is set, and no repair of the result.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/classified_implicit_function.h"
#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_faces.h"
#include "support/surface_samples.h"
#include "surface/non_manifold.h"
#include "surface/surface_mesher.h"
#include "zormesh/ZORCldResMeshExtClassifier.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::checkFaceLinks;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::levelZeroTetrahedra;
using zormesh_test::MessageCapture;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

constexpr double kPi = 3.14159265358979323846;
// Compared with the whole captured text, so an additional message also fails the tests.
const char kNoTriangle[] = "==> no triangle found!\n";

/// Answers by a test of its own for every query, records what it was given
/// and returns a chosen result.
class HostClassifier : public ZORCldResMeshExtClassifier {
 public:
  // The copy is taken before any answer is written, so received shows the queries as they arrived.
  // The answers are filled in even when result reports a failure, which lets a test prove that
  // they are ignored.
  int Classify(ClassifierQuery* queries, int count) override {
    ++calls;
    lastCount = count;
    received.assign(queries, queries + count);
    for (int i = 0; i < count; ++i) queries[i].answer = answer(queries[i]);
    return result;
  }
  virtual int32_t answer(const ClassifierQuery& q) const = 0;

  int result = 0;
  int calls = 0;
  // Starts at -1 to tell a classifier that was not called from one called with no queries.
  int lastCount = -1;
  std::vector<ClassifierQuery> received;  ///< the queries as handed over
};

/// Inside the sphere of `radius` about `centre`.
class SphereClassifier : public HostClassifier {
 public:
  SphereClassifier(std::array<float, 3> c, double r) : centre(c), radius(r) {}
  // The comparison is strict, so a point exactly on the sphere counts as outside.
  int32_t answer(const ClassifierQuery& q) const override {
    const double dx = q.x - centre[0], dy = q.y - centre[1], dz = q.z - centre[2];
    return dx * dx + dy * dy + dz * dz < radius * radius ? 1 : 0;
  }
  std::array<float, 3> centre;
  double radius;
};

/// The same answer to every query.
class ConstantClassifier : public HostClassifier {
 public:
  explicit ConstantClassifier(int32_t a) : value(a) {}
  int32_t answer(const ClassifierQuery&) const override { return value; }
  int32_t value;
};

/// Inside exactly for the tetrahedra of the given serials.
class TagClassifier : public HostClassifier {
 public:
  // Depends on the tag alone, not on the position, so a test can pick single tetrahedra by serial.
  // With an empty set everything is outside.
  int32_t answer(const ClassifierQuery& q) const override { return inside.count(q.tag) != 0 ? 1 : 0; }
  std::set<uint32_t> inside;
};

/// 3000 samples of the sphere of radius 1 about (0.2, -0.1, 0.3) with their
/// true normals.
SurfaceSamples sphereSamples() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0.2f, -0.1f, 0.3f}, 81);
  return s;
}

// A missing mesh is recorded as a failure but does not end the test, because a function that
// returns a value cannot use the ASSERT macros.
std::unique_ptr<classifiedImplicitFunc> makeFunction(const SurfaceSamples& s) {
  auto f = std::make_unique<classifiedImplicitFunc>(s.xyz.data(), s.normals.data(), s.count(), s.boxMin, s.boxMax);
  EXPECT_NE(f->mesh, nullptr);
  return f;
}

// Runs the whole path with a classifier that knows the true sphere, then judges the surface by its
// topology, its volume and its links to the mesh.
TEST(ClassifierRoad, SphereClassifierGivesAClosedOutwardSphere) {
  const SurfaceSamples s = sphereSamples();
  auto f = makeFunction(s);
  SphereClassifier classifier({0.2f, -0.1f, 0.3f}, 1.0);
  f->setClassifier(&classifier);
  SurfaceMesher mesher(f.get(), nullptr);
  MessageCapture capture;
  mesher.run(true);
  EXPECT_EQ(capture.text(), "");
  // All tetrahedra are handed over in a single batch, not one call each.
  EXPECT_EQ(classifier.calls, 1);
  const SurfaceReport r = analyseSurface(mesher.triangulation);
  EXPECT_TRUE(isClosedOrientedSurface(r, 1, 0));
  const double expected = 4.0 / 3.0 * kPi;
  // The volume is signed, so this also checks the direction of the triangles: a sphere facing
  // inward would have a volume near -4.19 and a relative error near -2.
  const double relative = (r.signedVolume - expected) / expected;
  std::printf("[ classifier sphere ] %d samples, %d triangles, volume %.5f for %.5f (relative error %+.4f)\n",
              s.count(), r.triangles, r.signedVolume, expected, relative);
  EXPECT_LT(std::fabs(relative), 0.03);
  EXPECT_TRUE(checkFaceLinks(*f->mesh, mesher.triangulation, true));
}

// Compares the i-th query received with the i-th tetrahedron of the level 0 list. This works only
// while the run leaves that list and its order as they are.
TEST(ClassifierRoad, QueriesAreOnePerTetrahedronInListOrderTaggedWithItsSerialAtItsCircumcentre) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 300, 1.0f, {0, 0, 0}, 82);
  auto f = makeFunction(s);
  SphereClassifier classifier({0, 0, 0}, 1.0);
  f->setClassifier(&classifier);
  SurfaceMesher mesher(f.get(), nullptr);
  mesher.run(true);
  const std::vector<Tetrahedron*> tets = levelZeroTetrahedra(*f->mesh);
  const int n = static_cast<int>(tets.size());
  ASSERT_EQ(classifier.calls, 1);
  EXPECT_EQ(classifier.lastCount, n);
  EXPECT_EQ(f->queryCount, n);
  // The capacity equals the count, so the number announced before the run was exactly the number
  // of tetrahedra.
  EXPECT_EQ(f->queryCapacity, n);
  ASSERT_EQ(static_cast<int>(classifier.received.size()), n);
  int wrongTag = 0, wrongCentre = 0, dirty = 0, wrongValue = 0;
  for (int i = 0; i < n; ++i) {
    const ClassifierQuery& q = classifier.received[i];
    const TetAttributes& a = tetAttributes(tets[i]);
    wrongTag += q.tag != tets[i]->serial ? 1 : 0;
    // Exact comparison is intended: the query must carry the very numbers stored in the
    // attributes, with no tolerance for a second computation.
    wrongCentre += (q.x != a.circumcentre[0] || q.y != a.circumcentre[1] || q.z != a.circumcentre[2]) ? 1 : 0;
    const uint8_t zeros[12] = {};
    // Reads the copies made before the classifier wrote its answers. In the live array the answers
    // would already be filled in.
    dirty += (q.answer != 0 || std::memcmp(q.reserved, zeros, sizeof zeros) != 0) ? 1 : 0;
    // The answer became the value: +1 inside, -1 outside.
    const float expected = classifier.answer(q) == 1 ? 1.0f : -1.0f;
    wrongValue += (!a.valueKnown || a.value != expected) ? 1 : 0;
  }
  EXPECT_EQ(wrongTag, 0);
  EXPECT_EQ(wrongCentre, 0);
  EXPECT_EQ(dirty, 0) << "queries arrive with answer 0 and zeroed reserved bytes";
  EXPECT_EQ(wrongValue, 0);
  // Duplicates collapse in the set, so a size of n proves that all the tags differ.
  std::set<uint32_t> tags;
  for (const ClassifierQuery& q : classifier.received) tags.insert(q.tag);
  EXPECT_EQ(static_cast<int>(tags.size()), n) << "one tag per tetrahedron";
}

// Drives the function by hand, without a mesher, to see how announcing a number of tetrahedra
// sizes the query array and how evaluating them fills it.
TEST(ClassifierRoad, QueriesBeyondTheAnnouncedCountAreNotRecordedAndANewAnnouncementRestarts) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 100, 1.0f, {0, 0, 0}, 83);
  auto f = makeFunction(s);
  ConstantClassifier classifier(1);
  f->setClassifier(&classifier);
  const std::vector<Tetrahedron*> tets = levelZeroTetrahedra(*f->mesh);
  // The test uses indices up to 7, so fewer than eight tetrahedra must end it here.
  ASSERT_GE(tets.size(), 8u);
  // No mesher runs here to do this, and the queries take their position from the stored
  // circumcentre.
  for (Tetrahedron* t : tets) computeCircumcentre(t);

  f->beginTetrahedra(3);
  EXPECT_EQ(f->queryCapacity, 3);
  EXPECT_EQ(f->queryCount, 0);
  // Five evaluations against an announced three: the last two find the array full and are dropped.
  // Each returns 0, as no answer has been given yet.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f->evaluateCached(&tetAttributes(tets[i]), tets[i], nullptr), 0.0f);
  EXPECT_EQ(f->queryCount, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f->queries[i].tag, tets[i]->serial) << i;

  // The second announcement drops the three earlier queries, so the next one recorded lands at
  // index 0 again.
  f->beginTetrahedra(2);
  EXPECT_EQ(f->queryCapacity, 2);
  EXPECT_EQ(f->queryCount, 0);
  f->evaluateCached(&tetAttributes(tets[6]), tets[6], nullptr);
  EXPECT_EQ(f->queryCount, 1);
  EXPECT_EQ(f->queries[0].tag, tets[6]->serial);
  EXPECT_EQ(f->queries[0].x, tetAttributes(tets[6]).circumcentre[0]);

  // Only recorded queries give values.
  f->takeTetrahedronValue(tets[7], 1);
  // One query is recorded, at index 0, so 1 is the first index past the end and -1 lies before the
  // start. Neither may mark the tetrahedron as having a value.
  EXPECT_FALSE(tetAttributes(tets[7]).valueKnown);
  f->takeTetrahedronValue(tets[7], -1);
  EXPECT_FALSE(tetAttributes(tets[7]).valueKnown);

  f->beginTetrahedra(0);
  EXPECT_EQ(f->queries, nullptr);
  EXPECT_EQ(f->queryCapacity, 0);
  // With nothing announced there is no array, so evaluating must neither write a query nor raise
  // the count.
  f->evaluateCached(&tetAttributes(tets[7]), tets[7], nullptr);
  EXPECT_EQ(f->queryCount, 0);
}

// Triangles arise only between an inside and an outside tetrahedron, so neither a mesh that is all
// inside nor one that is all outside has any.
TEST(ClassifierRoad, ClassifierAnsweringTheSameEverywhereGivesNoTriangle) {
  for (const int32_t answer : {1, 0}) {
    SurfaceSamples s;
    zormesh_test::sampleSphere(s, 200, 1.0f, {0, 0, 0}, 84);
    auto f = makeFunction(s);
    ConstantClassifier classifier(answer);
    f->setClassifier(&classifier);
    SurfaceMesher mesher(f.get(), nullptr);
    MessageCapture capture;
    mesher.run(true);
    EXPECT_EQ(capture.text(), kNoTriangle) << "answer " << answer;
    EXPECT_TRUE(mesher.triangulation.empty());
    int taken = 0;
    const std::vector<Tetrahedron*> tets = levelZeroTetrahedra(*f->mesh);
    for (Tetrahedron* t : tets) {
      // The condition of the ?: is the whole && expression, so a tetrahedron counts only when its
      // value is known and has the expected sign. This shows that the empty surface comes from
      // answers taken, not from answers lost.
      taken += tetAttributes(t).valueKnown && tetAttributes(t).value == (answer == 1 ? 1.0f : -1.0f) ? 1 : 0;
    }
    EXPECT_EQ(taken, static_cast<int>(tets.size())) << "answer " << answer;
  }
}

/// A classifier that fails: by its result, or by an answer that is neither
/// 0 nor 1 (all other answers 1).
struct FailureCase {
  const char* name;
  int result;
  // With 1 the chosen query gets the same answer as the others, so the failure comes from result
  // alone.
  int32_t badAnswer;  ///< written to the query in the middle; 1 for none
};

// Lets the test framework print a failing case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class FailingClassifier : public HostClassifier {
 public:
  int32_t answer(const ClassifierQuery& q) const override { return q.tag == badTag ? badAnswer : 1; }
  uint32_t badTag = 0;
  int32_t badAnswer = 1;
};

class ClassifierFailure : public ::testing::TestWithParam<FailureCase> {};

// Covers both ways to fail. For answersTwo the call itself reports success and one query in the
// middle is answered 2, yet the whole batch must be refused.
TEST_P(ClassifierFailure, ReportsAnErrorTakesNoAnswerAndFindsNoTriangle) {
  const FailureCase& c = GetParam();
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 300, 1.0f, {0, 0, 0}, 85);
  auto f = makeFunction(s);
  const std::vector<Tetrahedron*> tets = levelZeroTetrahedra(*f->mesh);
  // Values of both signs left in the records from before, none known: no
  // tetrahedron without a value may take a side from them.
  for (std::size_t k = 0; k < tets.size(); ++k) {
    tetAttributes(tets[k]).value = k % 2 == 0 ? 1.0f : -1.0f;
    tetAttributes(tets[k]).valueKnown = false;
  }
  FailingClassifier classifier;
  classifier.result = c.result;
  // Taking the middle tetrahedron puts valid answers both before and after the bad one, so a run
  // that stored answers until it met the bad one would be caught below.
  classifier.badTag = tets[tets.size() / 2]->serial;
  classifier.badAnswer = c.badAnswer;
  f->setClassifier(&classifier);
  SurfaceMesher mesher(f.get(), nullptr);
  MessageCapture capture;
  mesher.run(true);
  // The text must hold one error line followed by the no-triangle line, in that order and with
  // nothing else.
  EXPECT_EQ(capture.text(), std::string("Error !\n") + kNoTriangle);
  EXPECT_EQ(classifier.calls, 1);
  EXPECT_TRUE(mesher.triangulation.empty());
  // Every answer but one was 1: none of them became a value.
  int known = 0;
  for (Tetrahedron* t : tets) known += tetAttributes(t).valueKnown ? 1 : 0;
  EXPECT_EQ(known, 0);
}

// The last argument turns each case name into the test's suffix. Such names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, ClassifierFailure,
                         ::testing::Values(FailureCase{"returnsOne", 1, 1}, FailureCase{"returnsMinusThree", -3, 1},
                                           FailureCase{"answersTwo", 0, 2}, FailureCase{"answersMinusOne", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no classifier set, the sign of the function comes from the normals, so negating them must
// turn the surface round without changing its shape.
TEST(ClassifierRoad, WithoutClassifierTheGivenNormalsMakeTheSurface) {
  for (const float orientation : {1.0f, -1.0f}) {
    SurfaceSamples s = sphereSamples();
    // The normals are flipped before the function is built, since it receives them in its
    // constructor.
    for (float& n : s.normals) n *= orientation;
    auto f = makeFunction(s);
    SurfaceMesher mesher(f.get(), nullptr);
    MessageCapture capture;
    mesher.run(true);
    EXPECT_EQ(capture.text(), "");
    const SurfaceReport r = analyseSurface(mesher.triangulation);
    std::printf("[ given normals x%+.0f ] %d triangles, volume %.5f\n", orientation, r.triangles, r.signedVolume);
    if (orientation > 0) {
      EXPECT_TRUE(isClosedOrientedSurface(r, 1, 0));
      EXPECT_NEAR(r.signedVolume, 4.0 / 3.0 * kPi, 0.03 * 4.0 / 3.0 * kPi);
    } else {
      // Inward normals make the ball the outside: the same sphere, facing in.
      EXPECT_EQ(r.components.size(), 1u) << r.describe();
      EXPECT_TRUE(r.closed()) << r.describe();
      EXPECT_EQ(r.misorientedEdges, 0) << r.describe();
      // The expected volume is about -4.19, with a tolerance of 3 percent, or about 0.126. The
      // negative sign is what shows that the triangles face inward.
      EXPECT_NEAR(r.signedVolume, -4.0 / 3.0 * kPi, 0.03 * 4.0 / 3.0 * kPi);
    }
    EXPECT_TRUE(checkFaceLinks(*f->mesh, mesher.triangulation, true));
  }
}

// Builds an edge where two separate inside tetrahedra touch and checks that the extracted surface
// keeps it as it is.
TEST(ClassifierRoad, RunWithClassifierValuesNeverRepairsANonManifoldEdge) {
  // Random points with arbitrary normals; the classifier puts exactly two
  // tetrahedra inside that share only an edge.
  std::mt19937 rng(86);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  const int count = 400;
  std::vector<float> xyz(3 * count), normals(3 * count, 0.0f);
  for (float& x : xyz) x = u(rng);
  // Every normal becomes (0, 0, 1). The sides come from the classifier, so the normals need not
  // fit any surface.
  for (int i = 0; i < count; ++i) normals[3 * i + 2] = 1.0f;
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  classifiedImplicitFunc f(xyz.data(), normals.data(), count, lo, hi);
  ASSERT_NE(f.mesh, nullptr);
  const zormesh_test::EdgeRing ring = zormesh_test::findInteriorDataEdge(*f.mesh, 4);
  // With at least four tetrahedra round the edge, numbers 0 and 2 have others between them on both
  // sides. In a ring of three they would share a face.
  ASSERT_GE(ring.size(), 4);
  TagClassifier classifier;
  classifier.inside = {ring.tets[0]->serial, ring.tets[2]->serial};
  f.setClassifier(&classifier);
  SurfaceMesher mesher(&f, nullptr);
  MessageCapture capture;
  mesher.run(true);
  EXPECT_EQ(capture.text(), "");
  const SurfaceReport r = analyseSurface(mesher.triangulation);
  // Two tetrahedra of four faces each, with no face in common, give 8 triangles.
  EXPECT_EQ(r.triangles, 8);
  // Two faces of each tetrahedron meet at the shared edge, so four triangles use it where a
  // manifold edge has two.
  EXPECT_EQ(r.nonManifoldEdges, 1) << r.describe();
  EXPECT_TRUE(mesher.triangulation.edges->edges.empty());
  int moved = 0;
  // A negative sideSign would mark a tetrahedron put on the other side to mend the edge, so none
  // may have one.
  for (Tetrahedron* t : levelZeroTetrahedra(*f.mesh)) moved += tetAttributes(t).sideSign < 0 ? 1 : 0;
  EXPECT_EQ(moved, 0);
  EXPECT_TRUE(checkFaceLinks(*f.mesh, mesher.triangulation, true));
}

}  // namespace
}  // namespace zormesh
