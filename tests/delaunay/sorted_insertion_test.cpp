// Spatially sorted insertion: the order itself (BRIO rounds, Hilbert curve),
// the insertion located from the previous vertex, and the exported factory
// that uses both, checked against input-order insertion and the exact
// integer oracle.
//
// Sizes: the general-position inputs have 10^4 points (9000 for the
// clusters), the degenerate ones 4096 to 8000 points, so that each test stays
// well under 15 s with AddressSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "delaunay/delaunay_mesh_impl.h"
#include "delaunay/insertion.h"
#include "delaunay/spatial_sort.h"
#include "support/exact_arithmetic.h"
#include "support/tet_mesh_checker.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace zormesh {
namespace {

using zormesh_test::checkTetMesh;
using zormesh_test::exactInSphere;
using zormesh_test::gridPoint;
using zormesh_test::GridPoint;

using Point = std::array<float, 3>;
using Quad = std::array<int, 4>;
using TetKey = std::array<Point, 4>;

// Inputs ---------------------------------------------------------------------------

/// Points handed to a factory as a host hands them: an array of pointers
/// (some may be null) and an array of identifiers.
struct HostInput {
  std::vector<Point> storage;      ///< the coordinates the pointers point to
  std::vector<float*> pointers;    ///< one per point, null for a missing one
  std::vector<int> ids;            ///< one per point
  int count() const { return static_cast<int>(pointers.size()); }
};

/// The points with the identifiers 1..n.
HostInput hostInput(const std::vector<Point>& points) {
  HostInput in;
  in.storage = points;
  for (std::size_t i = 0; i < in.storage.size(); ++i) {
    in.pointers.push_back(in.storage[i].data());
    in.ids.push_back(static_cast<int>(i) + 1);
  }
  return in;
}

std::vector<Point> uniformCube() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Point> pts;
  for (int k = 0; k < 10000; ++k) pts.push_back({u(rng), u(rng), u(rng)});
  return pts;
}

/// A Fibonacci sphere of radius 0.9, each point rounded to float: off the
/// sphere by rounding, so in general position unless by a rare accident
/// (which the tests check exactly).
std::vector<Point> floatSphere() {
  std::vector<Point> pts;
  const int n = 10000;
  for (int k = 0; k < n; ++k) {
    const double z = 1.0 - (2.0 * k + 1.0) / n, r = std::sqrt(1.0 - z * z), phi = k * 2.399963229728653;
    pts.push_back({static_cast<float>(0.9 * r * std::cos(phi)), static_cast<float>(0.9 * r * std::sin(phi)),
                   static_cast<float>(0.9 * z)});
  }
  return pts;
}

/// Three Gaussian clusters of very different spreads, interleaved.
std::vector<Point> clusters() {
  std::mt19937 rng(12);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const float scales[] = {0.3f, 1e-2f, 1e-4f};
  const Point centres[] = {{0, 0, 0}, {0.5f, -0.5f, 0.25f}, {-0.7f, 0.1f, 0.6f}};
  std::vector<Point> pts;
  for (int k = 0; k < 9000; ++k) {
    const int c = k % 3;
    Point p;
    for (int a = 0; a < 3; ++a) p[a] = std::clamp(centres[c][a] + scales[c] * g(rng), -1.0f, 1.0f);
    pts.push_back(p);
  }
  return pts;
}

/// 16^3 lattice points on multiples of 1/8, shuffled: every cube of the
/// lattice has eight cospherical corners.
std::vector<Point> shuffledGrid() {
  std::vector<Point> pts;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      for (int k = 0; k < 16; ++k) pts.push_back({(i - 8) / 8.0f, (j - 8) / 8.0f, (k - 8) / 8.0f});
  std::shuffle(pts.begin(), pts.end(), std::mt19937(13));
  return pts;
}

/// 20^3 lattice points on multiples of 1/16 in scan order, x fastest.
std::vector<Point> scanOrderGrid() {
  std::vector<Point> pts;
  for (int k = 0; k < 20; ++k)
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 20; ++i) pts.push_back({(i - 10) / 16.0f, (j - 10) / 16.0f, (k - 10) / 16.0f});
  return pts;
}

/// The 5376 integer points with x^2 + y^2 + z^2 = 510510, scaled by 2^-10:
/// all exactly on one sphere.
std::vector<Point> latticeSphere() {
  std::vector<Point> pts;
  const int n = 510510, m = 715;
  for (int x = -m; x <= m; ++x)
    for (int y = -m; y <= m; ++y) {
      const int r = n - x * x - y * y;
      if (r < 0) continue;
      const int z = static_cast<int>(std::lround(std::sqrt(static_cast<double>(r))));
      if (z * z != r) continue;
      pts.push_back({x / 1024.0f, y / 1024.0f, z / 1024.0f});
      if (z != 0) pts.push_back({x / 1024.0f, y / 1024.0f, -z / 1024.0f});
    }
  std::shuffle(pts.begin(), pts.end(), std::mt19937(14));
  return pts;
}

/// 2000 random points of the lattice of multiples of 1/32 in [-1, 1)^3,
/// each given three times in random places of the input: once exactly, and
/// twice moved by far less than half a grid spacing, so all three snap to one
/// vertex.
std::vector<Point> duplicatedLattice() {
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> c(-32, 31);
  const float tiny = std::ldexp(1.0f, -26);
  std::vector<Point> pts;
  for (int k = 0; k < 2000; ++k) {
    const Point p = {c(rng) / 32.0f, c(rng) / 32.0f, c(rng) / 32.0f};
    pts.push_back(p);
    pts.push_back({p[0] + tiny, p[1], p[2] - tiny});
    pts.push_back({p[0], p[1] - tiny, p[2] + tiny});
  }
  std::shuffle(pts.begin(), pts.end(), std::mt19937(16));
  return pts;
}

