#include "surface/surface_census.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "platform/disjoint_sets.h"

namespace zormesh {

namespace {

using Vec = std::array<double, 3>;

/// The side of triangle t from its corner k to corner k + 1, keyed by its
/// ends in increasing order.
struct HalfEdge {
  int32_t lo, hi;
  int32_t triangle;
  int32_t corner;
  bool forward;  ///< corner k is `lo`
};

/// What lies across one side of a triangle when the edge has exactly two
/// triangles: the other one, and whether both traverse the edge the same
/// way. kNoNeighbour across border and non-manifold edges.
struct Across {
  int32_t triangle;
  bool same;
};
constexpr int32_t kNoNeighbour = -1;

enum TriangleStatus : char { kInvalid, kDegenerate, kUsable };

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

template <class T>
void addSample(std::vector<T>& samples, const T& s) {
  if (samples.size() < SurfaceCensus::kSampleLimit) samples.push_back(s);
}

}  // namespace

SurfaceCensus takeSurfaceCensus(const double* xyz, std::size_t positionCount, const int32_t* corners,
                                std::size_t triangleCount) {
  // Triangles are numbered as int32 and every corner of every triangle is a
  // node of the fan sets below.
  if (triangleCount > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 3)) {
    throw std::length_error("takeSurfaceCensus: too many triangles");
  }
  SurfaceCensus r;
  const int32_t n = static_cast<int32_t>(triangleCount);
  const int64_t vertexCount = static_cast<int64_t>(positionCount);
  r.positions = vertexCount;
  r.triangles = n;
  auto corner = [&](int32_t t, int k) { return corners[3 * static_cast<std::size_t>(t) + k]; };
  auto position = [&](int32_t v) {
    const double* p = xyz + 3 * static_cast<std::size_t>(v);
    return Vec{p[0], p[1], p[2]};
  };

