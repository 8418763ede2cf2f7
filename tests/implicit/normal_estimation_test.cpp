// Normal estimation from Voronoi poles, checked against brute-force stars
// and closed forms, and the outward choice of the common sign.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "delaunay/circumcentre.h"
#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"
#include "support/surface_samples.h"

namespace {

using zormesh::implicitFunc;
using zormesh::NormalEstimator;
using zormesh::Tetrahedron;
using zormesh::TetVertex;
using zormesh::VertexAttributes;
using zormesh::VertexIterator;
using zormesh::tetAttributes;
using zormesh::vertexAttributes;

// The result keeps the iterator's order. The test that builds two meshes from equal input relies
// on this when it pairs their samples by position.
std::vector<TetVertex*> dataVertices(const implicitFunc& f) {
  std::vector<TetVertex*> out;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    if (zormesh::isDataVertex(it.vertex())) out.push_back(it.vertex());
  }
  return out;
}

/// Every level-0 tetrahedron holding v, found by scanning the whole list
/// (independent of the library's star walk).
std::vector<Tetrahedron*> bruteForceStar(const implicitFunc& f, const TetVertex* v) {
  std::vector<Tetrahedron*> star;
  // The list is linked through next, and levelEnd(0) is the stop marker rather than an element, so
  // it is compared and not dereferenced.
  for (Tetrahedron* t = f.mesh->firstTetrahedron(0); t != f.mesh->levelEnd(0); t = t->next) {
    for (const TetVertex* w : t->vertex) {
      if (w == v) {
        star.push_back(t);
        // Leaves the corner loop once v is found, so a tetrahedron enters the star once.
        break;
      }
    }
  }
  return star;
}

// Gives 0 to 4. The pole test below treats 3 or more sample corners as well supported; the
// remaining corners are mesh vertices that are not samples.
int dataCorners(const Tetrahedron* t) {
  int n = 0;
  for (const TetVertex* w : t->vertex) n += zormesh::isDataVertex(w) ? 1 : 0;
  return n;
}

// Left squared because the callers mostly compare distances, where the order is the same; the one
// that needs a length takes the root itself.
double squaredDistance(const float* c, const TetVertex* v) {
  const double dx = c[0] - v->x, dy = c[1] - v->y, dz = c[2] - v->z;
  return dx * dx + dy * dy + dz * dz;
}

TEST(NormalEstimation, DensePlanarPatchGivesNormalsAcrossThePlaneAndSpreadNearZero) {
  // A jittered 80 x 80 grid on the plane z = 0.1 x - 0.2 y.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::vector<float> xyz;
  const int side = 80;
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      // A cell is 2 / 80 = 0.025 wide and the jitter moves a sample by at most 0.3 of that from
      // the cell's middle. Samples therefore stay inside their own cells, and neighbours along an
      // axis keep at least 0.4 of a cell, 0.01, between them.
      const float x = -1.0f + (2.0f * (static_cast<float>(i) + 0.5f + jitter(rng))) / side;
      const float y = -1.0f + (2.0f * (static_cast<float>(j) + 0.5f + jitter(rng))) / side;
      xyz.insert(xyz.end(), {x, y, 0.1f * x - 0.2f * y});
    }
  }
  // With |x| and |y| below 1, |0.1 x - 0.2 y| stays below 0.3, so this box holds the whole patch.
  const float lo[3] = {-1, -1, -0.3f}, hi[3] = {1, 1, 0.3f};
  implicitFunc f(xyz.data(), side * side, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  NormalEstimator estimator(f.mesh);
  estimator.estimateNormals();
  // The plane is the zero set of z - 0.1 x + 0.2 y, whose gradient (-0.1, 0.2, 1) has length
  // sqrt(1.05), about 1.025.
  const double length = std::sqrt(1.0 + 0.01 + 0.04);
  const double plane[3] = {-0.1 / length, 0.2 / length, 1.0 / length};
  int checked = 0;
  double worstCosine = 1.0, worstSpread = 0.0;
  for (TetVertex* v : dataVertices(f)) {
    if (std::fabs(v->x) > 0.6f || std::fabs(v->y) > 0.6f) continue;  // away from the patch's border
    const VertexAttributes& a = vertexAttributes(v);
    // The absolute value is needed because estimateNormals alone settles a line, not a side; a
    // common sign comes from the later orientation steps.
    const double c = std::fabs(a.estimatedNormal[0] * plane[0] + a.estimatedNormal[1] * plane[1] +
                               a.estimatedNormal[2] * plane[2]);
    worstCosine = std::min(worstCosine, c);
    worstSpread = std::max(worstSpread, static_cast<double>(a.spread));
    ++checked;
  }
  std::printf("[ planar patch ] %d samples: worst |cos| %.6f, largest spread %.3g\n", checked, worstCosine,
              worstSpread);
  // The limit 0.6 falls on a cell boundary, 24 cells from the middle, so 48 x 48 = 2304 of the
  // 6400 samples qualify. The floor keeps the two bounds below from passing on an almost empty
  // set.
  EXPECT_GT(checked, 2000);
  // A cosine of 0.995 allows a tilt of about 5.7 degrees.
  EXPECT_GT(worstCosine, 0.995);
  EXPECT_LT(worstSpread, 0.02);
}