struct InputCase {
  const char* name;
  std::function<std::vector<Point>()> make;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; }

// Reading meshes back ------------------------------------------------------------------

DelaunayMeshImpl* implOf(ZOR3DDelaunayMesh* mesh) { return dynamic_cast<DelaunayMeshImpl*>(mesh); }

std::unique_ptr<ZOR3DDelaunayMesh> create(HostInput& in, ZOR3DDelaunayInsertOrder order) {
  return std::unique_ptr<ZOR3DDelaunayMesh>(
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(in.pointers.data(), in.ids.data(), in.count(), order));
}

/// GetTetrahedra as a host reads it, in listing order; frees every block.
std::vector<Quad> listedTetrahedra(ZOR3DDelaunayMesh& mesh) {
  int** list = nullptr;
  int count = -1;
  mesh.GetTetrahedra(&list, &count);
  std::vector<Quad> out;
  for (int k = 0; k < count; ++k) {
    out.push_back(Quad{list[k][0], list[k][1], list[k][2], list[k][3]});
    std::free(list[k]);
  }
  std::free(list);
  return out;
}

/// GetTetrahedra as a multiset of sorted quadruples (a sorted list).
std::vector<Quad> tetrahedronMultiset(ZOR3DDelaunayMesh& mesh) {
  std::vector<Quad> quads = listedTetrahedra(mesh);
  for (Quad& q : quads) std::sort(q.begin(), q.end());
  std::sort(quads.begin(), quads.end());
  return quads;
}

std::vector<float> circumspheres(ZOR3DDelaunayMesh& mesh) {
  float* list = nullptr;
  int count = -1;
  mesh.GetCircumspheres(&list, &count);
  std::vector<float> out(list, list + 4 * std::max(count, 0));
  std::free(list);
  return out;
}

Point positionOf(const TetVertex* v) { return Point{v->x, v->y, v->z}; }

/// The level-0 tetrahedra by their sorted corner positions (unique per
/// tetrahedron, unlike identifier quadruples with several cube corners).
std::map<TetKey, Tetrahedron*> tetrahedraByPosition(const TetMesh& mesh, int level = 0) {
  std::map<TetKey, Tetrahedron*> out;
  for (Tetrahedron* t = mesh.firstTetrahedron(level); t != mesh.levelEnd(level); t = t->next) {
    TetKey key;
    for (int k = 0; k < 4; ++k) key[k] = positionOf(t->vertex[k]);
    std::sort(key.begin(), key.end());
    out[key] = t;
  }
  return out;
}

std::set<TetKey> keysOf(const std::map<TetKey, Tetrahedron*>& tets) {
  std::set<TetKey> out;
  for (const auto& entry : tets) out.insert(entry.first);
  return out;
}

/// The distinct vertices the host's identifiers name.
std::vector<TetVertex*> mappedVertices(const DelaunayMeshImpl& impl) {
  std::set<TetVertex*> distinct;
  for (const auto& entry : impl.idMap) distinct.insert(entry.second);
  return std::vector<TetVertex*>(distinct.begin(), distinct.end());
}

/// Position -> identifier of every vertex of the level-0 triangulation.
std::map<Point, int> identifierByPosition(const TetMesh& mesh) {
  std::map<Point, int> out;
  for (VertexIterator it(mesh); !it.done(); it.advance()) out[positionOf(it.vertex())] = it.vertex()->index;
  return out;
}

/// Identifier -> position of the vertex it names.
std::map<int, Point> positionByIdentifier(const DelaunayMeshImpl& impl) {
  std::map<int, Point> out;
  for (const auto& entry : impl.idMap) out[entry.first] = positionOf(entry.second);
  return out;
}

/// True when a fifth vertex of the mesh lies exactly on the circumsphere of
/// the level-0 tetrahedron t (exact integer test). Looking at the vertices
/// across t's four faces is enough: the mesh is Delaunay (checkTetMesh), so
/// when other vertices lie on t's empty sphere, t is one of several
/// tetrahedra tiling the hull of all the vertices on that sphere, one of its
/// faces is inside that hull, and the tetrahedron across it has its fourth
/// vertex on the sphere.
bool hasCosphericalNeighbour(const TetMesh& mesh, const Tetrahedron* t) {
  GridPoint corner[4];
  for (int k = 0; k < 4; ++k) corner[k] = gridPoint(mesh, t->vertex[k]);
  for (const Tetrahedron* n : t->neighbour) {
    if (n == nullptr || n->stamp < 0) continue;  // across the cube's surface
    for (const TetVertex* w : n->vertex) {
      if (w == t->vertex[0] || w == t->vertex[1] || w == t->vertex[2] || w == t->vertex[3]) continue;
      if (exactInSphere(corner[0], corner[1], corner[2], corner[3], gridPoint(mesh, w)) == 0) return true;
    }
  }
  return false;
}

