// The cycle test of links, in place and with edges toggled, against a plain
// graph oracle (degrees and a breadth-first search over an edge set) on a
// table of awkward links and on thousands of random ones: single cycles,
// two cycles, cycles with chords or tails, paths, a lone edge, and links of
// more vertices than the test's table holds.

#include "surface/link_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "delaunay/tet_mesh.h"

namespace zormesh {
namespace {

using Edge = std::pair<int, int>;

/// The edge set as the oracle sees it: unordered pairs.
std::set<Edge> edgeSet(const std::vector<Edge>& edges) {
  std::set<Edge> set;
  for (auto [a, b] : edges) set.insert({std::min(a, b), std::max(a, b)});
  return set;
}

/// One simple cycle (or no edge): every vertex has two edges and all edges
/// are reached from the first one.
bool oracleIsCycle(const std::set<Edge>& edges) {
  if (edges.empty()) return true;
  std::map<int, std::vector<int>> next;
  for (auto [a, b] : edges) {
    next[a].push_back(b);
    next[b].push_back(a);
  }
  for (const auto& [v, n] : next) {
    if (n.size() != 2) return false;
  }
  std::set<int> seen{next.begin()->first};
  std::vector<int> stack{next.begin()->first};
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (int w : next[v]) {
      if (seen.insert(w).second) stack.push_back(w);
    }
  }
  return seen.size() == next.size();
}

/// The connected components of the edges' graph.
uint32_t oracleCycles(const std::set<Edge>& edges) {
  std::map<int, int> parent;
  auto root = [&](int v) {
    while (parent[v] != v) v = parent[v];
    return v;
  };
  for (auto [a, b] : edges) {
    parent.emplace(a, a);
    parent.emplace(b, b);
    parent[root(a)] = root(b);
  }
  uint32_t count = 0;
  for (auto [v, p] : parent) count += v == p ? 1 : 0;
  return count;
}

/// The vertices of degree other than two.
std::set<int> oracleDefects(const std::set<Edge>& edges) {
  std::map<int, int> degree;
  for (auto [a, b] : edges) {
    ++degree[a];
    ++degree[b];
  }
  std::set<int> out;
  for (auto [v, d] : degree) {
    if (d != 2) out.insert(v);
  }
  return out;
}

class LinkCycle : public ::testing::Test {
 protected:
  /// Records to point at: the test compares addresses only.
  std::vector<TetVertex> records = std::vector<TetVertex>(200);
  LinkCycleTest test;

  std::vector<LinkEdge> links(const std::vector<Edge>& edges) {
    std::vector<LinkEdge> out;
    for (auto [a, b] : edges) out.emplace_back(&records[a], &records[b]);
    return out;
  }

