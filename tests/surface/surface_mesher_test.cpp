// Surface extraction from the implicit function: sampled analytic surfaces
// through the whole run, the face decisions on hand-set values, the
// orientation sign, the messages and the progress callback.

#include "surface/surface_mesher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "delaunay/face_corners.h"
#include "implicit/implicit_function.h"
#include "implicit/vertex_roles.h"
#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_faces.h"
#include "support/surface_samples.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::checkFaceLinks;
using zormesh_test::clearFaceLinks;
using zormesh_test::faceHasDataCorners;
using zormesh_test::faceTowards;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::levelZeroTetrahedra;
using zormesh_test::MessageCapture;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

constexpr double kPi = 3.14159265358979323846;
// The tests compare this with the whole captured text, so the trailing newline counts, and two
// failing runs must print it twice in a row.
const char kNoTriangle[] = "==> no triangle found!\n";

using Vec = std::array<double, 3>;

Vec position(const TetVertex* v) { return {v->x, v->y, v->z}; }
// The stored circumcentre is in single precision. Widening it to double keeps its rounding error,
// which matters when two centres lie close together.
Vec centreOf(Tetrahedron* t) {
  const float* c = tetAttributes(t).circumcentre;
  return {c[0], c[1], c[2]};
}
Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

/// The right-hand normal of a triangle's stored corners (not unit).
Vec rightHandNormal(const SurfaceTriangle* s) {
  // Computes (corner 1 - corner 0) x (corner 2 - corner 0). The corners (0,0,0), (1,0,0), (0,1,0)
  // give (0,0,1), and swapping two corners negates it. Its length is twice the triangle's area, so
  // a flat triangle gives the zero vector.
  return cross(sub(position(s->corner[1]), position(s->corner[0])), sub(position(s->corner[2]), position(s->corner[0])));
}

/// The cosine between the triangle's right-hand normal and to - from.
double facing(const SurfaceTriangle* s, const Vec& from, const Vec& to) {
  // A flat triangle or two equal points make this 0 / 0, which is NaN. The callers test with "less
  // than", which is false for NaN, so such a triangle is not counted as facing the wrong way.
  const Vec n = rightHandNormal(s);
  const Vec d = sub(to, from);
  return dot(n, d) / (norm(n) * norm(d));
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::unique_ptr<implicitFunc> makeFunction(const SurfaceSamples& s) {
  // The coordinates go in as a bare pointer. The callers declare their samples before the
  // function, so the array outlives it.
  auto f = std::make_unique<implicitFunc>(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  f->compute();
  return f;
}

// Progress callback ------------------------------------------------------------

int gProgressCalls = 0;
/// When set, each call records how many of these tetrahedra were evaluated.
const std::vector<Tetrahedron*>* gWatched = nullptr;
// Entry i is the number of watched tetrahedra whose value was known when callback i arrived. It
// stays empty while nothing is watched.
std::vector<int> gEvaluatedAtCall;

// The callback takes no argument, so its state lives in globals and the position of the run is
// worked out from the valueKnown flags of the watched tetrahedra.
void countProgress() {
  ++gProgressCalls;
  if (gWatched == nullptr) return;
  int evaluated = 0;
  // This count equals the progress of the evaluation provided that the flags were all false when
  // it began, so the test that watches builds a new function first.
  for (Tetrahedron* t : *gWatched) evaluated += tetAttributes(t).valueKnown ? 1 : 0;
  gEvaluatedAtCall.push_back(evaluated);
}

// Keeps the pointer, not a copy: the vector must live as long as callbacks can come, or the watch
// must be set back to nullptr. Call it after the mesher is built and just before the step to be
// counted.
void resetProgress(const std::vector<Tetrahedron*>* watched) {
  gProgressCalls = 0;
  gWatched = watched;
  gEvaluatedAtCall.clear();
}

// Sampled surfaces -------------------------------------------------------------

struct SampledCase {
  const char* name;
  // A function rather than the samples themselves, so the points are made when a test runs. The
  // seeds are fixed, and each test that calls it works on the same points.
  SurfaceSamples (*make)();
  int components;
  // Compared with the genus of each component separately, not with a total over the surface.
  int genus;
  /// Analytic enclosed volume of each component, largest first, signed as
  /// the solid's boundary faces (an inner cavity negative).
  std::vector<double> volumes;
  double volumeTolerance;  ///< relative
};

SurfaceSamples sphereSamples() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0.2f, -0.1f, 0.3f}, 21);
  return s;
}
SurfaceSamples torusSamples() {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, 5000, 1.0f, 0.35f, 22);
  return s;
}
// The inner sphere of radius 0.5 bounds a cavity, so its volume counts as -4/3 pi * 0.125, about
// -0.5236. With about 4.1888 for the outer sphere, the enclosed total is about 3.6652.
SurfaceSamples nestedSamples() { return zormesh_test::nestedSpheres(3000, 1.0f, 1500, 0.5f, 23); }

std::ostream& operator<<(std::ostream& out, const SampledCase& c) { return out << c.name; }

class SampledSurface : public ::testing::TestWithParam<SampledCase> {};