/// The number of level-0 tetrahedra for which hasCosphericalNeighbour
/// holds. The five points of an inner face's two tetrahedra are tested once,
/// for the pair: they are cospherical or not whichever of the two is asked.
std::size_t cosphericalCount(const TetMesh& mesh) {
  std::set<const Tetrahedron*> found;
  for (const Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    GridPoint corner[4];
    for (int k = 0; k < 4; ++k) corner[k] = gridPoint(mesh, t->vertex[k]);
    for (int i = 0; i < 4; ++i) {
      const Tetrahedron* n = t->neighbour[i];
      if (n == nullptr || n->stamp < 0 || n->serial < t->serial) continue;
      const TetVertex* w = n->vertex[0];
      for (const TetVertex* c : n->vertex) {
        if (c != t->vertex[0] && c != t->vertex[1] && c != t->vertex[2] && c != t->vertex[3]) w = c;
      }
      if (exactInSphere(corner[0], corner[1], corner[2], corner[3], gridPoint(mesh, w)) == 0) {
        found.insert(t);
        found.insert(n);
      }
    }
  }
  return found.size();
}

/// Both meshes give every vertex the same identifier and every identifier
/// the vertex at the same position.
void expectSameIdentifiers(const DelaunayMeshImpl& reference, const DelaunayMeshImpl& sorted) {
  EXPECT_TRUE(identifierByPosition(*reference.mesh) == identifierByPosition(*sorted.mesh));
  EXPECT_TRUE(positionByIdentifier(reference) == positionByIdentifier(sorted));
}

// The order ------------------------------------------------------------------------

/// Cell coordinates of the Hilbert position h (brute force over a block).
struct Cell {
  uint32_t x, y, z;
};

TEST(HilbertIndex, AlignedBlocksHoldConsecutivePositionsOfFaceNeighbours) {
  // A Hilbert curve fills every aligned block of side 2^k with 8^k
  // consecutive positions and moves between face neighbours. Checked on
  // blocks of side 8 at the origin (positions 0..511), at the far corner,
  // and at random aligned places.
  const uint32_t top = (1u << kHilbertBits) - 8;
  std::vector<Cell> origins = {{0, 0, 0}, {top, top, top}, {0, top, 0}, {top, 0, top}};
  std::mt19937 rng(21);
  std::uniform_int_distribution<uint32_t> blockOf(0, (1u << (kHilbertBits - 3)) - 1);
  for (int k = 0; k < 8; ++k) origins.push_back({8 * blockOf(rng), 8 * blockOf(rng), 8 * blockOf(rng)});
  for (const Cell& o : origins) {
    SCOPED_TRACE(::testing::Message() << "block at " << o.x << " " << o.y << " " << o.z);
    std::map<uint64_t, Cell> byIndex;
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t l = 0; l < 8; ++l) {
          const Cell c = {o.x + i, o.y + j, o.z + l};
          byIndex[hilbertIndex(c.x, c.y, c.z)] = c;
        }
    ASSERT_EQ(byIndex.size(), 512u);  // distinct positions
    const uint64_t first = byIndex.begin()->first;
    EXPECT_EQ(byIndex.rbegin()->first, first + 511);  // consecutive
    EXPECT_EQ(first % 512, 0u);                       // an aligned range
    if (o.x == 0 && o.y == 0 && o.z == 0) {
      EXPECT_EQ(first, 0u);
    }
    const Cell* previous = nullptr;
    for (const auto& entry : byIndex) {
      const Cell& c = entry.second;
      if (previous != nullptr) {
        const int distance = std::abs(int(c.x) - int(previous->x)) + std::abs(int(c.y) - int(previous->y)) +
                         std::abs(int(c.z) - int(previous->z));
        ASSERT_EQ(distance, 1) << "at position " << entry.first;
      }
      previous = &c;
    }
  }
  // The curve ends where it must: the last position is a corner cell.
  const uint64_t last = (uint64_t(1) << (3 * kHilbertBits)) - 1;
  const uint32_t m = (1u << kHilbertBits) - 1;
  int cornersAtLast = 0;
  for (uint32_t x : {0u, m})
    for (uint32_t y : {0u, m})
      for (uint32_t z : {0u, m}) cornersAtLast += hilbertIndex(x, y, z) == last ? 1 : 0;
  EXPECT_EQ(cornersAtLast, 1);
}

/// Skilling's construction as he writes it ("Programming the Hilbert
/// curve", 2004: AxestoTranspose, then the bits of the transposed index
/// taken from the top), one bit at a time with its branches.
uint64_t skillingIndex(uint32_t x, uint32_t y, uint32_t z) {
  const int bits = kHilbertBits;
  const uint32_t top = 1u << (bits - 1);
  uint32_t a[3] = {x & ((top << 1) - 1), y & ((top << 1) - 1), z & ((top << 1) - 1)};
  // Inverse undo.
  for (uint32_t q = top; q > 1; q >>= 1) {
    const uint32_t p = q - 1;
    for (int i = 0; i < 3; ++i) {
      if ((a[i] & q) != 0) {
        a[0] ^= p;  // invert
      } else {
        const uint32_t t = (a[0] ^ a[i]) & p;  // exchange
        a[0] ^= t;
        a[i] ^= t;
      }
    }
  }
  // Gray encode.
  for (int i = 1; i < 3; ++i) a[i] ^= a[i - 1];
  uint32_t t = 0;
  for (uint32_t q = top; q > 1; q >>= 1) {
    if ((a[2] & q) != 0) t ^= q - 1;
  }
  for (uint32_t& c : a) c ^= t;
  uint64_t index = 0;
  for (int b = bits - 1; b >= 0; --b) {
    for (int i = 0; i < 3; ++i) index = index << 1 | ((a[i] >> b) & 1u);
  }
  return index;
}

