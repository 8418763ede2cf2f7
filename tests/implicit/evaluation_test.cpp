// Evaluation of the implicit function: from the four corners of a
// tetrahedron (closed forms on a hand-made one, the spread weights, the
// refusals), the cache at the circumcentre, the natural-neighbour value at
// any point (statuses, tangent planes of a flat sample set against closed
// forms and the Laplace oracle), and the sign inside and outside sampled
// surfaces.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/implicit_function.h"
#include "implicit/query.h"
#include "implicit/vertex_roles.h"
#include "support/laplace_oracle.h"
#include "support/message_capture.h"
#include "support/surface_samples.h"

namespace {

using zormesh::implicitFunc;
using zormesh::TetAttributes;
using zormesh::tetAttributes;
using zormesh::TetMesh;
using zormesh::Tetrahedron;
using zormesh::TetVertex;
using zormesh::VertexAttributes;
using zormesh::vertexAttributes;
using zormesh::VertexIterator;
using zormesh_test::MessageCapture;

// The value that both evaluateInTetrahedron and evaluateAt give for a point outside the coordinate
// bound or with a NaN coordinate. It comes with the status kQueryOutside.
constexpr float kLowest = -FLT_MAX;
// Compared with the captured text as a whole, so the space before the line break counts too.
const char kNoTetrahedron[] = "Probleme ni 3Sp ni 4SP \n";

const float kUnitLo[3] = {-1, -1, -1};
const float kUnitHi[3] = {1, 1, 1};

/// Four samples far inside the shell: their tetrahedron is Delaunay, with
/// circumcentre (1/4, 1/4, 1/4) and circumradius sqrt(3) / 4.
const float kFourSamples[12] = {0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
// Used cubed in the expected values: R^2 is 3/16 = 0.1875, so R^3 is about 0.08119.
constexpr double kFourRadius = 0.4330127018922193;  // sqrt(3) / 4

/// The tetrahedron of level 0 whose four corners are the function's only
/// four samples.
Tetrahedron* sampleTetrahedron(const TetMesh& mesh) {
  // The walk goes on after a match, so that a second tetrahedron of four samples is reported
  // instead of passing unnoticed. The result stays null when there is none, and callers have to
  // check for that.
  Tetrahedron* found = nullptr;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    int samples = 0;
    for (const TetVertex* v : t->vertex) samples += v->kind == zormesh::kDataPointKind ? 1 : 0;
    if (samples == 4) {
      EXPECT_EQ(found, nullptr) << "two tetrahedra of samples";
      found = t;
    }
  }
  return found;
}

/// The settings of one corner.
struct CornerSetting {
  int kind;
  bool hasNormal;
  // Used as given, not scaled to unit length: with {0, 2, 0} the tangent-plane distance doubles
  // and the cubed term grows eightfold. It has no effect while hasNormal is false.
  std::array<float, 3> normal;
  // Divides the corner's term, but not below 0.001. Negative and zero spreads therefore weigh
  // 1000, the same as 0.001.
  float spread;
};

// Overwrites the role and the attributes of a vertex but not its position. The mesh stays valid
// geometrically, and a test can choose the terms of the sum freely.
void applySetting(TetVertex* v, const CornerSetting& s) {
  v->kind = s.kind;
  VertexAttributes& a = vertexAttributes(v);
  a.hasNormal = s.hasNormal;
  for (int k = 0; k < 3; ++k) a.normal[k] = s.normal[k];
  a.spread = s.spread;
}

/// The unit normal of corner v pointing to (or, with sign -1, away from) the
/// circumcentre of the four samples.
std::array<float, 3> towardsCentre(const TetVertex* v, int sign) {
  // The four samples lie at distance R from the centre, so the length is not zero here. For the
  // corner at the origin d is (0.25, 0.25, 0.25), the length 0.433 and the result about (0.577,
  // 0.577, 0.577).
  const double d[3] = {0.25 - v->x, 0.25 - v->y, 0.25 - v->z};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {static_cast<float>(sign * d[0] / length), static_cast<float>(sign * d[1] / length),
          static_cast<float>(sign * d[2] / length)};
}

// Gives each test its own function built from the four samples, together with the tetrahedron they
// span. Tests change the corner attributes through set, and since the fixture is built anew for
// each test, those changes do not reach the next one.
class FourSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use f.mesh and t
    // without checking them again.
    ASSERT_NE(f.mesh, nullptr);
    t = sampleTetrahedron(*f.mesh);
    ASSERT_NE(t, nullptr);
  }
  // The parameter is a reference to an array of exactly four settings, which also lets callers
  // pass a braced list. Setting k goes to t->vertex[k], whichever sample the mesh has put there.
  void set(const CornerSetting (&corners)[4]) {
    for (int k = 0; k < 4; ++k) applySetting(t->vertex[k], corners[k]);
  }
  implicitFunc f{kFourSamples, 4, kUnitLo, kUnitHi, nullptr};
  Tetrahedron* t = nullptr;
};