TEST_P(SampledSurface, RunGivesClosedOutwardSurfaceOfTheRightTopologyAndVolume) {
  const SampledCase& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const SurfaceSamples samples = c.make();
  auto f = makeFunction(samples);
  ASSERT_NE(f->mesh, nullptr);
  SurfaceMesher mesher(f.get(), countProgress);
  const std::vector<Tetrahedron*> tets = levelZeroTetrahedra(*f->mesh);
  // Nothing is watched here: the number of calls is enough, and it is checked against the number
  // of tetrahedra at the end.
  resetProgress(nullptr);
  MessageCapture capture;
  mesher.run(false);
  // A run that makes triangles prints nothing. The message for an empty result would show up here.
  EXPECT_EQ(capture.text(), "");

  const SurfaceReport r = analyseSurface(mesher.triangulation);
  // Fatal on purpose: the loop over the components indexes c.volumes by position, and a surplus
  // component would read past its end.
  ASSERT_EQ(static_cast<int>(r.components.size()), c.components) << r.describe();
  EXPECT_EQ(r.nonManifoldEdges, 0) << r.describe();
  EXPECT_EQ(r.borderEdges, 0) << r.describe();
  EXPECT_EQ(r.misorientedEdges, 0) << r.describe();
  EXPECT_EQ(r.nonManifoldVertices, 0) << r.describe();
  // The three counts cannot be negative, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(r.degenerateTriangles + r.duplicateTriangles + r.invalidTriangles, 0) << r.describe();
  EXPECT_TRUE(r.listError.empty()) << r.describe();
  if (c.components == 1) {
    EXPECT_TRUE(isClosedOrientedSurface(r, 1, c.genus));
  }

  // Components by decreasing size, against the analytic volumes.
  std::vector<const zormesh_test::SurfaceComponent*> bySize;
  for (const auto& component : r.components) bySize.push_back(&component);
  // Ordering by magnitude matches the order of c.volumes: in the nested case the outer sphere
  // (4.19) comes before the cavity (-0.52), whatever order the report lists them in.
  std::sort(bySize.begin(), bySize.end(),
            [](auto* x, auto* y) { return std::fabs(x->signedVolume) > std::fabs(y->signedVolume); });
  double expectedTotal = 0;
  for (std::size_t k = 0; k < bySize.size(); ++k) {
    const auto& component = *bySize[k];
    EXPECT_EQ(component.genus, c.genus) << c.name << " component " << k << ": " << r.describe();
    const double expected = c.volumes[k];
    expectedTotal += expected;
    // Dividing by the magnitude keeps the sign of the difference for a cavity too. A measured
    // -0.5136 against -0.5236 gives +0.0191, not -0.0191.
    const double relative = (component.signedVolume - expected) / std::fabs(expected);
    std::printf("[ %s ] component %zu: %d triangles, volume %.5f for %.5f (relative error %+.4f)\n", c.name, k,
                component.triangles, component.signedVolume, expected, relative);
    // The product is positive exactly when both volumes have the same sign. A cavity must
    // therefore come out negative, and an outer sphere with reversed triangles fails here with a
    // clear message.
    EXPECT_GT(component.signedVolume * expected, 0) << "component " << k << " faces the wrong way";
    EXPECT_LT(std::fabs(relative), c.volumeTolerance) << "component " << k;
  }
  EXPECT_GT(r.signedVolume, 0);
  std::printf("[ %s ] %d samples, %zu tetrahedra, %d triangles, total volume %.5f for %.5f, %.2f s\n", c.name,
              samples.count(), tets.size(), r.triangles, r.signedVolume, expectedTotal, seconds(start));

  // One evaluation of all tetrahedra, at most ten progress calls at the
  // positions 0, k, 2k, ... with k = 1 + n / 10.
  const int n = static_cast<int>(tets.size());
  // Integer division: n = 25 gives a stride of 3, with calls at 0, 3, ..., 24.
  const int stride = 1 + n / 10;
  // This is n / stride rounded up, the number of multiples of the stride below n. For n = 25 it is
  // (25 + 2) / 3 = 9. The stride is greater than n / 10, so the count cannot pass ten.
  EXPECT_EQ(gProgressCalls, (n + stride - 1) / stride);
  EXPECT_LE(gProgressCalls, 10);
  EXPECT_GE(gProgressCalls, 1);
}

TEST_P(SampledSurface, EveryFaceIsDecidedOnceAndTheFaceLinksAgreeWithTheTriangles) {
  const SampledCase& c = GetParam();
  const SurfaceSamples samples = c.make();
  auto f = makeFunction(samples);
  ASSERT_NE(f->mesh, nullptr);
  // The progress callback is optional: nullptr means that none is called.
  SurfaceMesher mesher(f.get(), nullptr);
  mesher.run(false);
  ASSERT_FALSE(mesher.triangulation.empty());
  EXPECT_TRUE(checkFaceLinks(*f->mesh, mesher.triangulation, true));

  // Each decided face is a triangle exactly when its two sides differ, and
  // the triangle faces from the inner side's circumcentre to the outer one's.
  int flipped = 0, sameValueSign = 0, againstSides = 0, wrongDecision = 0;
  for (Tetrahedron* t : levelZeroTetrahedra(*f->mesh)) {
    const TetAttributes& a = tetAttributes(t);
    // A negative sideSign marks a tetrahedron that the repair moved to the other side. Its value
    // keeps the sign it was evaluated with.
    flipped += a.sideSign < 0 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
      Tetrahedron* n = t->neighbour[k];
      // A slot of nullptr means that the face is undecided. Such faces, and those without a
      // neighbour, have no decision to compare with the sides.
      if (n == nullptr || a.faceTriangle[k] == nullptr) continue;
      const TetAttributes& b = tetAttributes(n);
      // Zero and NaN fail both comparisons and give side 0. The product of the two sides is then
      // 0, not negative, so the face is expected to be rejected.
      const double sideT = (a.value > 0 ? 1 : a.value < 0 ? -1 : 0) * a.sideSign;
      const double sideN = (b.value > 0 ? 1 : b.value < 0 ? -1 : 0) * b.sideSign;
      // A slot has three states: nullptr for undecided, the shared rejectedFace marker, or a
      // pointer to the triangle. The marker must be ruled out before the slot is cast to a
      // triangle.
      const bool triangle = a.faceTriangle[k] != mesher.triangulation.rejectedFace;
      if (triangle != (sideT * sideN < 0)) ++wrongDecision;
      if (!triangle || faceTowards(n, t) < k) continue;  // each triangle once
      const SurfaceTriangle* s = static_cast<const SurfaceTriangle*>(a.faceTriangle[k]);
      // Two values of one sign can bound a triangle when one of the tetrahedra was flipped: values
      // 1 and 2 with sideSigns -1 and 1 give sides -1 and 1.
      if ((a.value > 0) == (b.value > 0)) ++sameValueSign;
      // The side decides, not the value: a tetrahedron of value 1 and sideSign -1 has side -1 and
      // is the outer one.
      Tetrahedron* inner = sideT > 0 ? t : n;
      Tetrahedron* outer = sideT > 0 ? n : t;
      // In a Delaunay mesh the line between two neighbouring circumcentres is perpendicular to
      // their shared face, so the exact cosine is 1 or -1. When the centres nearly coincide,
      // rounding can turn that line, and the small tolerance lets a cosine just below 0 pass.
      if (facing(s, centreOf(inner), centreOf(outer)) < -1e-3) ++againstSides;
    }
  }
  std::printf("[ %s ] %d tetrahedra moved by the repair, %d triangles between values of one sign, "
              "%d facing from the outer side\n",
              c.name, flipped, sameValueSign, againstSides);
  EXPECT_EQ(wrongDecision, 0);
  EXPECT_EQ(againstSides, 0);
}