TEST(NormalEstimation, PoleIsTheLargestWellSupportedCircumsphereAndPoleTetrahedraAreOrdered) {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleSphere(s, 1500, 1.0f, {0, 0, 0}, 21);
  implicitFunc f(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  NormalEstimator estimator(f.mesh);
  estimator.estimateNormals();
  int checked = 0;
  for (TetVertex* v : dataVertices(f)) {
    const VertexAttributes& a = vertexAttributes(v);
    const std::vector<Tetrahedron*> star = bruteForceStar(f, v);
    // The pole: the well-supported tetrahedron of largest circumsphere.
    Tetrahedron* largest = nullptr;
    // Starts below any squared radius, so the first well-supported tetrahedron is taken whatever
    // its size.
    float best = -1.0f;
    for (Tetrahedron* t : star) {
      if (dataCorners(t) < 3) continue;
      // Must precede the read of squaredRadius, so that the comparison uses a computed
      // circumsphere.
      zormesh::computeCircumcentre(t);
      if (tetAttributes(t).squaredRadius > best) {
        best = tetAttributes(t).squaredRadius;
        largest = t;
      }
    }
    ASSERT_NE(largest, nullptr);
    // Compares radii and not tetrahedra, since two circumspheres of equal size would make either
    // one a valid choice.
    EXPECT_FLOAT_EQ(tetAttributes(a.poleTetrahedra[0]).squaredRadius, best);
    // Both sides are pointers: the pole is the circumcentre stored in the first pole tetrahedron's
    // attributes, not a copy of it.
    EXPECT_EQ(a.pole, tetAttributes(a.poleTetrahedra[0]).circumcentre);
    EXPECT_GE(a.spread, 0.0f);
    // Listed tetrahedra: distinct, contiguous from entry 0, decreasing in
    // radius, in v's star, well supported, and within 45 degrees of the
    // normal line when the spread is small.
    bool ended = false;
    for (int k = 0; k < 6; ++k) {
      Tetrahedron* t = a.poleTetrahedra[k];
      if (t == nullptr) {
        ended = true;
        continue;
      }
      EXPECT_FALSE(ended) << "a gap in the pole tetrahedra";
      EXPECT_NE(std::find(star.begin(), star.end(), t), star.end());
      EXPECT_GE(dataCorners(t), 3);
      for (int m = 0; m < k; ++m) {
        EXPECT_NE(a.poleTetrahedra[m], t);
        EXPECT_GE(tetAttributes(a.poleTetrahedra[m]).squaredRadius, tetAttributes(t).squaredRadius);
      }
      if (a.spread < 0.5f) {
        const float* c = tetAttributes(t).circumcentre;
        const double d[3] = {c[0] - v->x, c[1] - v->y, c[2] - v->z};
        const double along = d[0] * a.estimatedNormal[0] + d[1] * a.estimatedNormal[1] + d[2] * a.estimatedNormal[2];
        // With a unit normal this says cos^2 >= 1/2. For d = (1, 0, 1) and normal (0, 0, 1) both
        // sides are 1, exactly 45 degrees. Squaring the projection accepts centres on either side
        // of the surface, and the factor 1 + 1e-5 absorbs rounding.
        EXPECT_LE(0.5 * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), along * along * (1 + 1e-5));
      }
    }
    ++checked;
  }
  // Also shows that each input point became a vertex of its own and was visited.
  EXPECT_EQ(checked, 1500);
}

