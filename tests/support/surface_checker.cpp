#include "support/surface_checker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zormesh_test {

using zormesh::SurfaceTriangle;
using zormesh::SurfaceTriangulation;
using zormesh::TetVertex;

namespace {

constexpr std::size_t kSampleLimit = 5;
constexpr std::size_t kComponentsDescribed = 8;

using Position = std::array<double, 3>;

/// Union-find with path halving; the smaller index becomes the root, so the
/// result does not depend on the order of the unions.
class DisjointSets {
 public:
  explicit DisjointSets(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  int find(int i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  void unite(int a, int b) {
    a = find(a);
    b = find(b);
    if (a < b) parent_[b] = a;
    if (b < a) parent_[a] = b;
  }

 private:
  std::vector<int> parent_;
};

/// The side of triangle t from its corner k to corner k + 1, keyed by its
/// ends in increasing order.
struct HalfEdge {
  int lo, hi;
  int triangle;
  int corner;
  bool forward;  ///< corner k is `lo`
};

Position sub(const Position& a, const Position& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Position cross(const Position& a, const Position& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Position& a, const Position& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void addSample(std::vector<int>& samples, int t) {
  if (samples.size() < kSampleLimit) samples.push_back(t);
}

/// The census proper. Corners outside [0, positions.size()) are invalid;
/// labels[v] names vertex v in samples.
SurfaceReport analyse(const std::vector<std::array<int, 3>>& tri, const std::vector<Position>& pos,
                      const std::vector<int>& labels) {
  SurfaceReport r;
  const int n = static_cast<int>(tri.size());
  const int vertexCount = static_cast<int>(pos.size());
  r.triangles = n;

  // 0 invalid, 1 degenerate, 2 usable.
  std::vector<char> status(n, 2);
  std::vector<char> used(vertexCount, 0);
  std::vector<double> volume(n, 0.0), area(n, 0.0);
  for (int t = 0; t < n; ++t) {
    const auto& c = tri[t];
    if (std::any_of(c.begin(), c.end(), [&](int v) { return v < 0 || v >= vertexCount; })) {
      status[t] = 0;
      ++r.invalidTriangles;
      addSample(r.invalidTriangleSamples, t);
      continue;
    }
    for (int v : c) used[v] = 1;
    const Position &a = pos[c[0]], &b = pos[c[1]], &d = pos[c[2]];
    volume[t] = dot(a, cross(b, d)) / 6.0;
    area[t] = 0.5 * std::sqrt(dot(cross(sub(b, a), sub(d, a)), cross(sub(b, a), sub(d, a))));
    r.signedVolume += volume[t];
    r.area += area[t];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
      status[t] = 1;
      ++r.degenerateTriangles;
      addSample(r.degenerateTriangleSamples, t);
    }
  }
  r.vertices = static_cast<int>(std::count(used.begin(), used.end(), 1));

  // Repeated corner sets.
  {
    std::vector<std::pair<std::array<int, 3>, int>> keys;
    for (int t = 0; t < n; ++t) {
      if (status[t] != 2) continue;
      std::array<int, 3> k = tri[t];
      std::sort(k.begin(), k.end());
      keys.emplace_back(k, t);
    }
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (keys[i].first == keys[i - 1].first) {
        ++r.duplicateTriangles;
        addSample(r.duplicateTriangleSamples, keys[i].second);
      }
    }
  }

  std::vector<HalfEdge> half;
  half.reserve(3 * static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    if (status[t] != 2) continue;
    for (int k = 0; k < 3; ++k) {
      const int a = tri[t][k], b = tri[t][(k + 1) % 3];
      half.push_back({std::min(a, b), std::max(a, b), t, k, a < b});
    }
  }
  std::sort(half.begin(), half.end(), [](const HalfEdge& x, const HalfEdge& y) {
    return std::tie(x.lo, x.hi, x.triangle, x.corner) < std::tie(y.lo, y.hi, y.triangle, y.corner);
  });

  // Triangles joined through edges (components), and the triangles around
  // each vertex joined through edges at that vertex (fans): node 3t + k is
  // triangle t seen from its corner k.
  DisjointSets joined(n);
  DisjointSets fans(3 * static_cast<std::size_t>(n));
  struct Edge {
    std::size_t begin, end;  // its half-edges
  };
  std::vector<Edge> edges;
  // Across each two-triangle edge: the other triangle, and whether both
  // traverse it the same way.
  std::vector<std::vector<std::pair<int, bool>>> across(n);
  auto nodeOf = [](const HalfEdge& h, bool lowEnd) {
    const bool atCorner = (h.forward == lowEnd);
    return 3 * h.triangle + (atCorner ? h.corner : (h.corner + 1) % 3);
  };
  for (std::size_t i = 0; i < half.size();) {
    std::size_t j = i + 1;
    while (j < half.size() && half[j].lo == half[i].lo && half[j].hi == half[i].hi) ++j;
    edges.push_back({i, j});
    for (std::size_t k = i + 1; k < j; ++k) {
      joined.unite(half[i].triangle, half[k].triangle);
      fans.unite(nodeOf(half[i], true), nodeOf(half[k], true));
      fans.unite(nodeOf(half[i], false), nodeOf(half[k], false));
    }
    if (j - i == 2) {
      const bool same = half[i].forward == half[i + 1].forward;
      across[half[i].triangle].emplace_back(half[i + 1].triangle, same);
      across[half[i + 1].triangle].emplace_back(half[i].triangle, same);
    }
    i = j;
  }

  // Components, numbered in the order of their first triangle.
  std::vector<int> componentOf(n, -1);
  {
    std::unordered_map<int, int> number;
    for (int t = 0; t < n; ++t) {
      if (status[t] != 2) continue;
      const int root = joined.find(t);
      auto it = number.find(root);
      if (it == number.end()) {
        it = number.emplace(root, static_cast<int>(r.components.size())).first;
        r.components.emplace_back();
        r.components.back().orientable = true;
      }
      componentOf[t] = it->second;
      SurfaceComponent& c = r.components[it->second];
      ++c.triangles;
      c.signedVolume += volume[t];
      c.area += area[t];
    }
  }

  // Orientability: give each triangle a sign so that every two-triangle
  // edge is traversed once each way; a contradiction means none exists.
  {
    std::vector<int> sign(n, 0);
    std::vector<int> queue;
    for (int seed = 0; seed < n; ++seed) {
      if (status[seed] != 2 || sign[seed] != 0) continue;
      sign[seed] = 1;
      queue.assign(1, seed);
      while (!queue.empty()) {
        const int t = queue.back();
        queue.pop_back();
        for (const auto& [u, same] : across[t]) {
          const int wanted = same ? -sign[t] : sign[t];
          if (sign[u] == 0) {
            sign[u] = wanted;
            queue.push_back(u);
          } else if (sign[u] != wanted) {
            r.components[componentOf[t]].orientable = false;
          }
        }
      }
    }
  }

  auto edgeSample = [&](const HalfEdge& h, int carriers) {
    SurfaceEdgeSample s;
    const int a = h.forward ? h.lo : h.hi, b = h.forward ? h.hi : h.lo;
    s.from = labels[a];
    s.to = labels[b];
    s.triangles = carriers;
    s.fromPosition = pos[a];
    s.toPosition = pos[b];
    return s;
  };
  for (const Edge& e : edges) {
    const int carriers = static_cast<int>(e.end - e.begin);
    const HalfEdge& h = half[e.begin];
    SurfaceComponent& c = r.components[componentOf[h.triangle]];
    ++c.edges;
    if (carriers == 1) {
      ++r.borderEdges;
      ++c.borderEdges;
      if (r.borderEdgeSamples.size() < kSampleLimit) r.borderEdgeSamples.push_back(edgeSample(h, 1));
    } else if (carriers == 2) {
      ++r.manifoldEdges;
      if (h.forward == half[e.begin + 1].forward) {
        ++r.misorientedEdges;
        ++c.misorientedEdges;
        if (r.misorientedEdgeSamples.size() < kSampleLimit) r.misorientedEdgeSamples.push_back(edgeSample(h, 2));
      }
    } else {
      ++r.nonManifoldEdges;
      ++c.nonManifoldEdges;
      if (r.nonManifoldEdgeSamples.size() < kSampleLimit) {
        HalfEdge lowToHigh = h;
        lowToHigh.forward = true;
        r.nonManifoldEdgeSamples.push_back(edgeSample(lowToHigh, carriers));
      }
    }
  }

  // Vertices per component, and fans per vertex, overall and per component.
  {
    std::vector<std::pair<int, int>> componentVertex;  // (component, vertex) per corner
    std::vector<std::pair<int, int>> componentFan;     // (component, vertex) per fan
    std::vector<int> fanCount(vertexCount, 0);
    for (int t = 0; t < n; ++t) {
      if (status[t] != 2) continue;
      for (int k = 0; k < 3; ++k) {
        const int v = tri[t][k];
        componentVertex.emplace_back(componentOf[t], v);
        if (fans.find(3 * t + k) == 3 * t + k) {
          ++fanCount[v];
          componentFan.emplace_back(componentOf[t], v);
        }
      }
    }
    std::sort(componentVertex.begin(), componentVertex.end());
    componentVertex.erase(std::unique(componentVertex.begin(), componentVertex.end()), componentVertex.end());
    for (const auto& cv : componentVertex) ++r.components[cv.first].vertices;
    std::sort(componentFan.begin(), componentFan.end());
    for (std::size_t i = 0; i < componentFan.size();) {
      std::size_t j = i + 1;
      while (j < componentFan.size() && componentFan[j] == componentFan[i]) ++j;
      if (j - i > 1) ++r.components[componentFan[i].first].nonManifoldVertices;
      i = j;
    }
    for (int v = 0; v < vertexCount; ++v) {
      if (fanCount[v] <= 1) continue;
      ++r.nonManifoldVertices;
      if (r.nonManifoldVertexSamples.size() < kSampleLimit) {
        r.nonManifoldVertexSamples.push_back({labels[v], fanCount[v], pos[v]});
      }
    }
  }

  for (SurfaceComponent& c : r.components) {
    c.euler = c.vertices - c.edges + c.triangles;
    c.closed = c.borderEdges == 0;
    const bool surface = c.closed && c.orientable && c.nonManifoldEdges == 0 && c.nonManifoldVertices == 0;
    c.genus = (surface && c.euler <= 2 && c.euler % 2 == 0) ? (2 - c.euler) / 2 : -1;
  }
  return r;
}

void printPosition(std::ostream& out, const Position& p) {
  out << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
}

void printEdges(std::ostream& out, const char* what, const std::vector<SurfaceEdgeSample>& samples) {
  if (samples.empty()) return;
  out << " " << what << ":";
  for (const SurfaceEdgeSample& s : samples) {
    out << " " << s.from;
    printPosition(out, s.fromPosition);
    out << "->" << s.to;
    printPosition(out, s.toPosition);
    out << " x" << s.triangles;
  }
  out << ";";
}

void printTriangles(std::ostream& out, const char* what, const std::vector<int>& samples) {
  if (samples.empty()) return;
  out << " " << what << ":";
  for (int t : samples) out << " #" << t;
  out << ";";
}

}  // namespace

bool SurfaceReport::closed() const {
  return triangles > 0 && borderEdges == 0 && nonManifoldEdges == 0;
}

std::string SurfaceReport::describe() const {
  std::ostringstream out;
  out.precision(10);
  out << triangles << " triangles on " << vertices << " vertices; edges: " << borderEdges << " border, "
      << manifoldEdges << " with two triangles (" << misorientedEdges << " misoriented), " << nonManifoldEdges
      << " non-manifold; " << degenerateTriangles << " degenerate, " << duplicateTriangles << " duplicate, "
      << invalidTriangles << " invalid triangles; " << nonManifoldVertices << " non-manifold vertices; "
      << "signed volume " << signedVolume << ", area " << area << "; " << components.size() << " components:";
  for (std::size_t i = 0; i < components.size() && i < kComponentsDescribed; ++i) {
    const SurfaceComponent& c = components[i];
    out << " [" << i << ": V " << c.vertices << " E " << c.edges << " F " << c.triangles << " chi " << c.euler
        << (c.closed ? " closed" : " open") << (c.orientable ? " orientable" : " non-orientable");
    if (c.misorientedEdges != 0) out << " misoriented " << c.misorientedEdges;
    if (c.nonManifoldEdges != 0) out << " non-manifold edges " << c.nonManifoldEdges;
    if (c.nonManifoldVertices != 0) out << " non-manifold vertices " << c.nonManifoldVertices;
    out << " genus " << c.genus << " volume " << c.signedVolume << " area " << c.area << "]";
  }
  if (components.size() > kComponentsDescribed) out << " ...";
  out << ".";
  printEdges(out, "border edges", borderEdgeSamples);
  printEdges(out, "non-manifold edges", nonManifoldEdgeSamples);
  printEdges(out, "misoriented edges", misorientedEdgeSamples);
  if (!nonManifoldVertexSamples.empty()) {
    out << " non-manifold vertices:";
    for (const SurfaceVertexSample& s : nonManifoldVertexSamples) {
      out << " " << s.label;
      printPosition(out, s.position);
      out << " in " << s.fans << " fans";
    }
    out << ";";
  }
  printTriangles(out, "degenerate triangles", degenerateTriangleSamples);
  printTriangles(out, "duplicate triangles", duplicateTriangleSamples);
  printTriangles(out, "invalid triangles", invalidTriangleSamples);
  if (!listError.empty()) out << " list: " << listError << ".";
  return out.str();
}

SurfaceReport analyseSurface(const std::vector<std::array<int, 3>>& triangles,
                             const std::vector<std::array<double, 3>>& positions) {
  std::vector<int> labels(positions.size());
  std::iota(labels.begin(), labels.end(), 0);
  return analyse(triangles, positions, labels);
}

SurfaceReport analyseSurface(const SurfaceTriangulation& triangulation) {
  std::vector<std::array<int, 3>> triangles;
  std::vector<Position> positions;
  std::vector<int> labels;
  std::unordered_map<const TetVertex*, int> number;
  std::unordered_set<const SurfaceTriangle*> seen;
  std::string listError;

  const SurfaceTriangle* head = triangulation.head;
  const SurfaceTriangle* tail = triangulation.tail;
  if (head == nullptr || tail == nullptr) {
    listError = "missing sentinel";
  } else {
    const SurfaceTriangle* prev = head;
    for (const SurfaceTriangle* t = head->next;; prev = t, t = t->next) {
      if (t == nullptr) {
        listError = "null next link after triangle #" + std::to_string(triangles.size());
        break;
      }
      if (t != tail && (t == head || !seen.insert(t).second)) {
        listError = "the list loops back after triangle #" + std::to_string(triangles.size());
        break;
      }
      if (t->prev != prev) {
        listError = "prev link wrong at triangle #" + std::to_string(triangles.size());
        break;
      }
      if (t == tail) break;
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) {
        const TetVertex* v = t->corner[k];
        if (v == nullptr) {
          c[k] = -1;
          continue;
        }
        auto it = number.find(v);
        if (it == number.end()) {
          it = number.emplace(v, static_cast<int>(positions.size())).first;
          positions.push_back({double(v->x), double(v->y), double(v->z)});
          labels.push_back(v->index);
        }
        c[k] = it->second;
      }
      triangles.push_back(c);
    }
  }
  SurfaceReport r = analyse(triangles, positions, labels);
  r.listError = listError;
  return r;
}

::testing::AssertionResult isClosedOrientedSurface(const SurfaceReport& report, int expectedComponents,
                                                   int expectedGenusEach) {
  std::ostringstream why;
  if (report.triangles == 0) why << " no triangle;";
  if (!report.listError.empty()) why << " broken list;";
  if (report.invalidTriangles != 0) why << " invalid triangles;";
  if (report.degenerateTriangles != 0) why << " degenerate triangles;";
  if (report.duplicateTriangles != 0) why << " duplicate triangles;";
  if (report.borderEdges != 0) why << " border edges;";
  if (report.nonManifoldEdges != 0) why << " non-manifold edges;";
  if (report.nonManifoldVertices != 0) why << " non-manifold vertices;";
  if (report.misorientedEdges != 0) why << " misoriented edges;";
  if (static_cast<int>(report.components.size()) != expectedComponents) {
    why << " " << report.components.size() << " components instead of " << expectedComponents << ";";
  }
  for (std::size_t i = 0; i < report.components.size(); ++i) {
    const SurfaceComponent& c = report.components[i];
    if (c.genus != expectedGenusEach) {
      why << " component " << i << " of genus " << c.genus << " instead of " << expectedGenusEach << ";";
    }
    if (!(c.signedVolume > 0)) why << " component " << i << " has signed volume " << c.signedVolume << ";";
  }
  const std::string reasons = why.str();
  if (reasons.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a closed oriented surface:" << reasons << " " << report.describe();
}

}  // namespace zormesh_test