TEST(HilbertIndex, IsSkillingsCurve) {
  // The insertion order, and with it every record of a sorted insertion,
  // follows from these positions: they must be those of the construction
  // itself, on every cell (random ones, with and without bits above the
  // curve's, and every cell of the block at the origin).
  std::mt19937 rng(2004);
  std::uniform_int_distribution<uint32_t> any;
  for (int k = 0; k < 200000; ++k) {
    const uint32_t x = any(rng), y = any(rng), z = any(rng);
    const uint32_t m = (1u << kHilbertBits) - 1;
    ASSERT_EQ(hilbertIndex(x, y, z), skillingIndex(x, y, z)) << x << " " << y << " " << z;
    ASSERT_EQ(hilbertIndex(x & m, y & m, z & m), hilbertIndex(x, y, z));
    const int shift = k % kHilbertBits;  // small cells, where the top levels are all clear
    ASSERT_EQ(hilbertIndex(x >> (31 - shift), y >> (31 - shift), z >> (31 - shift)),
              skillingIndex(x >> (31 - shift), y >> (31 - shift), z >> (31 - shift)));
  }
  for (uint32_t x = 0; x < 32; ++x)
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t z = 0; z < 32; ++z) ASSERT_EQ(hilbertIndex(x, y, z), skillingIndex(x, y, z));
}

TEST(BrioRounds, EachRoundHoldsAllButAQuarterOfWhatIsLeft) {
  for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(2), kFirstRoundLimit,
                            kFirstRoundLimit + 1, std::size_t(1000), std::size_t(12345), std::size_t(1000000)}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    const std::vector<std::size_t> starts = brioRoundStarts(count);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 0u);
    EXPECT_EQ(starts.back(), count);
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) EXPECT_LT(starts[r], starts[r + 1]);
    // The first round is small; every later one starts at a quarter of where
    // the next one starts.
    if (starts.size() >= 2) {
      EXPECT_LE(starts[1], kFirstRoundLimit);
    }
    if (starts.size() >= 3) {
      EXPECT_GT(starts[2], kFirstRoundLimit);
    }
    for (std::size_t r = 1; r + 1 < starts.size(); ++r) EXPECT_EQ(starts[r], starts[r + 1] / 4);
  }
  EXPECT_EQ(brioRoundStarts(0).size(), 1u);
}

/// Sum of the distances between consecutive points of items[begin, end).
double pathLength(const std::vector<uint32_t>& items, std::size_t begin, std::size_t end,
                  const std::vector<Point>& points) {
  double length = 0.0;
  for (std::size_t k = begin + 1; k < end; ++k) {
    const Point& a = points[items[k - 1]];
    const Point& b = points[items[k]];
    length += std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                        double(a[2] - b[2]) * (a[2] - b[2]));
  }
  return length;
}

TEST(SpatialSort, IsADeterministicPermutationOfRandomSamplesEachSortedAlongTheCurve) {
  struct Case {
    const char* name;
    std::vector<Point> points;
  };
  std::vector<Case> cases = {{"uniform", uniformCube()}, {"scan-order grid", scanOrderGrid()},
                             {"duplicated lattice", duplicatedLattice()},
                             {"one point repeated", std::vector<Point>(500, Point{0.25f, -0.5f, 0.125f})},
                             {"two points", {{0, 0, 0}, {1, 1, 1}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.points.size();
    std::vector<const float*> pointers;
    for (const Point& p : c.points) pointers.push_back(p.data());
    std::vector<uint32_t> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> order = items, again = items, otherSeed = items;
    spatialSort(order.data(), n, pointers.data());
    spatialSort(again.data(), n, pointers.data(), kSpatialSortSeed);
    spatialSort(otherSeed.data(), n, pointers.data(), kSpatialSortSeed + 1);
    EXPECT_EQ(order, again);  // the default seed, and the same order every time
    std::vector<uint32_t> sortedItems = order;
    std::sort(sortedItems.begin(), sortedItems.end());
    EXPECT_EQ(sortedItems, items);  // every item exactly once
    if (n < 1000) continue;

    EXPECT_NE(order, otherSeed);
    // Each round is a random sample: its box spans most of the whole set's
    // (a prefix of the scan-ordered grid would span a few layers only).
    // And it is sorted along the curve: its path is far shorter than the
    // same points in shuffled order.
    const std::vector<std::size_t> starts = brioRoundStarts(n);
    Point lo = c.points[0], hi = c.points[0];
    for (const Point& p : c.points)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
      }
    for (std::size_t r = 1; r + 1 < starts.size(); ++r) {
      const std::size_t begin = starts[r], end = starts[r + 1];
      SCOPED_TRACE(::testing::Message() << "round " << begin << ".." << end);
      Point rlo = c.points[order[begin]], rhi = rlo;
      for (std::size_t k = begin; k < end; ++k)
        for (int a = 0; a < 3; ++a) {
          rlo[a] = std::min(rlo[a], c.points[order[k]][a]);
          rhi[a] = std::max(rhi[a], c.points[order[k]][a]);
        }
      for (int a = 0; a < 3; ++a) EXPECT_GT(rhi[a] - rlo[a], 0.6f * (hi[a] - lo[a])) << "axis " << a;
      std::vector<uint32_t> shuffled(order.begin() + begin, order.begin() + end);
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(22));
      if (end - begin < 1000) continue;  // short paths are long per point whatever their order
      EXPECT_LT(pathLength(order, begin, end, c.points), 0.25 * pathLength(shuffled, 0, shuffled.size(), c.points));
    }
  }
}

// Insertion located from a given vertex ----------------------------------------------

