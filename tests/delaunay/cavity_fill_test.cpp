// The cavity filling by a table of the boundary's edges makes the same
// tetrahedra, in the same order, joined the same way and from the same
// records, as the filling by turns around the edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "delaunay/insertion.h"
#include "support/tet_mesh_checker.h"

namespace zormesh {
namespace {

const float kLo[3] = {-1, -1, -1};
const float kHi[3] = {1, 1, 1};

/// A record of a mesh named independently of where the mesh lies in
/// memory: the ordinal of its block among the blocks the tetrahedron cursor
/// entered, and its place in the block (-1, -1 for null; -2, -2 for a
/// record outside those blocks).
std::array<int64_t, 2> nameOf(const TetMesh& mesh, const Tetrahedron* t) {
  if (t == nullptr) return {-1, -1};
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(t);
  const std::uintptr_t base = address & ~(static_cast<std::uintptr_t>(kTetBlockAlignment) - 1);
  for (std::size_t b = 0; b < mesh.store.tetBlocks.size(); ++b) {
    if (reinterpret_cast<std::uintptr_t>(mesh.store.tetBlocks[b]) == base) {
      const Tetrahedron* first = reinterpret_cast<const Tetrahedron*>(mesh.store.tetBlocks[b] + 1);
      return {static_cast<int64_t>(b), t - first};
    }
  }
  return {-2, -2};
}

/// The whole topology of every level and the free list, as record names,
/// corner positions and list positions: equal for two meshes that made the
/// same records in the same order and joined them the same way.
std::vector<double> canonicalDump(const TetMesh& mesh) {
  std::vector<double> out;
  auto name = [&](const Tetrahedron* t) {
    const std::array<int64_t, 2> n = nameOf(mesh, t);
    out.push_back(static_cast<double>(n[0]));
    out.push_back(static_cast<double>(n[1]));
  };
  for (int level = 0; level <= mesh.topLevel; ++level) {
    out.push_back(-100 - level);
    for (const Tetrahedron* t = mesh.firstTetrahedron(level); t != mesh.levelEnd(level); t = t->next) {
      name(t);
      for (const TetVertex* v : t->vertex) {
        out.insert(out.end(), {v->x, v->y, v->z});
        name(v->levelTets[level]);
      }
      for (const Tetrahedron* n : t->neighbour) name(n);
    }
  }
  out.push_back(-1000);
  std::size_t guard = 0;
  for (const Tetrahedron* t = mesh.store.freeTets; t != nullptr && guard < 10000000; t = t->next, ++guard) name(t);
  out.push_back(static_cast<double>(mesh.store.tetsFromBlocks));
  out.push_back(static_cast<double>(mesh.store.tetsLeft));
  return out;
}

struct Input {
  const char* name;
  std::vector<std::array<float, 3>> (*make)();
};

std::vector<std::array<float, 3>> uniform() {
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<std::array<float, 3>> p(4000);
  for (auto& q : p) q = {u(rng), u(rng), u(rng)};
  return p;
}

std::vector<std::array<float, 3>> shuffledGrid() {
  std::vector<std::array<float, 3>> p;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j)
      for (int k = 0; k < 12; ++k) p.push_back({-0.9f + 0.15f * i, -0.9f + 0.15f * j, -0.9f + 0.15f * k});
  std::shuffle(p.begin(), p.end(), std::mt19937(5));
  return p;
}

std::vector<std::array<float, 3>> sphereWithDuplicates() {
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::array<float, 3>> p;
  for (int i = 0; i < 3000; ++i) {
    double x = g(rng), y = g(rng), z = g(rng);
    const double r = std::sqrt(x * x + y * y + z * z);
    p.push_back({static_cast<float>(0.8 * x / r), static_cast<float>(0.8 * y / r), static_cast<float>(0.8 * z / r)});
    if (i % 7 == 0) p.push_back(p.back());
  }
  return p;
}

std::vector<std::array<float, 3>> fewPoints() {
  return {{0.1f, 0.2f, 0.3f}, {-0.5f, 0.4f, 0.1f}, {0.3f, -0.6f, -0.2f}, {0.7f, 0.7f, -0.7f}, {-0.2f, -0.1f, 0.6f}};
}

class CavityFilling : public ::testing::TestWithParam<Input> {};

TEST_P(CavityFilling, TableAndTurnsMakeTheSameMeshRecordForRecord) {
  const std::vector<std::array<float, 3>> points = GetParam().make();
  for (ConflictSearch search : {ConflictSearch::Legacy, ConflictSearch::Queued}) {
    TetMesh tabled(kLo, kHi);
    TetMesh turned(kLo, kHi);
    std::vector<TetVertex*> inserted;
    for (const auto& p : points) {
      int a = 0, b = 0;
      TetVertex* v = insertPoint(tabled, p[0], p[1], p[2], &a, search, CavityFill::InOrder);
      TetVertex* w = insertPoint(turned, p[0], p[1], p[2], &b, search, CavityFill::InOrderByTurning);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(a, b);
      if (a == 2) inserted.push_back(v);
    }
    EXPECT_GT(tabled.topLevel, 0) << "the input reaches a second level";
    EXPECT_EQ(canonicalDump(tabled), canonicalDump(turned)) << GetParam().name;
    EXPECT_TRUE(zormesh_test::checkTetMesh(tabled, inserted)) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, CavityFilling,
                         ::testing::Values(Input{"uniform", uniform}, Input{"shuffled_grid", shuffledGrid},
                                           Input{"sphere_with_duplicates", sphereWithDuplicates},
                                           Input{"few", fewPoints}),
                         [](const ::testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zormesh