// ---------------------------------------------------------------------------

TEST_F(FourSamples, NormalsTowardsTheCircumcentreGiveMinusTheCubedRadiusOverTheSpreads) {
  // At the circumcentre every corner is at distance R along its normal:
  // each term is -R^3 / max(0.001, spread).
  const float spreads[4] = {-1.0f, 0.0f, 0.01f, 0.5f};
  // The spreads -1 and 0 are both raised to 0.001 and weigh 1000 each, 0.01 weighs 100 and 0.5
  // weighs 2. The sum 1102 times -R^3 gives an expected value of about -89.47.
  const double weights = 1000 + 1000 + 100 + 2;
  const float centre[3] = {0.25f, 0.25f, 0.25f};
  float values[2];
  for (int sign : {1, -1}) {
    CornerSetting corners[4];
    for (int k = 0; k < 4; ++k)
      corners[k] = {zormesh::kDataPointKind, true, towardsCentre(t->vertex[k], sign), spreads[k]};
    set(corners);
    // Preset to a number the check below does not expect, so that a call which leaves the status
    // unwritten is noticed.
    int status = 7;
    // values[0] belongs to the normals towards the centre, values[1] to the flipped ones. Flipping
    // changes only the sign of the distances, and cubing keeps that sign, which is why the two can
    // be compared for exact equality at the end.
    values[sign > 0 ? 0 : 1] = f.evaluateInTetrahedron(centre, t, &status, 0);
    EXPECT_EQ(status, zormesh::kQueryInside);
  }
  const double expected = -kFourRadius * kFourRadius * kFourRadius * weights;
  EXPECT_NEAR(values[0], expected, 1e-5 * std::fabs(expected));
  EXPECT_LT(values[0], 0.0f);
  // Flipped normals: exactly the opposite value.
  EXPECT_EQ(values[1], -values[0]);
}

TEST_F(FourSamples, ValueIsTheSumOfCubedTangentPlaneDistancesOfTheCornersWithANormal) {
  struct Case {
    const char* name;
    float p[3];
    CornerSetting corners[4];
  };
  const int d = zormesh::kDataPointKind, s = zormesh::kShellPointKind;
  const Case cases[] = {
      {"unit spreads",
       {0.1f, 0.2f, 0.05f},
       {{d, true, {0.3f, -1.2f, 0.4f}, 1},
        {d, true, {1, 0, 0}, 1},
        {d, true, {0, 2, 0}, 1},
        {d, true, {0.5f, 0.5f, 0.5f}, 1}}},
      {"one corner without a normal",
       {0.3f, -0.1f, 0.2f},
       {{d, true, {0.3f, -1.2f, 0.4f}, 0.5f},
        {d, false, {9, 9, 9}, 0.5f},
        {d, true, {0, 2, 0}, 0.25f},
        {d, true, {-1, 0.5f, 0.25f}, 2}}},
      {"mixed spreads",
       {-0.2f, 0.4f, 0.6f},
       {{d, true, {0, 0, 1}, -1},
        {d, true, {1, 0, 0}, 0.0005f},
        {d, true, {0, 1, 0}, 0.01f},
        {d, true, {0.6f, 0, 0.8f}, 0.25f}}},
      {"a shell corner with a normal counts",
       {0.1f, 0.1f, 0.1f},
       {{d, true, {1, 1, 0}, 1}, {d, true, {0, 1, 1}, 1}, {d, true, {1, 0, 1}, 1}, {s, true, {-1, -1, -1}, 0.5f}}},
      {"other sample kinds",
       {0.05f, 0.3f, -0.15f},
       {{3, true, {1, 0, 0}, 1}, {5, true, {0, 1, 0}, 1}, {8, true, {0, 0, 1}, 0.2f}, {11, true, {1, 1, 1}, 4}}},
      {"three samples and one other kind",
       {0.05f, 0.3f, -0.15f},
       {{9, true, {1, 0, 0}, 1}, {10, true, {0, 1, 0}, 1}, {2, true, {0, 0, 1}, 0.2f}, {12, true, {1, 1, 1}, 4}}},
  };
  // The expected sum is worked out independently in double precision. It skips corners without a
  // normal but does not ask for the kind: once three corners count as samples, the fourth adds its
  // term as well, as the row with the shell corner requires.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.corners);
    double expected = 0, scale = 0;
    for (int k = 0; k < 4; ++k) {
      const CornerSetting& corner = c.corners[k];
      if (!corner.hasNormal) continue;
      const TetVertex* v = t->vertex[k];
      // Signed distance from p to the corner along the corner's normal. It is positive when the
      // normal points away from p, and the cube keeps that sign.
      const double distance = (v->x - double(c.p[0])) * corner.normal[0] + (v->y - double(c.p[1])) * corner.normal[1] +
                              (v->z - double(c.p[2])) * corner.normal[2];
      // For a distance of 0.5 and a spread of 0.25 the term is 0.125 / 0.25 = 0.5.
      const double term = distance * distance * distance / std::max(0.001, double(corner.spread));
      expected += term;
      // Terms of opposite sign can cancel, which would make a tolerance relative to the sum too
      // strict. The error is measured against the sum of the magnitudes instead.
      scale += std::fabs(term);
    }
    ASSERT_GT(scale, 0);
    int status = 7;
    EXPECT_NEAR(f.evaluateInTetrahedron(c.p, t, &status, 0), expected, 1e-5 * scale);
    EXPECT_EQ(status, zormesh::kQueryInside);
  }
}