TEST(NormalEstimation, SampleWithoutWellSupportedTetrahedraTakesItsFarthestCircumcentre) {
  // Two samples only: no tetrahedron has three sample corners.
  const float xyz[6] = {-0.3f, 0.1f, 0.05f, 0.35f, -0.2f, 0.1f};
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  implicitFunc f(xyz, 2, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  NormalEstimator estimator(f.mesh);
  estimator.estimateNormals();
  const std::vector<TetVertex*> samples = dataVertices(f);
  ASSERT_EQ(samples.size(), 2u);
  for (TetVertex* v : samples) {
    const VertexAttributes& a = vertexAttributes(v);
    // Exactly 1 marks the fallback. The reference propagation in the propagation test picks its
    // seed among spreads below 1, so such a sample cannot start it.
    EXPECT_EQ(a.spread, 1.0f);
    Tetrahedron* farthest = nullptr;
    double best = -1;
    for (Tetrahedron* t : bruteForceStar(f, v)) {
      // Computes the circumcentres of the whole star; the antipole loop further down reads the
      // stored ones without computing them again.
      const double d = squaredDistance(zormesh::computeCircumcentre(t), v);
      if (d > best) {
        best = d;
        farthest = t;
      }
    }
    ASSERT_NE(a.pole, nullptr);
    EXPECT_DOUBLE_EQ(squaredDistance(a.pole, v), best);
    EXPECT_DOUBLE_EQ(squaredDistance(tetAttributes(a.poleTetrahedra[0]).circumcentre, v), best);
    // Guards the square root below: best is still -1 if the star was empty.
    ASSERT_NE(farthest, nullptr);
    const double toPole[3] = {a.pole[0] - v->x, a.pole[1] - v->y, a.pole[2] - v->z};
    const double n = std::sqrt(best);
    // The fallback normal is the unit vector from the sample towards its pole, sign included, so
    // no absolute value is taken here.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.estimatedNormal[k], toPole[k] / n, 1e-6);
    // The antipole lies on the other side of v, as far as any circumcentre
    // there.
    ASSERT_NE(a.antipole, nullptr);
    EXPECT_LT(toPole[0] * (a.antipole[0] - v->x) + toPole[1] * (a.antipole[1] - v->y) +
                  toPole[2] * (a.antipole[2] - v->z),
              0.0);
    for (Tetrahedron* t : bruteForceStar(f, v)) {
      const float* c = tetAttributes(t).circumcentre;
      const double side = toPole[0] * (c[0] - v->x) + toPole[1] * (c[1] - v->y) + toPole[2] * (c[2] - v->z);
      if (side < 0) {
        EXPECT_LE(squaredDistance(c, v), squaredDistance(a.antipole, v));
      }
    }
  }
}

/// The fraction of set normals of `f` pointing outward of the sphere about
/// the origin (the samples are all on it).
double outwardFraction(const implicitFunc& f, bool estimated) {
  // Samples whose flag is unset are left out of both counts instead of counting as inward. The
  // flag and the vector are chosen together: oriented goes with estimatedNormal, hasNormal with
  // normal.
  int outward = 0, total = 0;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (!zormesh::isDataVertex(v)) continue;
    const VertexAttributes& a = vertexAttributes(v);
    if (estimated ? !a.oriented : !a.hasNormal) continue;
    const float* n = estimated ? a.estimatedNormal : a.normal;
    // For a sphere about the origin the position is itself the outward direction. A zero product
    // does not count as outward.
    outward += (n[0] * v->x + n[1] * v->y + n[2] * v->z) > 0 ? 1 : 0;
    ++total;
  }
  // Returning 0 for no set normals makes an expectation of 1.0 fail when nothing was oriented.
  return total == 0 ? 0.0 : static_cast<double>(outward) / total;
}

// On a sphere the seed's estimate points to its pole, the centre: the
// propagation alone orients every normal inward, and the surface would come
// out inside out. The outward choice turns them all.
TEST(NormalOrientation, SphereNormalsComeOutOutwardThoughThePropagationLeavesThemInward) {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0, 0, 0}, 1);
  implicitFunc f(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  NormalEstimator estimator(f.mesh);
  estimator.estimateNormals();
  // The steps build on each other: propagation needs the estimates, the outward choice needs the
  // common sign, and finaliseNormals comes last, before normal and hasNormal are read.
  estimator.propagateOrientation();
  EXPECT_EQ(outwardFraction(f, true), 0.0);
  estimator.orientOutward();
  EXPECT_EQ(outwardFraction(f, true), 1.0);
  estimator.finaliseNormals();
  EXPECT_EQ(outwardFraction(f, false), 1.0);
}

TEST(NormalOrientation, EqualInputGivesEqualNormalsAndASecondComputeChangesNothing) {
  zormesh_test::SurfaceSamples s;
  zormesh_test::sampleTorus(s, 3000, 1.0f, 0.35f, 8);
  implicitFunc first(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  implicitFunc second(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  first.compute();
  second.compute();
  const std::vector<TetVertex*> a = dataVertices(first), b = dataVertices(second);
  // Stops the test on unequal sizes, because the loop indexes b by positions of a.
  ASSERT_EQ(a.size(), b.size());
  std::vector<float> before;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const VertexAttributes& x = vertexAttributes(a[k]);
    const VertexAttributes& y = vertexAttributes(b[k]);
    ASSERT_EQ(a[k]->index, b[k]->index);
    EXPECT_EQ(x.hasNormal, y.hasNormal);
    // Exact equality without tolerance, so even a change in the order of floating-point operations
    // between the runs could show.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(x.normal[c], y.normal[c]);
    EXPECT_EQ(x.spread, y.spread);
    before.insert(before.end(), x.normal, x.normal + 3);
  }
  // Runs on the same object, and the vertex pointers gathered in a are used again afterwards, so
  // compute() has to leave the mesh's vertices in place.
  first.compute();
  std::vector<float> after;
  for (TetVertex* v : a) after.insert(after.end(), vertexAttributes(v).normal, vertexAttributes(v).normal + 3);
  EXPECT_EQ(before, after);
}

}  // namespace