TEST(InsertPointFrom, BuildsTheSameLevelsAsInsertPointFromAnyStartingVertex) {
  // Twin meshes fed the same sequence, one with insertPoint, one with
  // insertPointFrom from a vertex chosen at random among the cube's corners
  // and the vertices so far (or none). Both draw the same levels, so every
  // level must hold the same tetrahedra; duplicates must be found whatever
  // the start.
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  for (ConflictSearch search : {ConflictSearch::Legacy, ConflictSearch::Queued}) {
    SCOPED_TRACE(search == ConflictSearch::Legacy ? "legacy" : "queued");
    TetMesh reference(lo, hi), hinted(lo, hi);
    std::vector<Point> points = uniformCube();
    points.resize(3000);
    for (int k = 0; k < 300; ++k) points.push_back(points[(k * 7919) % 3000]);  // duplicates
    std::mt19937 rng(23);
    std::vector<TetVertex*> insertedReference, insertedHinted;
    std::vector<TetVertex*> starts(hinted.corners, hinted.corners + 8);
    for (const Point& p : points) {
      int s1 = 0, s2 = 0;
      TetVertex* a = insertPoint(reference, p[0], p[1], p[2], &s1, search);
      std::uniform_int_distribution<std::size_t> pick(0, starts.size());
      const std::size_t choice = pick(rng);
      TetVertex* near = choice == starts.size() ? nullptr : starts[choice];
      TetVertex* b = insertPointFrom(hinted, p[0], p[1], p[2], &s2, near, search);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(s1, s2);
      ASSERT_EQ(positionOf(a), positionOf(b));
      ASSERT_EQ(a->level, b->level);
      if (s2 == 2) {
        insertedReference.push_back(a);
        insertedHinted.push_back(b);
        starts.push_back(b);
      }
    }
    EXPECT_EQ(insertedHinted.size(), 3000u);
    EXPECT_EQ(reference.levelGenerator.state, hinted.levelGenerator.state);
    ASSERT_EQ(reference.topLevel, hinted.topLevel);
    for (int level = 0; level <= hinted.topLevel; ++level) {
      EXPECT_EQ(reference.levelCounts[level], hinted.levelCounts[level]) << "level " << level;
      EXPECT_TRUE(keysOf(tetrahedraByPosition(reference, level)) == keysOf(tetrahedraByPosition(hinted, level)))
          << "level " << level;
    }
    EXPECT_TRUE(checkTetMesh(hinted, insertedHinted));
  }
}

TEST(InsertPointFrom, RefusesWhatInsertPointRefusesAndChangesNothing) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> inserted;
  TetVertex* previous = nullptr;
  std::vector<Point> points = uniformCube();
  points.resize(500);
  for (const Point& p : points) {
    int status = 0;
    previous = insertPointFrom(mesh, p[0], p[1], p[2], &status, previous);
    ASSERT_EQ(status, 2);
    inserted.push_back(previous);
  }
  const std::set<TetKey> before = keysOf(tetrahedraByPosition(mesh));
  const int32_t state = mesh.levelGenerator.state;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Point refused[] = {{nan, 0, 0}, {0, 0, nan}, {inf, 0, 0}, {0, -inf, 0}, {1.0000001f, 0, 0}, {0, -1.5f, 0}};
  for (const Point& r : refused) {
    int status = 12345;
    EXPECT_EQ(insertPointFrom(mesh, r[0], r[1], r[2], &status, previous), nullptr);
    EXPECT_EQ(status, 12345);
  }
  EXPECT_EQ(mesh.levelGenerator.state, state);
  EXPECT_TRUE(keysOf(tetrahedraByPosition(mesh)) == before);
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

TEST(InsertPointFrom, FillsTheCavityOfTheCentreOfAnExactSphere) {
  // After all points of an exact sphere, the centre conflicts with every
  // tetrahedron inside it: one cavity of tens of thousands of tetrahedra,
  // whose boundary edges are matched through one large table.
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  TetMesh mesh(lo, hi);
  std::vector<TetVertex*> inserted;
  TetVertex* previous = nullptr;
  for (const Point& p : latticeSphere()) {
    int status = 0;
    previous = insertPointFrom(mesh, p[0], p[1], p[2], &status, previous);
    ASSERT_NE(previous, nullptr);
    if (status == 2) inserted.push_back(previous);
  }
  int status = 0;
  TetVertex* centre = insertPointFrom(mesh, 0, 0, 0, &status, previous);
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_GT(mesh.cavity.size(), 10000u);
  inserted.push_back(centre);
  EXPECT_TRUE(checkTetMesh(mesh, inserted));
}

// The exported factory ---------------------------------------------------------------

class GeneralPosition : public ::testing::TestWithParam<InputCase> {};

TEST_P(GeneralPosition, SortedInsertionListsTheTetrahedraOfInputOrder) {
  HostInput in = hostInput(GetParam().make());
  std::unique_ptr<ZOR3DDelaunayMesh> reference = create(in, ZOR_INSERT_IN_INPUT_ORDER);
  std::unique_ptr<ZOR3DDelaunayMesh> sorted = create(in, ZOR_INSERT_SPATIALLY_SORTED);
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(sorted, nullptr);
  const DelaunayMeshImpl& a = *implOf(reference.get());
  const DelaunayMeshImpl& b = *implOf(sorted.get());
  // The exact test: no tetrahedron has a fifth vertex on its circumsphere,
  // so the Delaunay tetrahedralisation is unique and both must list it.
  EXPECT_EQ(cosphericalCount(*a.mesh), 0u);
  const std::vector<Quad> expected = tetrahedronMultiset(*reference);
  EXPECT_GT(expected.size(), 5 * a.idMap.size());
  EXPECT_TRUE(tetrahedronMultiset(*sorted) == expected);
  EXPECT_TRUE(checkTetMesh(*b.mesh, mappedVertices(b)));
  expectSameIdentifiers(a, b);
}