TEST_F(FourSamples, SpreadWeighsItsInverseCappedAtAThousand) {
  // Only corner 0 has a normal; p lies 1/2 behind it: the term is 1/8 times
  // the weight.
  const TetVertex* v = t->vertex[0];
  const float p[3] = {v->x - 0.5f, v->y, v->z};
  struct Case {
    float spread;
    double weight;
  };
  const Case cases[] = {{-1.0f, 1000}, {0.0f, 1000}, {1e-5f, 1000}, {0.001f, 1000},
                        {0.002f, 500}, {0.01f, 100}, {0.25f, 4},    {4.0f, 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE("spread " + std::to_string(c.spread));
    // The other three corners keep the sample kind, so the tetrahedron still has enough samples to
    // be evaluated, but without a normal they add nothing. The result is the term of corner 0
    // alone.
    const CornerSetting none = {zormesh::kDataPointKind, false, {1, 0, 0}, 1};
    set({{zormesh::kDataPointKind, true, {1, 0, 0}, c.spread}, none, none, none});
    int status = 7;
    // A spread of 0.25, for instance, weighs 4 and must give 0.125 * 4 = 0.5.
    EXPECT_NEAR(f.evaluateInTetrahedron(p, t, &status, 0), 0.125 * c.weight, 1e-6 * 0.125 * c.weight);
  }
}

TEST_F(FourSamples, FewerThanThreeSampleCornersOrANullCornerGiveZero) {
  const float p[3] = {0.1f, 0.2f, 0.05f};
  const int d = zormesh::kDataPointKind;
  // No row has more than two corners of the data point kind. The settings below give all four
  // corners a normal, so a zero can't come from missing normals.
  const int kinds[][4] = {{d, d, 13, 13}, {13, 1, 0, d}, {d, 6, 7, d}, {12, 13, 1, 0}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::to_string(k[0]) + " " + std::to_string(k[1]) + " " + std::to_string(k[2]) + " " +
                 std::to_string(k[3]));
    set({{k[0], true, {1, 0, 0}, 1},
         {k[1], true, {0, 1, 0}, 1},
         {k[2], true, {0, 0, 1}, 1},
         {k[3], true, {1, 1, 1}, 1}});
    int status = 7;
    EXPECT_EQ(f.evaluateInTetrahedron(p, t, &status, 0), 0.0f);
    // Too few samples is not the same as being out of range: the value is 0, but the status still
    // says inside.
    EXPECT_EQ(status, zormesh::kQueryInside);
  }
  // Four samples with normals, but one corner missing.
  set({{d, true, {1, 0, 0}, 1}, {d, true, {0, 1, 0}, 1}, {d, true, {0, 0, 1}, 1}, {d, true, {1, 1, 1}, 1}});
  // Control for the loop below: with its four corners the same setting gives a value other than
  // zero, so the zeros that follow come from the missing corner. It also shows that the status
  // pointer may be null.
  ASSERT_NE(f.evaluateInTetrahedron(p, t, nullptr, 0), 0.0f);
  for (int missing = 0; missing < 4; ++missing) {
    SCOPED_TRACE("missing corner " + std::to_string(missing));
    // The corner is cleared in a copy, which leaves the mesh's own tetrahedron intact for the next
    // round.
    Tetrahedron copy = *t;
    copy.vertex[missing] = nullptr;
    EXPECT_EQ(f.evaluateInTetrahedron(p, &copy, nullptr, 0), 0.0f);
  }
}