TEST_P(SampledSurface, RepairLeavesNoNonManifoldEdgeAndNeverAddsAny) {
  const SampledCase& c = GetParam();
  const SurfaceSamples samples = c.make();

  // The first extraction alone.
  auto first = makeFunction(samples);
  SurfaceMesher before(first.get(), nullptr);
  // These two calls stop before the repair, so the report r0 shows the surface as the sides of the
  // raw values give it.
  before.evaluateTetrahedra(false);
  const int made = before.extractTriangles();
  // The list starts empty, so the number made by this one extraction must equal its size.
  EXPECT_EQ(made, before.triangulation.size());
  EXPECT_TRUE(checkFaceLinks(*first->mesh, before.triangulation, true));
  const SurfaceReport r0 = analyseSurface(before.triangulation);

  // The whole run over another function of the same samples.
  auto second = makeFunction(samples);
  // A separate function is needed because the decisions are stored in the mesh's tetrahedra. On
  // the first mesh the faces are already decided, and a run there would make no new triangle.
  SurfaceMesher after(second.get(), nullptr);
  after.run(false);
  const SurfaceReport r1 = analyseSurface(after.triangulation);

  std::printf("[ %s ] non-manifold edges: %d after the first extraction (%d triangles), %d after the run "
              "(%d triangles); misoriented edges %d -> %d\n",
              c.name, r0.nonManifoldEdges, r0.triangles, r1.nonManifoldEdges, r1.triangles, r0.misorientedEdges,
              r1.misorientedEdges);
  EXPECT_LE(r1.nonManifoldEdges, r0.nonManifoldEdges);
  // Stronger than the comparison above: for these noise-free samples the run must leave no
  // non-manifold edge at all. The noisy samples are held to the comparison alone.
  EXPECT_EQ(r1.nonManifoldEdges, 0) << r1.describe();
}

// The torus encloses 2 pi^2 R r^2, with R = 1 and r = 0.35 about 2.418. The tolerances are
// relative: 0.02 on the sphere's 4.1888 allows an error of about 0.084.
INSTANTIATE_TEST_SUITE_P(
    Samples, SampledSurface,
    ::testing::Values(SampledCase{"sphere", sphereSamples, 1, 0, {4.0 / 3.0 * kPi}, 0.02},
                      SampledCase{"torus", torusSamples, 1, 1, {2 * kPi * kPi * 1.0 * 0.35 * 0.35}, 0.03},
                      SampledCase{"nested", nestedSamples, 2, 0, {4.0 / 3.0 * kPi, -4.0 / 3.0 * kPi * 0.125}, 0.03}),
    [](const ::testing::TestParamInfo<SampledCase>& info) { return std::string(info.param.name); });

// Noisy samples: the first extraction has non-manifold edges -------------------

/// 2000 points of the unit sphere moved by a Gaussian noise of deviation
/// `noise` in every coordinate.
SurfaceSamples noisySphere(double noise) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 2000, 1.0f, {0, 0, 0}, 8);
  std::mt19937 rng(9);
  // The generator's numbers are fixed by the standard, but the way a normal distribution uses them
  // is not. Another standard library may give other points for the same seed, so the tests expect
  // no exact counts.
  std::normal_distribution<double> g(0.0, noise);
  for (float& x : s.xyz) x += static_cast<float>(g(rng));
  // Must follow the shift: the noise can carry points outside the earlier box, and makeFunction
  // hands boxMin and boxMax to the implicit function.
  s.fitBox();
  return s;
}

/// Triangles whose right-hand normal points from the outer side's
/// circumcentre to the inner side's: sides after the repair's flips,
/// sign(value) * sideSign.
int trianglesFacingIn(const SurfaceTriangulation& triangulation) {
  int wrong = 0;
  // The head and tail of the list are sentinels, not triangles, so the walk starts after the one
  // and stops at the other.
  for (const SurfaceTriangle* s = triangulation.head->next; s != triangulation.tail; s = s->next) {
    const TetAttributes& a = tetAttributes(s->tetrahedron);
    // There is no case for 0 here, because a tetrahedron of side 0 bounds no triangle. If one did,
    // it would be taken as the outer side.
    const int side = (a.value > 0 ? 1 : -1) * a.sideSign;
    Tetrahedron* inner = side > 0 ? s->tetrahedron : s->opposite;
    Tetrahedron* outer = side > 0 ? s->opposite : s->tetrahedron;
    // Unlike the check on the clean samples, this has no tolerance: a cosine just below 0 already
    // counts.
    if (facing(s, centreOf(inner), centreOf(outer)) < 0) ++wrong;
  }
  return wrong;
}

class NoisySphere : public ::testing::TestWithParam<double> {};

TEST_P(NoisySphere, RepairNeverAddsNonManifoldEdges) {
  const SurfaceSamples samples = noisySphere(GetParam());
  auto first = makeFunction(samples);
  SurfaceMesher before(first.get(), nullptr);
  before.evaluateTetrahedra(false);
  before.extractTriangles();
  const SurfaceReport r0 = analyseSurface(before.triangulation);
  auto second = makeFunction(samples);
  // The second mesher gets its own function over the same samples, so both extractions start from
  // undecided faces and unflipped sides.
  SurfaceMesher after(second.get(), nullptr);
  MessageCapture capture;
  after.run(false);
  EXPECT_EQ(capture.text(), "");
  const SurfaceReport r1 = analyseSurface(after.triangulation);
  int flipped = 0;
  // The flips are read from the second mesh, the one that went through the repair. The first was
  // extracted without it.
  for (Tetrahedron* t : levelZeroTetrahedra(*second->mesh)) flipped += tetAttributes(t).sideSign < 0 ? 1 : 0;
  std::printf("[ noise %.2f ] non-manifold edges %d -> %d, %d tetrahedra moved, %d triangles; after the run: "
              "%d components, %d misoriented edges\n",
              GetParam(), r0.nonManifoldEdges, r1.nonManifoldEdges, flipped, r1.triangles,
              static_cast<int>(r1.components.size()), r1.misorientedEdges);
  // Guards the comparison below: if the first extraction had no non-manifold edge, "no more than
  // before" would say nothing about the repair. The next check likewise makes sure that some
  // tetrahedra were flipped.
  EXPECT_GT(r0.nonManifoldEdges, 0) << "these samples are meant to need the repair";
  EXPECT_GT(flipped, 0);
  EXPECT_LE(r1.nonManifoldEdges, r0.nonManifoldEdges);
  EXPECT_EQ(r1.borderEdges, 0) << r1.describe();
  EXPECT_TRUE(checkFaceLinks(*second->mesh, after.triangulation, true));
}