  /// Checks both entries against the oracle: the plain test with and
  /// without defects on `edges`, the toggled one on `edges` with `toggles`.
  void check(const std::vector<Edge>& edges, const std::vector<Edge>& toggles, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<LinkEdge> link = links(edges);
    const std::set<Edge> set = edgeSet(edges);
    const bool cycle = oracleIsCycle(set);
    ASSERT_EQ(test.isSimpleCycle(link.data(), link.size()), cycle);
    LinkDefects defects{};
    ASSERT_EQ(test.isSimpleCycle(link.data(), link.size(), &defects), cycle);
    const std::set<int> expected = oracleDefects(set);
    if (expected.size() > 3) {
      ASSERT_EQ(defects.count, LinkDefects::kMany);
    } else {
      ASSERT_EQ(defects.count, expected.size());
      std::set<int> found;
      for (int k = 0; k < defects.count; ++k) found.insert(static_cast<int>(defects.vertex[k] - records.data()));
      ASSERT_EQ(found, expected);
    }
    std::set<Edge> toggled = set;
    for (const Edge& e : edgeSet(toggles)) {
      if (toggled.erase(e) == 0) toggled.insert(e);
    }
    const std::vector<LinkEdge> flips = links(toggles);
    const bool toggledCycle = oracleIsCycle(toggled);
    ASSERT_EQ(test.isSimpleCycleToggled(link.data(), link.size(), flips.data(), static_cast<int>(flips.size())),
              toggledCycle);
    if (expected.empty() && !cycle) {
      // Several cycles: the count and the shortcut for a triangle's edges.
      ASSERT_EQ(defects.cycles, oracleCycles(set));
      ASSERT_EQ(LinkCycleTest::becomesOneCycle(link.data(), link.size(), defects.cycles, flips.data(),
                                               static_cast<int>(flips.size())),
                toggledCycle);
      ++severalCycles;
      toggledSeveral += toggledCycle ? 1 : 0;
    }
  }
  int severalCycles = 0, toggledSeveral = 0;
};

std::vector<Edge> cycle(int first, int length) {
  std::vector<Edge> out;
  for (int k = 0; k < length; ++k) out.push_back({first + k, first + (k + 1) % length});
  return out;
}

std::vector<Edge> join(std::vector<Edge> a, const std::vector<Edge>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(LinkCycle, AwkwardLinksAgreeWithTheOracle) {
  const std::vector<Edge> hexagon = cycle(0, 6);
  struct Case {
    std::string name;
    std::vector<Edge> edges, toggles;
  };
  const std::vector<Case> cases = {
      {"no edge, nothing toggled", {}, {}},
      {"no edge, a triangle comes", {}, {{0, 1}, {1, 2}, {2, 0}}},
      {"no edge, a lone edge comes", {}, {{0, 1}}},
      {"a triangle goes", cycle(0, 3), {{1, 0}, {2, 1}, {0, 2}}},
      {"hexagon, nothing toggled", hexagon, {}},
      {"hexagon, two edges of the triangle on it", hexagon, {{0, 1}, {1, 2}, {2, 0}}},
      {"hexagon, one edge on it, far corner off it", hexagon, {{0, 1}, {1, 9}, {9, 0}}},
      {"hexagon, one edge on it, far corner on it", hexagon, {{0, 1}, {1, 3}, {3, 0}}},
      {"hexagon, a triangle beside it", hexagon, {{7, 8}, {8, 9}, {9, 7}}},
      {"hexagon, a triangle at one vertex", hexagon, {{0, 8}, {8, 9}, {9, 0}}},
      {"hexagon, one edge goes", hexagon, {{3, 4}}},
      {"hexagon, a chord comes", hexagon, {{0, 3}}},
      {"hexagon reversed edges", {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {0, 5}}, {{2, 1}, {3, 2}, {1, 3}}},
      {"two triangles (a pinch)", join(cycle(0, 3), cycle(3, 3)), {{0, 1}, {1, 3}, {3, 0}}},
      {"two cycles joined by a toggled triangle", join(cycle(0, 4), cycle(4, 4)), {{0, 1}, {1, 4}, {4, 0}}},
      {"a path", {{0, 1}, {1, 2}, {2, 3}}, {{0, 3}}},
      {"a path closed by two edges", {{0, 1}, {1, 2}}, {{2, 3}, {3, 0}}},
      {"a vertex of degree four", join(cycle(0, 3), {{0, 3}, {3, 4}, {4, 0}}), {{0, 3}, {3, 4}, {4, 0}}},
      {"a lone edge", {{0, 1}}, {{0, 1}}},
      {"a cycle with a tail", join(hexagon, {{0, 7}}), {{0, 7}}},
      {"a cycle of 150 vertices", cycle(0, 150), {{0, 1}, {1, 160}, {160, 0}}},
      {"150 vertices, a chord far in", cycle(0, 150), {{100, 120}}},
      {"two cycles of 70 vertices", join(cycle(0, 70), cycle(70, 70)), {{0, 1}, {1, 70}, {70, 0}}},
      {"a pinch whose triangle goes", join(cycle(0, 3), cycle(3, 5)), {{0, 1}, {1, 2}, {2, 0}}},
      {"a pinch, two edges of its triangle", join(cycle(0, 3), cycle(3, 5)), {{0, 1}, {1, 2}}},
      {"three cycles, a triangle goes", join(join(cycle(0, 3), cycle(3, 4)), cycle(7, 4)), {{0, 1}, {1, 2}, {2, 0}}},
      {"two cycles, a triangle across them", join(cycle(0, 4), cycle(4, 4)), {{0, 1}, {1, 5}, {5, 0}}},
      {"two cycles, a triangle off them", join(cycle(0, 4), cycle(4, 4)), {{9, 10}, {10, 11}, {11, 9}}},
      {"two cycles, a triangle on one", join(cycle(0, 4), cycle(4, 4)), {{0, 1}, {1, 2}, {2, 0}}},
  };
  for (const Case& c : cases) check(c.edges, c.toggles, c.name);
  EXPECT_EQ(severalCycles, 9);
}

TEST_F(LinkCycle, RandomLinksAgreeWithTheOracle) {
  std::mt19937 rng(7);
  int cycles = 0, toggledCycles = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int vertices = 3 + static_cast<int>(rng() % (trial % 10 == 0 ? 120 : 12));
    std::vector<int> order(vertices);
    for (int k = 0; k < vertices; ++k) order[k] = static_cast<int>(rng() % 190);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    std::shuffle(order.begin(), order.end(), rng);
    const int n = static_cast<int>(order.size());
    if (n < 3) continue;
    // A cycle through the first `length` vertices, then edits: edges taken
    // out, edges added between random vertices.
    const int length = trial % 6 == 0 ? 3 : 3 + static_cast<int>(rng() % (n - 2));
    std::set<Edge> edges;
    for (int k = 0; k < length; ++k) {
      const int a = order[k], b = order[(k + 1) % length];
      edges.insert({std::min(a, b), std::max(a, b)});
    }
    // Every third link gets more disjoint cycles on the vertices left,
    // often a triangle (the pinches the repair meets).
    int used = length;
    while (trial % 3 == 0 && n - used >= 3) {
      const int more = rng() % 2 == 0 ? 3 : 3 + static_cast<int>(rng() % (n - used - 2));
      for (int k = 0; k < more; ++k) {
        const int a = order[used + k], b = order[used + (k + 1) % more];
        edges.insert({std::min(a, b), std::max(a, b)});
      }
      used += more;
      if (rng() % 2 == 0) break;
    }
    const int edits = trial % 3 == 0 ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const int a = order[rng() % n], b = order[rng() % n];
      if (a == b) continue;
      const Edge key{std::min(a, b), std::max(a, b)};
      if (edges.erase(key) == 0) edges.insert(key);
    }
    std::vector<Edge> list(edges.begin(), edges.end());
    std::shuffle(list.begin(), list.end(), rng);
    for (Edge& e : list) {
      if (rng() % 2 != 0) std::swap(e.first, e.second);
    }
    // Toggles: one to three edges of a triangle, its corners mostly on the
    // link, often two of them neighbours on the cycle, so that edges of the
    // link go.
    int corner[3];
    bool whole = false;  // all three edges of the first cycle, a triangle
    for (int& c : corner) c = rng() % 4 == 0 ? static_cast<int>(190 + rng() % 10) : order[rng() % n];
    if (rng() % 2 == 0) {
      const int k = static_cast<int>(rng() % length);
      corner[0] = order[k];
      corner[1] = order[(k + 1) % length];
    } else if (length == 3 && rng() % 2 == 0) {
      corner[0] = order[0];
      corner[1] = order[1];
      corner[2] = order[2];
      whole = true;
    }
    if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2]) continue;
    std::vector<Edge> toggles = {{corner[0], corner[1]}, {corner[1], corner[2]}, {corner[2], corner[0]}};
    if (!whole) toggles.resize(1 + rng() % 3);
    check(list, toggles, "trial " + std::to_string(trial));
    if (HasFatalFailure()) return;
    cycles += oracleIsCycle(edges) ? 1 : 0;
    std::set<Edge> toggled = edges;
    for (const Edge& e : edgeSet(toggles)) {
      if (toggled.erase(e) == 0) toggled.insert(e);
    }
    toggledCycles += oracleIsCycle(toggled) ? 1 : 0;
  }
  // Both answers came up often: the table is not one-sided.
  EXPECT_GT(cycles, 500);
  EXPECT_GT(toggledCycles, 150);
  EXPECT_GT(severalCycles, 300);
  EXPECT_GT(toggledSeveral, 40);
}

}  // namespace
}  // namespace zormesh