TEST_F(FourSamples, OutsideTheBoundOrNotANumberGivesTheLowestFloatAndStatusZero) {
  const int d = zormesh::kDataPointKind;
  set({{d, true, {1, 0, 0}, 1}, {d, true, {0, 1, 0}, 1}, {d, true, {0, 0, 1}, 1}, {d, true, {1, 1, 1}, 1}});
  // The cases below are built around this number. The caller's box [-1, 1] widens to 1.4 and then
  // to an outer box of 1.96, so the bound lies just beyond the outer box.
  ASSERT_EQ(f.mesh->grid.bound, 2.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The smallest float above 2, to catch a comparison that is off by a single rounding step.
  const float beyond = std::nextafter(2.0f, 3.0f);
  const float cases[][3] = {{beyond, 0, 0}, {0, -beyond, 0}, {0, 0, 7}, {nan, 0, 0}, {0, 0, nan}, {0, inf, 0}};
  MessageCapture messages;
  for (const auto& p : cases) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]));
    int status = 7;
    EXPECT_EQ(f.evaluateInTetrahedron(p, t, &status, 0), kLowest);
    EXPECT_EQ(status, zormesh::kQueryOutside);
    // Before the tetrahedron is looked at.
    status = 7;
    EXPECT_EQ(f.evaluateInTetrahedron(p, nullptr, &status, 1), kLowest);
    EXPECT_EQ(status, zormesh::kQueryOutside);
  }
  // For a point in range, a null tetrahedron or the flag 1 would write kNoTetrahedron. The silence
  // confirms that the range test comes first.
  EXPECT_EQ(messages.text(), "");
  // On the bound: a value.
  const float onBound[3] = {2.0f, 0.0f, -2.0f};
  int status = 7;
  // The bound itself belongs to the valid range, on the positive and on the negative side.
  EXPECT_NE(f.evaluateInTetrahedron(onBound, t, &status, 0), kLowest);
  EXPECT_EQ(status, zormesh::kQueryInside);
}