// The triangles made after the repair's flips must face outward like the
// others: the inner side of a face is the one whose sign(value) * sideSign
// is positive, whichever of its two tetrahedra is scanned.
TEST_P(NoisySphere, RepairedSurfaceFacesOutwardEverywhere) {
  const SurfaceSamples samples = noisySphere(GetParam());
  auto f = makeFunction(samples);
  SurfaceMesher mesher(f.get(), nullptr);
  mesher.run(false);
  const SurfaceReport r = analyseSurface(mesher.triangulation);
  EXPECT_EQ(r.misorientedEdges, 0) << r.describe();
  // Needed beside the edge check: a component turned inside out as a whole is still consistent
  // across its edges. This one compares each triangle with the sides of its own two tetrahedra.
  EXPECT_EQ(trianglesFacingIn(mesher.triangulation), 0) << "of " << r.triangles << " triangles";
}

INSTANTIATE_TEST_SUITE_P(Noise, NoisySphere, ::testing::Values(0.01, 0.03),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // A test name may hold letters, digits and underscores but no decimal
                           // point, so 0.03 becomes "deviation3percent". Rounding, not truncating,
                           // keeps the number right if the product falls just below a whole one.
                           return "deviation" + std::to_string(static_cast<int>(std::lround(info.param * 100))) +
                                  "percent";
                         });

// Hand-set values on a small mesh ----------------------------------------------

/// A sampled sphere of 80 points, evaluated once, whose values the tests
/// overwrite before extracting again.
class HandSetValues : public ::testing::Test {
 protected:
  void SetUp() override {
    zormesh_test::sampleSphere(samples, 80, 1.0f, {0, 0, 0}, 31);
    function = makeFunction(samples);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a missing
    // mesher or an empty list.
    ASSERT_NE(function->mesh, nullptr);
    mesher = std::make_unique<SurfaceMesher>(function.get(), nullptr);
    mesher->evaluateTetrahedra(false);
    tets = levelZeroTetrahedra(*function->mesh);
  }

  /// Every level-0 tetrahedron gets +1 or -1 at random, sideSign 1; the
  /// face links, the triangles and the triangle counts are cleared.
  void randomValues(uint32_t seed) {
    std::mt19937 rng(seed);
    for (Tetrahedron* t : tets) {
      TetAttributes& a = tetAttributes(t);
      // Takes the lowest bit of each number. With values of exactly +1 and -1, the product of two
      // neighbours is negative just when their sides differ, and the tests below rely on this.
      a.value = (rng() & 1u) != 0 ? 1.0f : -1.0f;
      // Needed as well as the value: a tetrahedron whose value is not marked as known is on
      // neither side and would make no triangle.
      a.valueKnown = true;
      a.sideSign = 1;
    }
    restart();
  }

  // Undoes an extraction but keeps the values, the valueKnown flags and the sideSigns, so a test
  // can change some of them and extract again from the same state.
  void restart() {
    // The slots must be emptied together with the list: they would otherwise point at dropped
    // triangles, and a face with a filled slot counts as decided and is not extracted again.
    clearFaceLinks(*function->mesh);
    mesher->triangulation.clear();
    for (VertexIterator it(*function->mesh); !it.done(); it.advance()) vertexAttributes(it.vertex()).triangleCount = 0;
  }

  /// A face (t, f) between two level-0 tetrahedra, corners all data vertices,
  /// whose circumcentres are far from each other along the face's normal, so that
  /// the orientation of a triangle on it is beyond rounding.
  bool findClearFace(Tetrahedron*& t, int& f) {
    for (Tetrahedron* c : tets) {
      for (int k = 0; k < 4; ++k) {
        Tetrahedron* n = c->neighbour[k];
        // Leaves out faces that cannot become triangles whatever the values are, so the tests on
        // this face depend on the two sides alone.
        if (n == nullptr || n->stamp == kOuterStamp || !faceHasDataCorners(c, k)) continue;
        const FaceCorners face = faceCorners(c, k);
        const Vec normal = cross(sub(position(face.b), position(face.a)), sub(position(face.c), position(face.a)));
        const Vec d = sub(centreOf(n), centreOf(c));
        // Asks for a cosine beyond 0.5 in magnitude without dividing. For a flat face both sides
        // of the comparison are 0, and the strict test refuses it. The least distance of 0.05
        // keeps the rounding of the centres small beside their difference.
        if (norm(d) > 0.05 && std::fabs(dot(normal, d)) > 0.5 * norm(normal) * norm(d)) {
          t = c;
          f = k;
          return true;
        }
      }
    }
    // On failure t and f keep the caller's values, so the result has to be checked before they are
    // used.
    return false;
  }

  SurfaceSamples samples;
  std::unique_ptr<implicitFunc> function;
  // Declared after the function it is built on, so it is destroyed first.
  std::unique_ptr<SurfaceMesher> mesher;
  std::vector<Tetrahedron*> tets;
};

TEST_F(HandSetValues, FacesWithAShellOrCubeCornerNeverBecomeTriangles) {
  randomValues(41);
  const int made = mesher->extractTriangles();
  EXPECT_GT(made, 0);
  EXPECT_EQ(made, mesher->triangulation.size());
  EXPECT_TRUE(checkFaceLinks(*function->mesh, mesher->triangulation, true));
  // Faces of two sides were there with a shell point or a cube corner: the
  // rule was put to the test.
  int shellFaces = 0, cornerFaces = 0, missed = 0;
  for (Tetrahedron* t : tets) {
    for (int f = 0; f < 4; ++f) {
      Tetrahedron* n = t->neighbour[f];
      if (n == nullptr || n->stamp == kOuterStamp) continue;
      // The values are +1 or -1 and the sideSigns are 1, so the product alone tells whether the
      // sides differ.
      const bool sidesDiffer = tetAttributes(t).value * tetAttributes(n).value < 0;
      const FaceCorners c = faceCorners(t, f);
      bool shell = false, corner = false;
      for (const TetVertex* v : {c.a, c.b, c.c}) {
        shell = shell || v->kind == kShellPointKind;
        corner = corner || v->kind == kCubeCornerKind;
      }
      // A face is met from both of its tetrahedra, and one with both kinds of corner adds to both
      // counters. That does no harm, since the counts need only be above 0.
      if (sidesDiffer && shell) ++shellFaces;
      if (sidesDiffer && corner) ++cornerFaces;
      const bool triangle = tetAttributes(t).faceTriangle[f] != nullptr &&
                            tetAttributes(t).faceTriangle[f] != mesher->triangulation.rejectedFace;
      // Catches both errors on a face of data corners: a triangle between equal sides and no
      // triangle between different ones. An undecided slot counts as no triangle.
      if (faceHasDataCorners(t, f) && triangle != sidesDiffer) ++missed;
    }
  }
  // Without faces of this kind between two sides, the corner rule would never have come into play
  // and the test would pass for nothing.
  EXPECT_GT(shellFaces, 0);
  EXPECT_GT(cornerFaces, 0);
  EXPECT_EQ(missed, 0) << "faces of data corners decided against their sides";
}