INSTANTIATE_TEST_SUITE_P(SortedInsertion, GeneralPosition,
                         ::testing::Values(InputCase{"uniformCube", uniformCube},
                                           InputCase{"floatSphere", floatSphere},
                                           InputCase{"clusters", clusters}),
                         caseName);

class Degenerate : public ::testing::TestWithParam<InputCase> {};

TEST_P(Degenerate, SortedInsertionDiffersOnlyWhereFivePointsAreCospherical) {
  HostInput in = hostInput(GetParam().make());
  std::unique_ptr<ZOR3DDelaunayMesh> reference = create(in, ZOR_INSERT_IN_INPUT_ORDER);
  std::unique_ptr<ZOR3DDelaunayMesh> sorted = create(in, ZOR_INSERT_SPATIALLY_SORTED);
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(sorted, nullptr);
  const DelaunayMeshImpl& a = *implOf(reference.get());
  const DelaunayMeshImpl& b = *implOf(sorted.get());
  EXPECT_TRUE(checkTetMesh(*b.mesh, mappedVertices(b)));
  expectSameIdentifiers(a, b);

  // The input really has ties for the insertion to break, and the test used
  // on the differences below finds them: it holds for exactly as many
  // tetrahedra as the count over inner faces finds.
  const std::size_t ties = cosphericalCount(*a.mesh);
  EXPECT_GT(ties, 0u);
  std::size_t tiesFound = 0;
  for (const Tetrahedron* t = a.mesh->firstTetrahedron(0); t != a.mesh->levelEnd(0); t = t->next) {
    tiesFound += hasCosphericalNeighbour(*a.mesh, t) ? 1 : 0;
  }
  EXPECT_EQ(tiesFound, ties);
  // Every tetrahedron of one mesh that the other lacks has a fifth vertex
  // exactly on its circumsphere: it is one of several equally Delaunay
  // choices, and nothing else may differ.
  const std::map<TetKey, Tetrahedron*> ta = tetrahedraByPosition(*a.mesh);
  const std::map<TetKey, Tetrahedron*> tb = tetrahedraByPosition(*b.mesh);
  std::size_t differing = 0;
  for (const auto& [from, other, mesh] :
       {std::make_tuple(&ta, &tb, a.mesh), std::make_tuple(&tb, &ta, b.mesh)}) {
    for (const auto& entry : *from) {
      if (other->count(entry.first) != 0) continue;
      ++differing;
      EXPECT_TRUE(hasCosphericalNeighbour(*mesh, entry.second))
          << "a tetrahedron in one mesh only has no fifth vertex on its sphere";
    }
  }
  RecordProperty("tetrahedra_in_one_mesh_only", static_cast<int>(differing));
}

INSTANTIATE_TEST_SUITE_P(SortedInsertion, Degenerate,
                         ::testing::Values(InputCase{"shuffledGrid", shuffledGrid},
                                           InputCase{"scanOrderGrid", scanOrderGrid},
                                           InputCase{"latticeSphere", latticeSphere},
                                           InputCase{"duplicatedLattice", duplicatedLattice}),
                         caseName);

TEST(SortedFactory, InputOrderIsTheTwoArrayFactory) {
  // The same object, listing for listing and in the same order, on clean
  // input and on input with points to skip.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<Point> points = uniformCube();
  points.resize(2000);
  HostInput clean = hostInput(points);
  HostInput mixed = hostInput(points);
  for (int k = 0; k < 2000; k += 97) mixed.pointers[k] = nullptr;
  for (int k = 5; k < 2000; k += 101) mixed.storage[k][k % 3] = k % 2 ? nan : -inf;
  for (HostInput* in : {&clean, &mixed}) {
    std::unique_ptr<ZOR3DDelaunayMesh> twoArray(
        ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(in->pointers.data(), in->ids.data(), in->count()));
    std::unique_ptr<ZOR3DDelaunayMesh> inOrder = create(*in, ZOR_INSERT_IN_INPUT_ORDER);
    ASSERT_NE(twoArray, nullptr);
    ASSERT_NE(inOrder, nullptr);
    EXPECT_EQ(listedTetrahedra(*inOrder), listedTetrahedra(*twoArray));
    EXPECT_EQ(circumspheres(*inOrder), circumspheres(*twoArray));
    EXPECT_TRUE(positionByIdentifier(*implOf(inOrder.get())) == positionByIdentifier(*implOf(twoArray.get())));
    EXPECT_EQ(implOf(inOrder.get())->mesh->levelGenerator.state, implOf(twoArray.get())->mesh->levelGenerator.state);
  }
}

TEST(SortedFactory, RefusesMissingInputAndUnknownOrders) {
  float p[3] = {0.25f, 0.5f, 0.75f};
  float* points[1] = {p};
  int ids[1] = {1};
  for (ZOR3DDelaunayInsertOrder order : {ZOR_INSERT_IN_INPUT_ORDER, ZOR_INSERT_SPATIALLY_SORTED}) {
    EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(nullptr, ids, 1, order), nullptr);
    EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, nullptr, 1, order), nullptr);
    EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 0, order), nullptr);
    EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, -3, order), nullptr);
    std::unique_ptr<ZOR3DDelaunayMesh> one(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 1, order));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(implOf(one.get())->idMap.count(1), 1u);
  }
  for (int unknown : {2, -1, 1000, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, 1,
                                                         static_cast<ZOR3DDelaunayInsertOrder>(unknown)),
              nullptr)
        << unknown;
  }
}