TEST_F(FourSamples, NoTetrahedronOrANonZeroFlagWritesTheMessageAndGivesZero) {
  const int d = zormesh::kDataPointKind;
  set({{d, true, {1, 0, 0}, 1}, {d, true, {0, 1, 0}, 1}, {d, true, {0, 0, 1}, 1}, {d, true, {1, 1, 1}, 1}});
  const float p[3] = {0.1f, 0.2f, 0.05f};
  struct Case {
    const char* name;
    Tetrahedron* t;
    int flag;
  };
  // A flag other than zero is refused even with a valid tetrahedron, whatever its sign. When both
  // reasons apply, the message must still appear just once.
  const Case cases[] = {{"no tetrahedron", nullptr, 0}, {"flag 1", t, 1}, {"flag -1", t, -1}, {"both", nullptr, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so that the comparison below sees the text of one call and not
    // a growing total.
    MessageCapture messages;
    int status = 7;
    EXPECT_EQ(f.evaluateInTetrahedron(p, c.t, &status, c.flag), 0.0f);
    EXPECT_EQ(status, zormesh::kQueryInside);
    EXPECT_EQ(messages.text(), kNoTetrahedron);
  }
}

TEST(Evaluation, WithoutAMeshEveryEvaluationGivesZeroAndLeavesTheStatus) {
  implicitFunc f;
  ASSERT_EQ(f.mesh, nullptr);
  const float p[3] = {0.1f, 0.2f, 0.3f};
  // With a mesh, this point would give the lowest float and kQueryOutside. Here it must give 0
  // with the status untouched, so the missing mesh is noticed before the range is tested.
  const float outside[3] = {100, 0, 0};
  Tetrahedron t{};
  // The value is marked as not known, so evaluateCached can't simply read it back and has to deal
  // with the missing mesh.
  zormesh::CentreValue centre{{0.1f, 0.2f, 0.3f}, false, 0.0f};
  MessageCapture messages;
  for (const float* q : {p, outside}) {
    int status = 7;
    EXPECT_EQ(f.evaluateInTetrahedron(q, &t, &status, 0), 0.0f);
    EXPECT_EQ(f.evaluateInTetrahedron(q, nullptr, &status, 0), 0.0f);
    EXPECT_EQ(f.evaluateAt(q, &status), 0.0f);
    EXPECT_EQ(status, 7);
  }
  int status = 7;
  EXPECT_EQ(f.evaluateCached(&centre, &t, &status), 0.0f);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(messages.text(), "");
}

/// Counts the evaluations from the corners of a tetrahedron.
class CountingFunction : public implicitFunc {
 public:
  using implicitFunc::implicitFunc;
  // evaluateCached reaches this override through the virtual call, so the counter shows whether a
  // value was computed or read from the cache. Calls qualified with implicitFunc:: pass it by.
  float evaluateInTetrahedron(const float point[3], Tetrahedron* t, int* status, int flag) override {
    ++calls;
    return implicitFunc::evaluateInTetrahedron(point, t, status, flag);
  }
  int calls = 0;
};

TEST(Evaluation, CachedValueIsComputedOnceAtTheCircumcentreThenReadBack) {
  CountingFunction f(kFourSamples, 4, kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  Tetrahedron* t = sampleTetrahedron(*f.mesh);
  ASSERT_NE(t, nullptr);
  for (int k = 0; k < 4; ++k) {
    applySetting(t->vertex[k], {zormesh::kDataPointKind, true, towardsCentre(t->vertex[k], 1), 0.5f});
  }
  TetAttributes& block = tetAttributes(t);
  // The cached value belongs to the circumcentre stored in the block, so the centre has to be
  // there before the first evaluateCached. The check after it makes sure that the cache starts
  // empty, or the first call would not be counted.
  zormesh::computeCircumcentre(t);
  ASSERT_FALSE(block.valueKnown);
  for (int k = 0; k < 3; ++k) ASSERT_NEAR(block.circumcentre[k], 0.25f, 1e-6f);
  // Calling through the base class shows that the cache works with the overridden evaluation and
  // not with a fixed one.
  implicitFunc& base = f;

  int status = 7;
  const float first = base.evaluateCached(&block, t, &status);
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(status, zormesh::kQueryInside);
  EXPECT_TRUE(block.valueKnown);
  EXPECT_EQ(block.value, first);
  // Each of the four corners adds -R^3 / 0.5, which is -2 R^3. Together that is -8 * 0.08119,
  // about -0.6495.
  const double expected = -4 * 2 * kFourRadius * kFourRadius * kFourRadius;
  EXPECT_NEAR(first, expected, 1e-5 * std::fabs(expected));

  // The normals change, the cache does not.
  for (int k = 0; k < 4; ++k) vertexAttributes(t->vertex[k]).normal[0] *= -1;
  // A cache that computed the value again would see the changed normals and give a different
  // number. Both the equal values and the unchanged count are needed to show that it was read
  // back.
  for (int repeat = 0; repeat < 3; ++repeat) {
    status = 7;
    EXPECT_EQ(base.evaluateCached(&block, t, &status), first);
  }
  EXPECT_EQ(f.calls, 1);

  // A block whose value is no longer known is evaluated again, at its own
  // centre.
  block.valueKnown = false;
  const float second = base.evaluateCached(&block, t, &status);
  EXPECT_EQ(f.calls, 2);
  EXPECT_NE(second, first);
  // The qualified call computes the value directly without raising the counter. The results must
  // agree exactly because both come from the same point and the same attributes.
  EXPECT_EQ(second, f.implicitFunc::evaluateInTetrahedron(block.circumcentre, t, nullptr, 0));
}

// ---------------------------------------------------------------------------

/// Samples on the plane z = 0: a square grid of spacing 1/8 over [-1, 1]^2.
std::vector<float> planeSamples() {
  std::vector<float> xyz;
  // 17 by 17 points, 289 in all. Multiples of 1/8 are exact in single precision, so the spacing
  // has no rounding error.
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j) xyz.insert(xyz.end(), {i / 8.0f, j / 8.0f, 0.0f});
  return xyz;
}

// Lists the vertices of every role, bounding ones included, in the order of the iterator. The
// comparison with the Laplace oracle relies on that order to get from a site number back to its
// vertex.
std::vector<TetVertex*> meshVertices(const TetMesh& mesh) {
  std::vector<TetVertex*> out;
  for (VertexIterator it(mesh); !it.done(); it.advance()) out.push_back(it.vertex());
  return out;
}

TEST(Evaluation, AtASampleGivesZeroAndStatusOneAndOutsideTheBoundTheLowestFloat) {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleSphere(s, 1000, 1.0f, {0, 0, 0}, 21);
  implicitFunc f(s.xyz.data(), s.count(), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  // Has to run before the queries: the loop below expects the samples to have normals, and none
  // were given with the points.
  f.compute();
  int checked = 0;
  for (TetVertex* v : meshVertices(*f.mesh)) {
    if (v->kind != zormesh::kDataPointKind || checked == 20) continue;
    ++checked;
    ASSERT_TRUE(vertexAttributes(v).hasNormal);
    // The position is read from the vertex and not from the input, because the mesh snaps samples
    // to its grid. The original coordinates could miss the vertex by a fraction of a step and
    // would then not count as lying on it.
    const float p[3] = {v->x, v->y, v->z};
    int status = 7;
    EXPECT_EQ(f.evaluateAt(p, &status), 0.0f);
    EXPECT_EQ(status, zormesh::kQueryOnVertex);
  }
  EXPECT_EQ(checked, 20);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float outside[][3] = {{std::nextafter(2.0f, 3.0f), 0, 0}, {0, 0, -5}, {nan, 0, 0}, {0, nan, nan}};
  for (const auto& p : outside) {
    int status = 7;
    EXPECT_EQ(f.evaluateAt(p, &status), kLowest);
    EXPECT_EQ(status, zormesh::kQueryOutside);
  }
}

TEST(Evaluation, AtAPointWithOnlyBoundingNeighboursGivesZero) {
  // No samples at all, and samples with normals far from a query between
  // the shell and the cube.
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleSphere(s, 500, 0.3f, {0, 0, 0}, 22);
  // The same array with a count of 0: the mesh holds just the cube corners and the shell, so no
  // query can find a sample neighbour.
  implicitFunc empty(s.xyz.data(), 0, kUnitLo, kUnitHi, nullptr);
  implicitFunc small(s.xyz.data(), s.count(), kUnitLo, kUnitHi, nullptr);
  ASSERT_NE(empty.mesh, nullptr);
  ASSERT_NE(small.mesh, nullptr);
  small.compute();
  struct Case {
    const char* name;
    implicitFunc* f;
    float q[3];
  };
  const Case cases[] = {{"no samples", &empty, {0.1f, 0.2f, -0.3f}},
                        {"beyond the shell", &small, {-1.99f, 1.99f, 1.98f}},
                        {"on the bound", &small, {2.0f, 2.0f, 2.0f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageCapture messages;
    int status = 7;
    EXPECT_EQ(c.f->evaluateAt(c.q, &status), 0.0f);
    EXPECT_EQ(status, zormesh::kQueryInside);
    // Read straight after evaluateAt, while the list still belongs to this query. It proves the
    // premise of the case: a sample among the neighbours would mean that the zero had another
    // cause.
    const std::vector<TetVertex*>* listed = c.f->naturalNeighbours();
    ASSERT_NE(listed, nullptr);
    EXPECT_FALSE(listed->empty());
    for (const TetVertex* v : *listed) ASSERT_FALSE(zormesh::isDataVertex(v)) << "the case has a sample neighbour";
    EXPECT_EQ(messages.text(), "\nFound a null region for vertex simulated for insertion. exiting.");
  }
}

// Unlike evaluateInTetrahedron, evaluateAt does not cube the distance: the expected values here
// are linear in the height of the query above the plane.
TEST(Evaluation, AtAPointInterpolatesTheTangentPlanesOfItsNaturalNeighbours) {
  // Every sample lies on z = 0 with normal +z: its tangent-plane distance
  // to q is -q.z, so the value is -q.z times the coordinates' mean of the
  // weights 1 / max(0.001, spread) (over the samples with a normal).
  const std::vector<float> xyz = planeSamples();
  const float lo[3] = {-1, -1, -0.25f}, hi[3] = {1, 1, 0.25f};
  implicitFunc f(xyz.data(), static_cast<int>(xyz.size() / 3), lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  const std::vector<TetVertex*> vertices = meshVertices(*f.mesh);
  std::vector<TetVertex*> samples;
  for (TetVertex* v : vertices) {
    if (v->kind == zormesh::kDataPointKind) samples.push_back(v);
  }
  // 17 * 17 samples: none was refused and no two were merged into one vertex.
  ASSERT_EQ(samples.size(), 289u);

  // One spread for all: a closed form.
  struct Uniform {
    float spread;
    double weight;
    float q[3];
  };
  const Uniform uniform[] = {{0.5f, 2, {0.1f, -0.2f, 0.1f}},
                             {0.5f, 2, {-0.3f, 0.35f, -0.2f}},
                             {-1.0f, 1000, {0.03f, 0.05f, 0.05f}},
                             {0.01f, 100, {0.5f, -0.45f, -0.3f}}};
  for (const Uniform& c : uniform) {
    SCOPED_TRACE("spread " + std::to_string(c.spread) + ", height " + std::to_string(c.q[2]));
    // Replaces the attributes of the samples for each row. compute is not called in this test, so
    // the normals and spreads are exactly those set here.
    for (TetVertex* v : samples) applySetting(v, {zormesh::kDataPointKind, true, {0, 0, 1}, c.spread});
    int status = 7;
    const float value = f.evaluateAt(c.q, &status);
    ASSERT_EQ(status, zormesh::kQueryInside);
    // The height comes from the query vertex, which holds the position the mesh really used, and
    // not from c.q. The coordinates sum to 1, so a common weight passes through unchanged: weight
    // 2 at height 0.1 gives -0.2.
    const double closed = -c.weight * static_cast<double>(f.mesh->queryVertex->z);
    EXPECT_NEAR(value, closed, 1e-5 * std::fabs(closed));
  }

  // Spreads that vary from sample to sample, then a third of the samples
  // without a normal (they vote 0): the coordinates come from the oracle.
  std::vector<std::array<double, 3>> sites;
  // Filled in the order of vertices, so that nb.site below is also an index into vertices. The
  // bounding vertices must be included, since they shape the cell of the query as well.
  for (const TetVertex* v : vertices) sites.push_back({v->x, v->y, v->z});
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> u(-0.6f, 0.6f);
  for (int variant = 0; variant < 2; ++variant) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // In the second variant samples 0, 3, 6 and so on lose their normal. The spreads alternate
      // between 0.5 and 0.125, that is between the weights 2 and 8, so a wrong pairing of
      // coordinates and samples changes the result.
      const bool hasNormal = variant == 0 || i % 3 != 0;
      applySetting(samples[i], {zormesh::kDataPointKind, hasNormal, {0, 0, 1}, i % 2 == 0 ? 0.5f : 0.125f});
    }
    for (int k = 0; k < 6; ++k) {
      const float q[3] = {u(rng), u(rng), u(rng) / 2};
      SCOPED_TRACE((variant == 0 ? "all normals, " : "a third without normal, ") + std::to_string(k));
      int status = 7;
      const float value = f.evaluateAt(q, &status);
      ASSERT_EQ(status, zormesh::kQueryInside);
      const TetVertex* p = f.mesh->queryVertex;
      const zormesh_test::LaplaceResult r = zormesh_test::laplaceCoordinates(sites, {p->x, p->y, p->z});
      ASSERT_TRUE(r.bounded);
      double total = 0, weighted = 0;
      for (const zormesh_test::LaplaceNeighbour& nb : r.neighbours) {
        TetVertex* v = vertices[nb.site];
        // Bounding neighbours are left out of both sums, so the coordinates are normalised over
        // the samples alone.
        if (v->kind != zormesh::kDataPointKind) continue;
        const double ratio = nb.facetArea / nb.distance;
        // Added before the normal is looked at: a sample without one still takes its share of the
        // total and pulls the value towards 0. With two equal ratios, a spread of 0.5, height -0.1
        // and one normal missing, the result is 0.2 / 2 = 0.1.
        total += ratio;
        const VertexAttributes& a = vertexAttributes(v);
        if (a.hasNormal) weighted += ratio * (-static_cast<double>(p->z)) / std::max(0.001, double(a.spread));
      }
      ASSERT_GT(total, 0);
      const double expected = weighted / total;
      // The absolute part keeps the tolerance usable when the query lies close to the plane and
      // the expected value is near 0.
      EXPECT_NEAR(value, expected, 1e-4 * std::fabs(expected) + 1e-6);
    }
  }
}

// ---------------------------------------------------------------------------

/// A sampled closed surface and its signed distance (negative inside).
struct SignCase {
  const char* name;
  zormesh_test::SurfaceSamples (*make)();
  // The opposite sign of the implicit function, which is positive inside.
  double (*signedDistance)(const double p[3]);
  /// A point at signed distance d from the surface, from two uniform
  /// parameters in [0, 1).
  void (*pointAt)(double d, double a, double b, double p[3]);
  double radius;   ///< of the sphere, of the tube of the torus
  // For the sphere sqrt(4 pi / 3000) is about 0.065, for the torus sqrt(4 pi^2 * 0.4 / 10000)
  // about 0.04. It has to follow when the number of samples changes, since the margins of the test
  // depend on it.
  double spacing;  ///< about sqrt(area / samples)
};

// GoogleTest finds this function through the namespace of SignCase and prints the name instead of
// the bytes of the struct.
void PrintTo(const SignCase& c, std::ostream* out) { *out << c.name; }

constexpr double kPi = 3.14159265358979323846;
constexpr double kTorusMajor = 1.0, kTorusMinor = 0.4;

zormesh_test::SurfaceSamples sphereSamples() {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0, 0, 0}, 31);
  return s;
}
double sphereDistance(const double p[3]) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0; }
void spherePoint(double d, double a, double b, double p[3]) {
  // A height and an angle that are both uniform spread the points evenly over the area of the
  // sphere. With a in [0, 1) z stays within [-1, 1], so the root is defined.
  const double z = 2 * a - 1, phi = 2 * kPi * b, rho = std::sqrt(1 - z * z);
  p[0] = (1 + d) * rho * std::cos(phi);
  p[1] = (1 + d) * rho * std::sin(phi);
  p[2] = (1 + d) * z;
}

