// The minimum-cut labelling of tetrahedra: on small meshes its labels reach
// the least energy that an exhaustive search over every labelling finds; a
// zero area weight gives back the signs of the evidence; a heavy one fills a
// bubble and leaves a manifold after the repair.

#include "surface/tet_min_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "implicit/vertex_roles.h"
#include "support/sample_tet_mesh.h"

namespace zormesh {
namespace {

using zormesh_test::hasOnlySampleCorners;
using zormesh_test::sampleTetMesh;



double area(const Tetrahedron* t, int f) {
  std::vector<const TetVertex*> p;
  for (int c = 0; c < 4; ++c) {
    if (c != f) p.push_back(t->vertex[c]);
  }
  const double u[3] = {double(p[1]->x) - p[0]->x, double(p[1]->y) - p[0]->y, double(p[1]->z) - p[0]->z};
  const double w[3] = {double(p[2]->x) - p[0]->x, double(p[2]->y) - p[0]->y, double(p[2]->z) - p[0]->z};
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

/// The energy of the documented model for labels `in` over the sample
/// tetrahedra `nodes`, with normalised evidence `e`.
double energy(const std::vector<Tetrahedron*>& nodes, const std::vector<double>& e, const std::vector<bool>& in,
              double price) {
  double sum = 0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    sum += in[k] ? std::max(0.0, -e[k]) : std::max(0.0, e[k]);
    if (!in[k]) continue;
    for (int f = 0; f < 4; ++f) {
      const Tetrahedron* n = nodes[k]->neighbour[f];
      const auto it = std::find(nodes.begin(), nodes.end(), n);
      const bool otherInside = it != nodes.end() && in[static_cast<std::size_t>(it - nodes.begin())];
      if (!otherInside) sum += price * area(nodes[k], f);
    }
  }
  return sum;
}

TEST(TetMinCut, ReachesTheLeastEnergyOfAnExhaustiveSearch) {
  int meshes = 0;
  for (uint32_t seed = 1; seed < 60 && meshes < 6; ++seed) {
    auto mesh = sampleTetMesh(9, seed);
    std::vector<Tetrahedron*> nodes;
    for (Tetrahedron* t = mesh->firstTetrahedron(0); t != mesh->levelEnd(0); t = t->next) {
      if (hasOnlySampleCorners(t)) nodes.push_back(t);
    }
    if (nodes.size() < 6 || nodes.size() > 16) continue;
    ++meshes;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float weight : {0.1f, 0.5f, 2.0f}) {
      ManifoldLabelling labelling(*mesh);
      std::vector<float> evidence(labelling.number.size(), 0.0f);
      for (Tetrahedron* t : nodes) evidence[labelling.number(t)] = u(rng);
      MinCutWeights weights;
      weights.areaWeight = weight;
      weights.evidenceClamp = 1e9f;  // no clamp: the energy below is the plain model
      const MinCutReport report = regulariseByMinCut(labelling, evidence, weights);
      ASSERT_EQ(report.nodes, static_cast<int>(nodes.size()));

      // The normalisation of the model: median |e| and mean face area.
      std::vector<float> magnitude;
      double areaSum = 0;
      for (Tetrahedron* t : nodes) {
        magnitude.push_back(std::fabs(evidence[labelling.number(t)]));
        for (int f = 0; f < 4; ++f) areaSum += area(t, f);
      }
      std::nth_element(magnitude.begin(), magnitude.begin() + magnitude.size() / 2, magnitude.end());
      const double scale = magnitude[magnitude.size() / 2];
      const double price = weight / (areaSum / (4.0 * static_cast<double>(nodes.size())));
      std::vector<double> e;
      for (Tetrahedron* t : nodes) e.push_back(evidence[labelling.number(t)] / scale);

      std::vector<bool> cut;
      for (Tetrahedron* t : nodes) cut.push_back(labelling.isInside(t));
      double best = INFINITY;
      for (uint32_t mask = 0; mask < (1u << nodes.size()); ++mask) {
        std::vector<bool> in;
        for (std::size_t k = 0; k < nodes.size(); ++k) in.push_back(((mask >> k) & 1u) != 0);
        best = std::min(best, energy(nodes, e, in, price));
      }
      EXPECT_NEAR(energy(nodes, e, cut, price), best, 1e-9 * std::max(1.0, best)) << "weight " << weight;
      EXPECT_NEAR(report.energy, best, 1e-6 * std::max(1.0, best));
    }
  }
  EXPECT_EQ(meshes, 6);
}

TEST(TetMinCut, WithoutAreaPriceTheLabelsAreTheSignsAndAHeavyPriceFillsABubble) {
  auto mesh = sampleTetMesh(300, 21);
  ManifoldLabelling labelling(*mesh);
  std::vector<float> evidence(labelling.number.size(), 0.0f);
  // Inside: the sample tetrahedra whose centroid lies in the ball of radius
  // 0.6, except one near the centre: a bubble of opposite sign.
  Tetrahedron* bubble = nullptr;
  double nearest = INFINITY;
  std::vector<Tetrahedron*> nodes;
  for (Tetrahedron* t = mesh->firstTetrahedron(0); t != mesh->levelEnd(0); t = t->next) {
    if (!hasOnlySampleCorners(t)) continue;
    nodes.push_back(t);
    double c[3] = {0, 0, 0};
    for (const TetVertex* v : t->vertex) {
      c[0] += v->x / 4.0;
      c[1] += v->y / 4.0;
      c[2] += v->z / 4.0;
    }
    const double r = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    evidence[labelling.number(t)] = r < 0.6 ? 1.0f : -1.0f;
    if (r < nearest) {
      nearest = r;
      bubble = t;
    }
  }
  ASSERT_NE(bubble, nullptr);
  evidence[labelling.number(bubble)] = -1.0f;

  MinCutWeights free;
  free.areaWeight = 0.0f;
  regulariseByMinCut(labelling, evidence, free);
  for (Tetrahedron* t : nodes) ASSERT_EQ(labelling.isInside(t), evidence[labelling.number(t)] > 0);
  EXPECT_FALSE(labelling.isInside(bubble));

  MinCutWeights heavy;
  heavy.areaWeight = 2.0f;
  const MinCutReport report = regulariseByMinCut(labelling, evidence, heavy);
  EXPECT_TRUE(labelling.isInside(bubble));
  EXPECT_GT(report.inside, 0);
  const ManifoldLabellingReport manifold = labelling.makeManifold();
  EXPECT_TRUE(manifold.manifold());
}

}  // namespace
}  // namespace zormesh