TEST_F(HandSetValues, ZeroOrNaNValueMakesNoTriangleWithAnyNeighbour) {
  randomValues(42);
  // Every seventh tetrahedron with four data corners gets 0, every other of
  // those NaN.
  std::vector<Tetrahedron*> silent;
  int k = 0;
  for (Tetrahedron* t : tets) {
    bool data = true;
    for (const TetVertex* v : t->vertex) data = data && isDataVertex(v);
    // The counter moves only for tetrahedra of four data corners, because the first condition ends
    // the test early for the others. It therefore picks the 7th, 14th, 21st and so on of those.
    if (!data || ++k % 7 != 0) continue;
    // The size is read before the push, so the first chosen gets 0, the second NaN, the third 0
    // again.
    tetAttributes(t).value = silent.size() % 2 == 0 ? 0.0f : std::numeric_limits<float>::quiet_NaN();
    silent.push_back(t);
  }
  // Four entries make sure of at least two zeros and two NaNs.
  ASSERT_GE(silent.size(), 4u);
  const int made = mesher->extractTriangles();
  EXPECT_GT(made, 0);
  EXPECT_TRUE(checkFaceLinks(*function->mesh, mesher->triangulation, true));
  for (Tetrahedron* t : silent) {
    for (int f = 0; f < 4; ++f) {
      // The slot must hold the rejected marker, not nullptr: the face was looked at and decided
      // against. All corners are data vertices, so the value is what rules the triangle out.
      EXPECT_EQ(tetAttributes(t).faceTriangle[f], mesher->triangulation.rejectedFace)
          << "value " << tetAttributes(t).value << ", face " << f;
    }
    EXPECT_EQ(tetAttributes(t).faceMask, 0);
  }
  // A sideSign of -1 does not make a side of 0 or NaN.
  restart();
  // Multiplying side 0 by -1 leaves 0, so a flip must change nothing. The restart before this is
  // needed because the faces were decided by the first extraction.
  for (Tetrahedron* t : silent) tetAttributes(t).sideSign = -1;
  mesher->extractTriangles();
  for (Tetrahedron* t : silent) EXPECT_EQ(tetAttributes(t).faceMask, 0);
}

TEST_F(HandSetValues, TetrahedronWithoutAValueIsOnNeitherSide) {
  randomValues(46);
  // Every fifth tetrahedron keeps its value but loses its knowledge of it.
  std::vector<Tetrahedron*> unknown;
  for (std::size_t k = 0; k < tets.size(); k += 5) {
    // The value stays at +1 or -1, so a missing triangle can only be due to the flag.
    tetAttributes(tets[k]).valueKnown = false;
    unknown.push_back(tets[k]);
  }
  const int made = mesher->extractTriangles();
  EXPECT_GT(made, 0);
  EXPECT_TRUE(checkFaceLinks(*function->mesh, mesher->triangulation, true));
  int facesOfTwoValues = 0;
  for (Tetrahedron* t : unknown) {
    EXPECT_EQ(tetAttributes(t).faceMask, 0) << "tetrahedron " << t->serial;
    for (int f = 0; f < 4; ++f) {
      Tetrahedron* n = t->neighbour[f];
      // Counts faces whose corners and stored values would have allowed a triangle. The tetrahedra
      // are picked without regard to their corners, so the test has to make sure that some such
      // faces exist.
      if (n != nullptr && faceHasDataCorners(t, f) && tetAttributes(t).value * tetAttributes(n).value < 0) {
        ++facesOfTwoValues;
      }
    }
  }
  EXPECT_GT(facesOfTwoValues, 0) << "the unknown values would have made triangles";
}

TEST_F(HandSetValues, FaceWithoutNeighbourNeverBecomesATriangle) {
  randomValues(43);
  Tetrahedron* t = nullptr;
  int f = -1;
  for (Tetrahedron* c : tets) {
    // The test on t ends the inner loop at the first match, and the break after it ends the outer
    // one, so f stays the index that belongs to t.
    for (int k = 0; k < 4 && t == nullptr; ++k) {
      Tetrahedron* n = c->neighbour[k];
      if (n != nullptr && n->stamp != kOuterStamp && faceHasDataCorners(c, k) &&
          tetAttributes(c).value * tetAttributes(n).value < 0) {
        t = c;
        f = k;
      }
    }
    if (t != nullptr) break;
  }
  ASSERT_NE(t, nullptr);
  Tetrahedron* n = t->neighbour[f];
  // Cuts the link in one direction for a single scan: n still points back to t. It is put back
  // before the first check, so the mesh is whole again for the second half of the test.
  t->neighbour[f] = nullptr;
  const int made = mesher->extractAtTetrahedron(t);
  t->neighbour[f] = n;
  // The slot must stay nullptr, not rejected: a face without a neighbour is left undecided, which
  // lets the later scan from n still make its triangle.
  EXPECT_EQ(tetAttributes(t).faceTriangle[f], nullptr);
  EXPECT_EQ((tetAttributes(t).faceMask >> f) & 1u, 0u);
  EXPECT_EQ(made, mesher->triangulation.size());
  for (const SurfaceTriangle* s = mesher->triangulation.head->next; s != mesher->triangulation.tail; s = s->next) {
    // A triangle names its face by the index in the tetrahedron that was scanned. Only t was
    // scanned, so index f in the list would mean the open face.
    EXPECT_NE(s->faceInTetrahedron, f);
  }
  // With its neighbour back, the face is a triangle seen from the other side.
  const int g = faceTowards(n, t);
  // Scanning n decides the shared face from its side, as face g, and must write the same triangle
  // into both slots, so t need not be scanned again.
  mesher->extractAtTetrahedron(n);
  ASSERT_NE(tetAttributes(n).faceTriangle[g], nullptr);
  EXPECT_NE(tetAttributes(n).faceTriangle[g], mesher->triangulation.rejectedFace);
  EXPECT_EQ(tetAttributes(t).faceTriangle[f], tetAttributes(n).faceTriangle[g]);
}