zormesh_test::SurfaceSamples torusSamples() {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleTorus(s, 10000, static_cast<float>(kTorusMajor), static_cast<float>(kTorusMinor), 32);
  return s;
}
double torusDistance(const double p[3]) {
  // Distance from the axis minus the major radius, which reduces the torus to a circle in the
  // (ring, z) plane. For (1.5, 0, 0) ring is 0.5 and the result 0.5 - 0.4 = 0.1, outside the tube.
  const double ring = std::sqrt(p[0] * p[0] + p[1] * p[1]) - kTorusMajor;
  return std::sqrt(ring * ring + p[2] * p[2]) - kTorusMinor;
}
void torusPoint(double d, double a, double b, double p[3]) {
  // theta runs around the tube and phi around the axis. r must stay positive, and it does: the
  // test goes at most 0.3 * 0.4 = 0.12 deep, which leaves 0.28.
  const double theta = 2 * kPi * a, phi = 2 * kPi * b, r = kTorusMinor + d;
  p[0] = (kTorusMajor + r * std::cos(theta)) * std::cos(phi);
  p[1] = (kTorusMajor + r * std::cos(theta)) * std::sin(phi);
  p[2] = r * std::sin(theta);
}

class SignOfTheFunction : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignOfTheFunction, PositiveInsideNegativeOutsideAwayFromTheSurface) {
  const SignCase& c = GetParam();
  const zormesh_test::SurfaceSamples s = c.make();
  implicitFunc f(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  f.compute();

  // Natural-neighbour values at points off the surface.
  std::mt19937 rng(33);
  // From 0.05 to 0.3 radius off the surface, and more than the sample
  // spacing.
  const double nearest = std::max(0.05 * c.radius, 1.5 * c.spacing), farthest = 0.3 * c.radius;
  std::uniform_real_distribution<double> unit(0.0, 1.0), depth(nearest, farthest);
  int correct[2] = {0, 0}, total[2] = {0, 0};  // [0] inside, [1] outside
  for (int k = 0; k < 600; ++k) {
    const bool inside = k % 2 == 0;
    double p[3];
    c.pointAt(inside ? -depth(rng) : depth(rng), unit(rng), unit(rng), p);
    const float q[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    int status = 7;
    const float value = f.evaluateAt(q, &status);
    ASSERT_EQ(status, zormesh::kQueryInside);
    ++total[inside ? 0 : 1];
    // A value of exactly 0 counts as wrong on either side, so a function that gives nothing can't
    // pass.
    if (inside ? value > 0 : value < 0) ++correct[inside ? 0 : 1];
  }

  // Cached values at the circumcentres of the tetrahedra with three or four
  // sample corners, away from the surface.
  const double margin = std::max(c.spacing, 0.05 * c.radius);
  int centreCorrect[2] = {0, 0}, centreTotal[2] = {0, 0}, nearSurface = 0, beyondBound = 0;
  for (Tetrahedron* t = f.mesh->firstTetrahedron(0); t != f.mesh->levelEnd(0); t = t->next) {
    int samples = 0;
    for (const TetVertex* v : t->vertex) samples += zormesh::isDataVertex(v) ? 1 : 0;
    // With fewer than three sample corners the evaluation gives 0 by rule, which says nothing
    // about the sign.
    if (samples < 3) continue;
    // Must come before evaluateCached below, which evaluates at the circumcentre stored in the
    // attributes of t.
    const float* centre = zormesh::computeCircumcentre(t);
    const double p[3] = {centre[0], centre[1], centre[2]};
    // Written as a negated "within the bound", so that a NaN coordinate is also counted as beyond
    // it. Such a centre would fail the status check below.
    if (!(std::fabs(p[0]) <= f.mesh->grid.bound && std::fabs(p[1]) <= f.mesh->grid.bound &&
          std::fabs(p[2]) <= f.mesh->grid.bound)) {
      ++beyondBound;
      continue;
    }
    const double d = c.signedDistance(p);
    // Close to the surface the sign depends on details finer than the sampling. The margin is
    // 0.065 for the sphere and 0.04 for the torus.
    if (std::fabs(d) <= margin) {
      ++nearSurface;
      continue;
    }
    const bool inside = d < 0;
    int status = 7;
    const float value = f.evaluateCached(&tetAttributes(t), t, &status);
    ASSERT_EQ(status, zormesh::kQueryInside);
    ++centreTotal[inside ? 0 : 1];
    if (inside ? value > 0 : value < 0) ++centreCorrect[inside ? 0 : 1];
  }

  // The division is done in double, so an empty group gives NaN instead of stopping the program.
  // The checks on the totals below then report it.
  const double fractions[4] = {double(correct[0]) / total[0], double(correct[1]) / total[1],
                               double(centreCorrect[0]) / centreTotal[0], double(centreCorrect[1]) / centreTotal[1]};
  // Printed before the assertions, so the figures are there for a failing run too.
  std::printf(
      "[ %s ] evaluateAt correct inside %d/%d (%.4f), outside %d/%d (%.4f); circumcentres correct inside "
      "%d/%d (%.4f), outside %d/%d (%.4f); %d within %.3f of the surface, %d beyond the bound\n",
      c.name, correct[0], total[0], fractions[0], correct[1], total[1], fractions[1], centreCorrect[0], centreTotal[0],
      fractions[2], centreCorrect[1], centreTotal[1], fractions[3], nearSurface, margin, beyondBound);
  ASSERT_GT(centreTotal[0], 100);
  ASSERT_GT(centreTotal[1], 100);
  // For the 300 points on each side of the surface this means at least 285 correct signs.
  for (double fraction : fractions) EXPECT_GE(fraction, 0.95);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SignOfTheFunction,
                         ::testing::Values(SignCase{"sphere", sphereSamples, sphereDistance, spherePoint, 1.0, 0.065},
                                           SignCase{"torus", torusSamples, torusDistance, torusPoint, kTorusMinor,
                                                    0.04}),
                         [](const ::testing::TestParamInfo<SignCase>& info) { return std::string(info.param.name); });

}  // namespace