  std::vector<char> status(n, kUsable);
  std::vector<char> used(positionCount, 0);
  std::vector<double> volume(n, 0.0), area(n, 0.0);
  for (int32_t t = 0; t < n; ++t) {
    const int32_t c[3] = {corner(t, 0), corner(t, 1), corner(t, 2)};
    if (std::any_of(c, c + 3, [&](int32_t v) { return v < 0 || v >= vertexCount; })) {
      status[t] = kInvalid;
      ++r.invalidTriangles;
      addSample<int64_t>(r.invalidTriangleSamples, t);
      continue;
    }
    for (int32_t v : c) used[v] = 1;
    const Vec a = position(c[0]), b = position(c[1]), d = position(c[2]);
    volume[t] = dot(a, cross(b, d)) / 6.0;
    const Vec normal = cross(sub(b, a), sub(d, a));
    area[t] = 0.5 * std::sqrt(dot(normal, normal));
    r.signedVolume += volume[t];
    r.area += area[t];
    if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
      status[t] = kDegenerate;
      ++r.degenerateTriangles;
      addSample<int64_t>(r.degenerateTriangleSamples, t);
    }
  }
  bool anyUsed = false;
  for (std::size_t v = 0; v < positionCount; ++v) {
    if (!used[v]) continue;
    ++r.vertices;
    const Vec p = position(static_cast<int32_t>(v));
    for (int k = 0; k < 3; ++k) {
      r.boxMin[k] = anyUsed ? std::min(r.boxMin[k], p[k]) : p[k];
      r.boxMax[k] = anyUsed ? std::max(r.boxMax[k], p[k]) : p[k];
    }
    anyUsed = true;
  }

  // The corners of the usable triangles grouped by vertex, each group in
  // increasing order of corner number 3t + k (a counting sort, which is
  // stable). Every pass below that the sorts of pairs and triples would
  // otherwise do goes vertex by vertex over these groups: the groups hold
  // a dozen corners or so, so sorting within them is sorting small arrays,
  // and visiting the vertices in increasing order gives every list in the
  // order of a sort by lowest vertex first.
  std::vector<int32_t> groupStart(positionCount + 1, 0);
  for (int32_t t = 0; t < n; ++t) {
    if (status[t] != kUsable) continue;
    for (int k = 0; k < 3; ++k) ++groupStart[static_cast<std::size_t>(corner(t, k)) + 1];
  }
  for (std::size_t v = 0; v < positionCount; ++v) groupStart[v + 1] += groupStart[v];
  std::vector<int32_t> cornerOf(static_cast<std::size_t>(groupStart[positionCount]));
  {
    std::vector<int32_t> cursor(groupStart.begin(), groupStart.end() - 1);
    for (int32_t t = 0; t < n; ++t) {
      if (status[t] != kUsable) continue;
      for (int k = 0; k < 3; ++k) cornerOf[cursor[corner(t, k)]++] = 3 * t + k;
    }
  }
  auto forEachGroup = [&](auto visit) {
    for (std::size_t v = 0; v < positionCount; ++v) {
      if (groupStart[v] < groupStart[v + 1]) {
        visit(static_cast<int32_t>(v), cornerOf.data() + groupStart[v], cornerOf.data() + groupStart[v + 1]);
      }
    }
  };

  // Repeated corner sets: a triangle is met at its lowest corner, in the
  // group of which its other two corners and its number order the copies
  // (the order of a sort of the sorted corner triples).
  {
    struct Key {
      int32_t mid, high, triangle;
    };
    std::vector<Key> keys;
    forEachGroup([&](int32_t v, const int32_t* begin, const int32_t* end) {
      keys.clear();
      for (const int32_t* c = begin; c != end; ++c) {
        const int32_t t = *c / 3;
        int32_t sorted[3] = {corner(t, 0), corner(t, 1), corner(t, 2)};
        std::sort(sorted, sorted + 3);
        if (sorted[0] == v) keys.push_back({sorted[1], sorted[2], t});
      }
      std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return std::tie(x.mid, x.high, x.triangle) < std::tie(y.mid, y.high, y.triangle);
      });
      for (std::size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].mid == keys[i - 1].mid && keys[i].high == keys[i - 1].high) {
          ++r.duplicateTriangles;
          addSample<int64_t>(r.duplicateTriangleSamples, keys[i].triangle);
        }
      }
    });
  }

  // The half-edges in increasing (lo, hi, triangle, corner): those with
  // lo = v come from the corners at v, one for each side of the corner
  // whose other end is higher.
  std::vector<HalfEdge> half;
  half.reserve(3 * static_cast<std::size_t>(n));
  forEachGroup([&](int32_t v, const int32_t* begin, const int32_t* end) {
    const std::size_t first = half.size();
    for (const int32_t* c = begin; c != end; ++c) {
      const int32_t t = *c / 3, k = *c % 3;
      const int32_t next = corner(t, (k + 1) % 3), previous = corner(t, (k + 2) % 3);
      if (next > v) half.push_back({v, next, t, k, true});
      if (previous > v) half.push_back({v, previous, t, (k + 2) % 3, false});
    }
    std::sort(half.begin() + static_cast<std::ptrdiff_t>(first), half.end(), [](const HalfEdge& x, const HalfEdge& y) {
      return std::tie(x.hi, x.triangle, x.corner) < std::tie(y.hi, y.triangle, y.corner);
    });
  });

  // Triangles joined through edges (components), and the triangles around
  // each vertex joined through edges at that vertex (fans): node 3t + k is
  // triangle t seen from its corner k.
  DisjointSets<int32_t> joined(n);
  DisjointSets<int32_t> fans(3 * static_cast<std::size_t>(n));
  std::vector<Across> across(3 * static_cast<std::size_t>(n), Across{kNoNeighbour, false});
  auto nodeOf = [](const HalfEdge& h, bool lowEnd) {
    const bool atCorner = (h.forward == lowEnd);
    return 3 * h.triangle + (atCorner ? h.corner : (h.corner + 1) % 3);
  };
  // Each undirected edge is the run [begin, end) of its half-edges.
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  for (std::size_t i = 0; i < half.size();) {
    std::size_t j = i + 1;
    while (j < half.size() && half[j].lo == half[i].lo && half[j].hi == half[i].hi) ++j;
    edges.emplace_back(i, j);
    for (std::size_t k = i + 1; k < j; ++k) {
      joined.unite(half[i].triangle, half[k].triangle);
      fans.unite(nodeOf(half[i], true), nodeOf(half[k], true));
      fans.unite(nodeOf(half[i], false), nodeOf(half[k], false));
    }
    if (j - i == 2) {
      const HalfEdge &p = half[i], &q = half[i + 1];
      const bool same = p.forward == q.forward;
      across[3 * static_cast<std::size_t>(p.triangle) + p.corner] = {q.triangle, same};
      across[3 * static_cast<std::size_t>(q.triangle) + q.corner] = {p.triangle, same};
    }
    i = j;
  }

  // Components, numbered in the order of their first triangle.
  std::vector<int32_t> componentOf(n, -1);
  {
    std::vector<int32_t> number(n, -1);  // by root triangle
    for (int32_t t = 0; t < n; ++t) {
      if (status[t] != kUsable) continue;
      const int32_t root = joined.find(t);
      if (number[root] < 0) {
        number[root] = static_cast<int32_t>(r.components.size());
        r.components.emplace_back();
        r.components.back().orientable = true;
      }
      componentOf[t] = number[root];
      CensusComponent& c = r.components[number[root]];
      ++c.triangles;
      c.signedVolume += volume[t];
      c.area += area[t];
    }
  }

  // Orientability: give each triangle a sign so that every two-triangle
  // edge is traversed once each way; a contradiction means none exists.
  {
    std::vector<signed char> sign(n, 0);
    std::vector<int32_t> stack;
    for (int32_t seed = 0; seed < n; ++seed) {
      if (status[seed] != kUsable || sign[seed] != 0) continue;
      sign[seed] = 1;
      stack.assign(1, seed);
      while (!stack.empty()) {
        const int32_t t = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
          const Across a = across[3 * static_cast<std::size_t>(t) + k];
          if (a.triangle == kNoNeighbour) continue;
          const signed char wanted = a.same ? -sign[t] : sign[t];
          if (sign[a.triangle] == 0) {
            sign[a.triangle] = wanted;
            stack.push_back(a.triangle);
          } else if (sign[a.triangle] != wanted) {
            r.components[componentOf[t]].orientable = false;
          }
        }
      }
    }
  }

  auto edgeSample = [](const HalfEdge& h, int64_t carriers) {
    return CensusEdge{h.forward ? h.lo : h.hi, h.forward ? h.hi : h.lo, carriers};
  };
  for (const auto& [begin, end] : edges) {
    const int64_t carriers = static_cast<int64_t>(end - begin);
    const HalfEdge& h = half[begin];
    CensusComponent& c = r.components[componentOf[h.triangle]];
    ++c.edges;
    if (carriers == 1) {
      ++r.borderEdges;
      ++c.borderEdges;
      addSample(r.borderEdgeSamples, edgeSample(h, 1));
    } else if (carriers == 2) {
      ++r.manifoldEdges;
      if (h.forward == half[begin + 1].forward) {
        ++r.misorientedEdges;
        ++c.misorientedEdges;
        addSample(r.misorientedEdgeSamples, edgeSample(h, 2));
      }
    } else {
      ++r.nonManifoldEdges;
      ++c.nonManifoldEdges;
      addSample(r.nonManifoldEdgeSamples, CensusEdge{h.lo, h.hi, carriers});
    }
  }

  // Vertices per component, and fans per vertex, overall and per component:
  // a fan is one root of the fan sets among the vertex's corners.
  {
    std::vector<int32_t> componentsHere, fanComponents;
    forEachGroup([&](int32_t v, const int32_t* begin, const int32_t* end) {
      componentsHere.clear();
      fanComponents.clear();
      for (const int32_t* c = begin; c != end; ++c) {
        const int32_t component = componentOf[*c / 3];
        componentsHere.push_back(component);
        if (fans.find(*c) == *c) fanComponents.push_back(component);
      }
      std::sort(componentsHere.begin(), componentsHere.end());
      componentsHere.erase(std::unique(componentsHere.begin(), componentsHere.end()), componentsHere.end());
      for (int32_t component : componentsHere) ++r.components[component].vertices;
      std::sort(fanComponents.begin(), fanComponents.end());
      for (std::size_t i = 0; i < fanComponents.size();) {
        std::size_t j = i + 1;
        while (j < fanComponents.size() && fanComponents[j] == fanComponents[i]) ++j;
        if (j - i > 1) ++r.components[fanComponents[i]].nonManifoldVertices;
        i = j;
      }
      if (fanComponents.size() > 1) {
        ++r.nonManifoldVertices;
        addSample(r.nonManifoldVertexSamples, CensusVertex{v, static_cast<int64_t>(fanComponents.size())});
      }
    });
  }

  for (CensusComponent& c : r.components) {
    c.euler = c.vertices - c.edges + c.triangles;
    c.closed = c.borderEdges == 0;
    const bool surface = c.closed && c.orientable && c.nonManifoldEdges == 0 && c.nonManifoldVertices == 0;
    c.genus = (surface && c.euler <= 2 && c.euler % 2 == 0) ? (2 - c.euler) / 2 : -1;
  }
  return r;
}

}  // namespace zormesh