/// Reads the identifiers a host can test: known (-1.0 means unknown, or an
/// identifier naming the same vertex as `probe`), for every id of `ids`.
std::vector<bool> knownIdentifiers(ZOR3DDelaunayMesh& mesh, const std::vector<int>& ids, int probe) {
  std::vector<bool> known;
  for (int id : ids) known.push_back(id == probe || mesh.GetDihedralAngleSum(id, probe) != -1.0);
  return known;
}

TEST(SortedFactory, SkipsAndRefusesExactlyThePointsInputOrderSkipsAndRefuses) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float scale;                   ///< of the valid points
    std::vector<Point> invalid;    ///< points to skip (plus null pointers)
    Point refusedLater, acceptedLater;
  };
  // With points at 3e38 the box overflows to infinity and the bound is
  // clamped to 2^126 (about 8.5e37): 1e38 and 3e38 lie beyond it.
  const Case cases[] = {
      {"unit scale", 1.0f, {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {inf, 0, 0}, {0, -inf, 0}, {0, 0, inf}},
       {0, 2.5f, 0}, {0.123f, -0.456f, 0.789f}},
      {"beyond the bound", 5e37f, {{3e38f, 0, 0}, {0, -3e38f, 0}, {1e38f, 1e38f, 1e38f}, {0, 0, nan}, {-inf, 0, 0}},
       {0, 0, -2e38f}, {1e37f, -2e37f, 3e37f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> points = uniformCube();
    points.resize(3000);
    for (Point& p : points)
      for (float& v : p) v *= c.scale;
    // Every 13th point is replaced by an invalid one, every 17th by a null
    // pointer: the invalid ones are scattered through the input.
    std::vector<int> refusedIds;
    HostInput in = hostInput(points);
    for (int k = 0; k < 3000; ++k) {
      if (k % 13 == 0) {
        in.storage[k] = c.invalid[(k / 13) % c.invalid.size()];
        refusedIds.push_back(in.ids[k]);
      } else if (k % 17 == 0) {
        in.pointers[k] = nullptr;
        refusedIds.push_back(in.ids[k]);
      }
    }
    std::unique_ptr<ZOR3DDelaunayMesh> reference = create(in, ZOR_INSERT_IN_INPUT_ORDER);
    std::unique_ptr<ZOR3DDelaunayMesh> sorted = create(in, ZOR_INSERT_SPATIALLY_SORTED);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(sorted, nullptr);
    DelaunayMeshImpl& a = *implOf(reference.get());
    DelaunayMeshImpl& b = *implOf(sorted.get());
    // The same box, hence the same bound and grid.
    EXPECT_EQ(a.mesh->grid.bound, b.mesh->grid.bound);
    EXPECT_EQ(a.idMap.size(), in.ids.size() - refusedIds.size());
    const int probe = in.ids[1];
    EXPECT_EQ(knownIdentifiers(*sorted, in.ids, probe), knownIdentifiers(*reference, in.ids, probe));
    for (int id : refusedIds) EXPECT_EQ(b.idMap.count(id), 0u) << id;
    EXPECT_TRUE(positionByIdentifier(a) == positionByIdentifier(b));
    EXPECT_TRUE(tetrahedronMultiset(*sorted) == tetrahedronMultiset(*reference));
    // Skipped points draw no level in either order; every other point draws one.
    EXPECT_EQ(b.mesh->levelGenerator.state, a.mesh->levelGenerator.state);
    EXPECT_EQ(b.mesh->levelCounts[0], a.mesh->levelCounts[0]);

    // And the mesh goes on the same way point by point.
    for (ZOR3DDelaunayMesh* mesh : {reference.get(), sorted.get()}) {
      for (const Point& bad : c.invalid) EXPECT_EQ(mesh->AddPoint(bad[0], bad[1], bad[2], 9001), -1);
      EXPECT_EQ(mesh->AddPoint(c.refusedLater[0], c.refusedLater[1], c.refusedLater[2], 9002), -1);
      EXPECT_EQ(mesh->AddPoint(c.acceptedLater[0], c.acceptedLater[1], c.acceptedLater[2], 9003), 0);
      const Point& again = in.storage[2];  // an accepted point, given again
      EXPECT_EQ(mesh->AddPoint(again[0], again[1], again[2], 9004), 0);
    }
    EXPECT_EQ(a.idMap.count(9001) + a.idMap.count(9002), 0u);
    EXPECT_EQ(b.idMap.count(9001) + b.idMap.count(9002), 0u);
    EXPECT_TRUE(positionByIdentifier(a) == positionByIdentifier(b));
    EXPECT_TRUE(identifierByPosition(*a.mesh) == identifierByPosition(*b.mesh));
    EXPECT_TRUE(tetrahedronMultiset(*sorted) == tetrahedronMultiset(*reference));
    EXPECT_EQ(b.mesh->levelGenerator.state, a.mesh->levelGenerator.state);
    EXPECT_TRUE(checkTetMesh(*b.mesh, mappedVertices(b)));
  }
}

/// A lattice point of multiples of 1/64 in [-1, 1)^3.
Point latticePoint(std::mt19937& rng) {
  std::uniform_int_distribution<int> c(-64, 63);
  return Point{c(rng) / 64.0f, c(rng) / 64.0f, c(rng) / 64.0f};
}

TEST(SortedFactory, CoincidingPointsLeaveTheVertexTheIdentifierOfTheLastOneInInputOrder) {
  // Each case lists lattice points, some of them given again exactly or
  // moved by far less than half a grid spacing (so they snap to the same
  // vertex), and identifiers, some given twice. The expectation is computed
  // here from the input alone: the vertex at a lattice point carries the
  // identifier of the last point at it in input order, and an identifier
  // names the vertex of the last point that carries it.
  const float tiny = std::ldexp(1.0f, -27);
  struct Case {
    std::string name;
    std::vector<Point> lattice;   ///< the lattice point of each input point
    std::vector<Point> offsets;   ///< added to it (far below half a grid spacing)
    std::vector<int> ids;
    bool mustInvert;              ///< the sorted order must insert some later duplicate first
  };
  std::vector<Case> cases;
  {
    std::mt19937 rng(31);
    std::vector<Point> base;
    for (int k = 0; k < 40; ++k) base.push_back(latticePoint(rng));
    Case pair{"pair", base, std::vector<Point>(base.size(), Point{0, 0, 0}), {}, false};
    for (int k = 0; k < 40; ++k) pair.ids.push_back(100 + k);
    pair.lattice.push_back(base[7]);  // the copy comes last
    pair.offsets.push_back({tiny, 0, -tiny});
    pair.ids.push_back(555);
    cases.push_back(pair);

    Case triple = pair;
    triple.name = "triple";
    triple.lattice.insert(triple.lattice.begin() + 20, base[3]);
    triple.offsets.insert(triple.offsets.begin() + 20, Point{0, tiny, 0});
    triple.ids.insert(triple.ids.begin() + 20, 777);
    triple.lattice.push_back(base[3]);
    triple.offsets.push_back({-tiny, -tiny, tiny});
    triple.ids.push_back(778);
    cases.push_back(triple);

    Case reused = pair;
    reused.name = "identifier given twice";
    reused.ids[30] = reused.ids[10];  // two different points, one identifier
    cases.push_back(reused);
  }
  {
    // Large: 3000 points of which a third repeat an earlier lattice point,
    // identifiers drawn with repeats.
    std::mt19937 rng(32);
    Case many{"many", {}, {}, {}, true};
    std::uniform_int_distribution<int> id(1, 2500);
    std::uniform_real_distribution<float> off(-tiny, tiny);
    for (int k = 0; k < 3000; ++k) {
      if (k >= 100 && k % 3 == 0) {
        std::uniform_int_distribution<int> earlier(0, k - 1);
        many.lattice.push_back(many.lattice[earlier(rng)]);
      } else {
        many.lattice.push_back(latticePoint(rng));
      }
      many.offsets.push_back({off(rng), off(rng), off(rng)});
      many.ids.push_back(id(rng));
    }
    cases.push_back(many);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostInput in;
    for (std::size_t i = 0; i < c.lattice.size(); ++i) {
      in.storage.push_back({c.lattice[i][0] + c.offsets[i][0], c.lattice[i][1] + c.offsets[i][1],
                            c.lattice[i][2] + c.offsets[i][2]});
    }
    for (Point& p : in.storage) in.pointers.push_back(p.data());
    in.ids = c.ids;
    std::map<Point, int> expectedIdAt;   // lattice point -> identifier of its vertex
    std::map<int, Point> expectedPlace;  // identifier -> lattice point it names
    for (std::size_t i = 0; i < c.lattice.size(); ++i) {
      expectedIdAt[c.lattice[i]] = c.ids[i];
      expectedPlace[c.ids[i]] = c.lattice[i];
    }
    for (ZOR3DDelaunayInsertOrder order : {ZOR_INSERT_IN_INPUT_ORDER, ZOR_INSERT_SPATIALLY_SORTED}) {
      SCOPED_TRACE(order == ZOR_INSERT_IN_INPUT_ORDER ? "input order" : "sorted");
      std::unique_ptr<ZOR3DDelaunayMesh> mesh = create(in, order);
      ASSERT_NE(mesh, nullptr);
      const DelaunayMeshImpl& impl = *implOf(mesh.get());
      std::map<Point, int> idAt = identifierByPosition(*impl.mesh);
      for (const TetVertex* corner : impl.mesh->corners) idAt.erase(positionOf(corner));
      EXPECT_TRUE(idAt == expectedIdAt);
      EXPECT_TRUE(positionByIdentifier(impl) == expectedPlace);
      if (order == ZOR_INSERT_SPATIALLY_SORTED && c.mustInvert) {
        // The rule is exercised: the sorted order inserts some point before
        // an earlier one at the same place.
        const std::vector<uint32_t> sequence =
            sortedInsertionOrder(*impl.mesh, in.pointers.data(), in.pointers.size());
        std::map<Point, uint32_t> firstInserted;
        int inversions = 0;
        for (uint32_t i : sequence) {
          auto found = firstInserted.emplace(c.lattice[i], i);
          if (!found.second && found.first->second > i) ++inversions;
        }
        EXPECT_GT(inversions, 0);
      }
    }
  }
}

TEST(SortedFactory, TheSameInputGivesTheSameMeshEveryTime) {
  HostInput in = hostInput(duplicatedLattice());
  std::unique_ptr<ZOR3DDelaunayMesh> first = create(in, ZOR_INSERT_SPATIALLY_SORTED);
  std::unique_ptr<ZOR3DDelaunayMesh> second = create(in, ZOR_INSERT_SPATIALLY_SORTED);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Listing order included: the whole construction is deterministic.
  EXPECT_EQ(listedTetrahedra(*first), listedTetrahedra(*second));
  EXPECT_EQ(circumspheres(*first), circumspheres(*second));
}

}  // namespace
}  // namespace zormesh