/// Values and sideSigns of the two tetrahedra of one face.
struct FaceSides {
  const char* name;
  float valueT, valueN;
  int sideT, sideN;
};

std::ostream& operator<<(std::ostream& out, const FaceSides& c) { return out << c.name; }

/// What one face becomes when only that face of the scanned tetrahedron is
/// left undecided.
struct FaceOutcome {
  int made = 0;
  // Stays the zero vector when no triangle was made, so it has a meaning only with made == 1.
  Vec normal{};  ///< right-hand normal of the stored corners
  bool rejectedBothWays = false;
};

class FaceTable : public HandSetValues, public ::testing::WithParamInterface<FaceSides> {
 protected:
  // Extracts one face alone and reports what became of it. Values and sideSigns are left as the
  // caller set them, so the same face can be scanned from either tetrahedron.
  FaceOutcome scan(Tetrahedron* scanned, int face) {
    restart();
    Tetrahedron* other = scanned->neighbour[face];
    for (int k = 0; k < 4; ++k) {
      // Filling the other three slots makes the extraction pass over them, so the number made is 0
      // or 1 and belongs to this face.
      if (k != face) tetAttributes(scanned).faceTriangle[k] = mesher->triangulation.rejectedFace;
    }
    FaceOutcome out;
    out.made = mesher->extractAtTetrahedron(scanned);
    void* slot = tetAttributes(scanned).faceTriangle[face];
    const int g = faceTowards(other, scanned);
    out.rejectedBothWays =
        slot == mesher->triangulation.rejectedFace && tetAttributes(other).faceTriangle[g] == slot;
    // With no triangle made, the slot can hold the rejected marker, which must not be read as a
    // triangle.
    if (out.made == 1) {
      const SurfaceTriangle* s = static_cast<const SurfaceTriangle*>(slot);
      out.normal = rightHandNormal(s);
      EXPECT_EQ(s->tetrahedron, scanned);
      // Which tetrahedron is stored as the first and which as the opposite depends on the one
      // scanned. The direction of the normal must not, which the calling test checks.
      EXPECT_EQ(s->opposite, other);
      EXPECT_EQ(s->faceInTetrahedron, face);
      EXPECT_EQ(s->faceInOpposite, g);
      EXPECT_EQ(mesher->triangulation.size(), 1);
    }
    return out;
  }
};

TEST_P(FaceTable, TriangleIffTheSidesDifferFacingFromTheInnerSideWhicheverIsScanned) {
  const FaceSides& c = GetParam();
  Tetrahedron* t = nullptr;
  int f = -1;
  ASSERT_TRUE(findClearFace(t, f));
  Tetrahedron* n = t->neighbour[f];
  const int g = faceTowards(n, t);
  TetAttributes& at = tetAttributes(t);
  TetAttributes& an = tetAttributes(n);
  at.value = c.valueT;
  an.value = c.valueN;
  at.sideSign = c.sideT;
  an.sideSign = c.sideN;

  // The inner side is where sign(value) * sideSign is positive.
  auto side = [](float v, int s) { return (v > 0 ? 1 : v < 0 ? -1 : 0) * s; };
  const int sT = side(c.valueT, c.sideT), sN = side(c.valueN, c.sideN);
  // Values 1 and 2 with sideSigns -1 and 1 give sides -1 and 1, so a triangle. Values 1 and -2
  // with the same sideSigns give -1 and -1, so none.
  const bool expectTriangle = sT * sN < 0;

  const FaceOutcome fromT = scan(t, f);
  // This scan starts by clearing the list, which drops the triangle of the first one. That is why
  // the outcome holds a copy of the normal and no pointer to the triangle.
  const FaceOutcome fromN = scan(n, g);
  // Fatal, because the normals compared below are zero vectors when no triangle was made.
  ASSERT_EQ(fromT.made, expectTriangle ? 1 : 0);
  ASSERT_EQ(fromN.made, expectTriangle ? 1 : 0);
  if (!expectTriangle) {
    EXPECT_TRUE(fromT.rejectedBothWays);
    EXPECT_TRUE(fromN.rejectedBothWays);
    return;
  }
  // Runs from the inner circumcentre to the outer one: towards n when t is inner, towards t
  // otherwise. Testing the sign alone is enough, since findClearFace picked a face far from the
  // doubtful range.
  const Vec outward = sT > 0 ? sub(centreOf(n), centreOf(t)) : sub(centreOf(t), centreOf(n));
  EXPECT_GT(dot(fromT.normal, outward), 0) << "scanned: the tetrahedron of value " << c.valueT << " and sideSign "
                                           << c.sideT << "; the triangle's normal points to the inner side";
  EXPECT_GT(dot(fromN.normal, outward), 0) << "scanned: the tetrahedron of value " << c.valueN << " and sideSign "
                                           << c.sideN << "; the triangle's normal points to the inner side";
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Without a flip: sides are the values' signs.
INSTANTIATE_TEST_SUITE_P(Unflipped, FaceTable,
                         ::testing::Values(FaceSides{"positiveNegative", 1.0f, -1.0f, 1, 1},
                                           FaceSides{"negativePositive", -2.5f, 0.25f, 1, 1},
                                           FaceSides{"bothPositive", 1.0f, 3.0f, 1, 1},
                                           FaceSides{"bothNegative", -1.0f, -3.0f, 1, 1},
                                           FaceSides{"zeroNegative", 0.0f, -1.0f, 1, 1},
                                           FaceSides{"positiveZero", 1.0f, 0.0f, 1, 1},
                                           FaceSides{"nanNegative", kNaN, -1.0f, 1, 1},
                                           FaceSides{"positiveNaN", 1.0f, kNaN, 1, 1},
                                           FaceSides{"zeroNegativeFlipped", 0.0f, -1.0f, -1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// After flips of the repair (each row is scanned from both tetrahedra).
INSTANTIATE_TEST_SUITE_P(Flipped, FaceTable,
                         ::testing::Values(FaceSides{"bothPositiveOneFlipped", 1.0f, 2.0f, -1, 1},
                                           FaceSides{"bothNegativeOneFlipped", -1.0f, -2.0f, -1, 1},
                                           FaceSides{"differentSignsOneFlipped", 1.0f, -2.0f, -1, 1},
                                           FaceSides{"differentSignsBothFlipped", 1.0f, -2.0f, -1, -1},
                                           FaceSides{"bothPositiveBothFlipped", 1.0f, 2.0f, -1, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandSetValues, TrianglesAreListedInTheReverseOrderOfTheirMaking) {
  randomValues(44);
  // Scan in an order of our own; each scan's new triangles are those in its
  // tetrahedron's slots not seen before.
  std::vector<Tetrahedron*> order(tets.begin(), tets.end());
  std::mt19937 rng(45);
  std::shuffle(order.begin(), order.end(), rng);
  // Maps each triangle to the number of the scan that made it, which is then compared with its
  // place in the list.
  std::map<const SurfaceTriangle*, int> madeBy;
  int total = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int made = mesher->extractAtTetrahedron(order[k]);
    int found = 0;
    for (void* slot : tetAttributes(order[k]).faceTriangle) {
      if (slot == nullptr || slot == mesher->triangulation.rejectedFace) continue;
      const auto* s = static_cast<const SurfaceTriangle*>(slot);
      // A face made by an earlier scan of the neighbour is also in this tetrahedron's slots.
      // emplace refuses a known key, so such a triangle is not counted and keeps its first scan
      // number.
      if (madeBy.emplace(s, static_cast<int>(k)).second) ++found;
    }
    EXPECT_EQ(found, made) << "scan " << k;
    total += made;
  }
  ASSERT_GT(total, 20);
  EXPECT_EQ(mesher->triangulation.size(), total);
  // The largest int lets the first triangle pass, whatever its scan number.
  int previous = std::numeric_limits<int>::max();
  int position = 0;
  for (const SurfaceTriangle* s = mesher->triangulation.head->next; s != mesher->triangulation.tail;
       s = s->next, ++position) {
    const auto it = madeBy.find(s);
    ASSERT_NE(it, madeBy.end()) << "triangle #" << position << " made by no scan";
    // The newest triangles stand at the head, so the scan numbers may not rise along the list.
    // Equal numbers are allowed because one scan can make several triangles, and their order among
    // themselves is not checked.
    EXPECT_LE(it->second, previous) << "triangle #" << position << " listed after an older one";
    previous = it->second;
  }
  EXPECT_TRUE(checkFaceLinks(*function->mesh, mesher->triangulation, true));
}

// Orientation sign ----------------------------------------------------------------

struct OrientationCase {
  const char* name;
  // The points p and q give the direction q - p. The corners a, b, c give the normal by their
  // order, so swapping two of them turns the expected sign.
  float p[3], q[3], a[3], b[3], c[3];
  int expected;
};

std::ostream& operator<<(std::ostream& out, const OrientationCase& c) { return out << c.name; }

class OrientationSign : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(OrientationSign, MinusOneOnlyWhenTheNormalOpposesQMinusP) {
  const OrientationCase& c = GetParam();
  // The sign is that of (q - p) . ((b - a) x (c - a)), with -1 for a negative product and 1
  // otherwise. In "slantedBelow" z falls from 0.1 to -0.5 against a normal of +z, so -1. Zero and
  // NaN both give 1, and there is no tolerance: -1e-20 still gives -1.
  EXPECT_EQ(SurfaceMesher::orientationSign(c.p, c.q, c.a, c.b, c.c), c.expected);
}

// Placed in p's z against a normal of (0, 0, 1), it makes q - p minus infinity along z, which must
// still count as opposed.
const float kInf = std::numeric_limits<float>::infinity();

// The triangle (0,0,0), (1,0,0), (0,1,0) has right-hand normal +z.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationSign,
    ::testing::Values(
        OrientationCase{"alongTheNormal", {0, 0, -1}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        OrientationCase{"againstTheNormal", {0, 0, 1}, {0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
        OrientationCase{"swappedCornersTurnIt", {0, 0, -1}, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, -1},
        OrientationCase{"awayFromTheTriangle", {5, 5, 2}, {5, 5, 3}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        OrientationCase{"slantedBelow", {0.3f, 0.2f, 0.1f}, {-4, 7, -0.5f}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
        OrientationCase{"inThePlaneIsZero", {0, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        OrientationCase{"equalPointsIsZero", {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        OrientationCase{"flatTriangleIsZero", {0, 0, -1}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 1},
        OrientationCase{"tinyNegative", {0, 0, 1e-20f}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
        OrientationCase{"notANumber", {0, 0, kNaN}, {0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 1},
        OrientationCase{"infiniteAgainst", {0, 0, kInf}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
        OrientationCase{"offsetTriangle", {10, 10, 9}, {10, 10, 11}, {10, 10, 10}, {11, 10, 10}, {10, 11, 10}, 1},
        OrientationCase{"offsetTriangleAgainst", {10, 10, 11}, {10, 10, 9}, {10, 10, 10}, {11, 10, 10}, {10, 11, 10},
                        -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Messages ------------------------------------------------------------------------

TEST(SurfaceMesherMessages, RunWithoutFunctionFindsNoTriangle) {
  SurfaceMesher mesher(nullptr, countProgress);
  EXPECT_EQ(mesher.mesh, nullptr);
  resetProgress(nullptr);
  MessageCapture capture;
  mesher.run(false);
  EXPECT_EQ(capture.text(), kNoTriangle);
  mesher.run(true);
  // The capture keeps adding up, so the second run's message follows the first. Both values of the
  // flag must print the same line.
  EXPECT_EQ(capture.text(), std::string(kNoTriangle) + kNoTriangle);
  EXPECT_TRUE(mesher.triangulation.empty());
  EXPECT_EQ(gProgressCalls, 0);
  EXPECT_EQ(mesher.extractTriangles(), 0);
}

TEST(SurfaceMesherMessages, RunOnAFunctionWithoutMeshFindsNoTriangle) {
  // An inverted box is what leaves the function without a mesh here. The four points do not lie in
  // one plane and would be fit for one.
  const float lo[3] = {1, 1, 1}, hi[3] = {-1, -1, -1};  // lower corner above the upper one
  const float points[12] = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0.1f};
  MessageCapture capture;
  implicitFunc f(points, 4, lo, hi, nullptr);
  ASSERT_EQ(f.mesh, nullptr);
  // Drops whatever the constructor printed, so the comparison below sees the text of the run
  // alone.
  capture.clear();
  SurfaceMesher mesher(&f, countProgress);
  resetProgress(nullptr);
  mesher.run(false);
  EXPECT_EQ(capture.text(), kNoTriangle);
  EXPECT_TRUE(mesher.triangulation.empty());
  EXPECT_EQ(gProgressCalls, 0);
}

TEST(SurfaceMesherMessages, RunWithThreeSamplesEvaluatesNothingAndFindsNoTriangle) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  const float points[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
  implicitFunc f(points, 3, lo, hi, nullptr);
  // The mesh does exist here, unlike in the test before. The run has to stop because of the few
  // samples, not because of a missing mesh.
  ASSERT_NE(f.mesh, nullptr);
  f.compute();
  SurfaceMesher mesher(&f, countProgress);
  resetProgress(nullptr);
  MessageCapture capture;
  mesher.run(false);
  EXPECT_EQ(capture.text(), kNoTriangle);
  EXPECT_TRUE(mesher.triangulation.empty());
  EXPECT_EQ(gProgressCalls, 0);
  // Looks at the flags themselves as well: with no callback made, a value could still have been
  // computed unseen.
  int evaluated = 0;
  for (Tetrahedron* t : levelZeroTetrahedra(*f.mesh)) evaluated += tetAttributes(t).valueKnown ? 1 : 0;
  EXPECT_EQ(evaluated, 0);
}

TEST(SurfaceMesherMessages, SecondRunMakesNoTriangleAndKeepsTheFirstRunsTriangles) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 400, 1.0f, {0, 0, 0}, 51);
  auto f = makeFunction(s);
  SurfaceMesher mesher(f.get(), nullptr);
  MessageCapture capture;
  mesher.run(false);
  ASSERT_EQ(capture.text(), "");
  // Holds addresses, not copies, so the comparison after the second run shows that the same
  // objects are still listed in the same order.
  std::vector<const SurfaceTriangle*> first;
  for (const SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
    first.push_back(t);
  }
  ASSERT_TRUE(isClosedOrientedSurface(analyseSurface(mesher.triangulation), 1, 0));
  mesher.run(false);
  // The message concerns the triangles made by this run, not the size of the list: the faces are
  // all decided, nothing new is made, and it is printed although the list is full.
  EXPECT_EQ(capture.text(), kNoTriangle);
  std::vector<const SurfaceTriangle*> second;
  for (const SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
    second.push_back(t);
  }
  EXPECT_EQ(second, first);
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(mesher.triangulation), 1, 0));
  EXPECT_TRUE(checkFaceLinks(*f->mesh, mesher.triangulation, true));
}

// Progress callback on level lists cut to a given length -------------------------

/// Cuts the level-0 list of a mesh to its first n tetrahedra while alive.
class CutLevelZero {
 public:
  CutLevelZero(TetMesh& mesh, std::size_t n) : mesh_(mesh) {
    const std::vector<Tetrahedron*> all = levelZeroTetrahedra(mesh);
    // With n beyond the length of the list all of it is kept, so the caller has to check
    // kept().size().
    kept_.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())));
    // Saved before any link changes. For n = 0 the head itself is joined to the end of the level,
    // and this is then the only way back to the tetrahedra.
    firstSaved_ = mesh.store.levelHead[0]->next;
    if (kept_.empty()) {
      mesh.store.levelHead[0]->next = mesh.levelEnd(0);
    } else {
      nextSaved_ = kept_.back()->next;
      // Cuts forward links alone, which shortens the level for code that walks it by next. The
      // tetrahedra behind the cut stay in the mesh untouched.
      kept_.back()->next = mesh.levelEnd(0);
    }
  }
  ~CutLevelZero() {
    // In the non-empty case the head's link was never changed, so this writes back the value it
    // already has. The link that was cut is the one restored after it.
    mesh_.store.levelHead[0]->next = firstSaved_;
    if (!kept_.empty()) kept_.back()->next = nextSaved_;
  }
  const std::vector<Tetrahedron*>& kept() const { return kept_; }

 private:
  // A reference, so the mesh must outlive this object: the destructor writes to its links.
  TetMesh& mesh_;
  std::vector<Tetrahedron*> kept_;
  Tetrahedron* firstSaved_ = nullptr;
  Tetrahedron* nextSaved_ = nullptr;
};

struct ProgressCase {
  int tetrahedra;
  std::vector<int> positions;  ///< evaluated tetrahedra at each call: 0, k, 2k, ... (k = 1 + n / 10)
};

std::ostream& operator<<(std::ostream& out, const ProgressCase& c) { return out << c.tetrahedra; }

class ProgressCallback : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCallback, CalledAtMultiplesOfOnePlusATenthAtMostTenTimes) {
  const ProgressCase& c = GetParam();
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 100, 1.0f, {0, 0, 0}, 61);
  // A new function for each case, so the valueKnown flags start out false and the first callback
  // sees 0 evaluated tetrahedra.
  auto f = makeFunction(s);
  SurfaceMesher mesher(f.get(), countProgress);
  {
    CutLevelZero cut(*f->mesh, static_cast<std::size_t>(c.tetrahedra));
    // Fails if the sphere's mesh has fewer tetrahedra than the case asks for, because the expected
    // positions hold for this exact length.
    ASSERT_EQ(static_cast<int>(cut.kept().size()), c.tetrahedra);
    resetProgress(&cut.kept());
    mesher.evaluateTetrahedra(false);
    int evaluated = 0;
    for (Tetrahedron* t : cut.kept()) evaluated += tetAttributes(t).valueKnown ? 1 : 0;
    EXPECT_EQ(evaluated, c.tetrahedra);
  }
  // The watched vector belongs to the cut, which has just been destroyed, so a later callback must
  // not follow the pointer.
  gWatched = nullptr;
  EXPECT_EQ(gProgressCalls, static_cast<int>(c.positions.size()));
  // For 109 tetrahedra the stride is 1 + 10 = 11 and the calls come at 0, 11, ..., 99. One more
  // makes it 12, with calls at 0, 12, ..., 108. Both give ten. An empty level gives no call.
  EXPECT_EQ(gEvaluatedAtCall, c.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ProgressCallback,
    ::testing::Values(ProgressCase{0, {}}, ProgressCase{1, {0}}, ProgressCase{5, {0, 1, 2, 3, 4}},
                      ProgressCase{9, {0, 1, 2, 3, 4, 5, 6, 7, 8}}, ProgressCase{10, {0, 2, 4, 6, 8}},
                      ProgressCase{21, {0, 3, 6, 9, 12, 15, 18}},
                      ProgressCase{100, {0, 11, 22, 33, 44, 55, 66, 77, 88, 99}},
                      ProgressCase{109, {0, 11, 22, 33, 44, 55, 66, 77, 88, 99}},
                      ProgressCase{110, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108}}),
    [](const auto& info) { return std::to_string(info.param.tetrahedra) + "tetrahedra"; });

}  // namespace
}  // namespace zormesh
