// Fuzz target of the Delaunay mesh: a mesh made by either factory, then a
// script of AddPoint, LocatePoint and listing calls, each answer checked
// against a model of what was inserted and against the other listings.
//
// The model knows, for every accepted point, the snapped position LocatePoint
// reports and the identifiers given there; it cannot know the tetrahedra, so
// the listings are checked against each other: the same tetrahedra in
// GetTetrahedra, GetCircumspheres and GetTetrahedronFaces, every facet a face
// of a listed tetrahedron, every listed corner an inserted point at its own
// position, and a located point inside the tetrahedron it names.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace {

using zormesh_fuzz::FuzzInput;
using Position = std::array<uint32_t, 3>;  // the bits of a snapped point

constexpr int kMaxPoints = 40;
constexpr int kMaxOperations = 96;
constexpr std::size_t kListingBytes = 40;
constexpr int kMaxListingRounds = 3;  // besides the one at the end  // the picks of one round of listing checks

Position bitsOf(const float p[3]) {
  Position bits;
  for (int k = 0; k < 3; ++k) std::memcpy(&bits[k], &p[k], sizeof(float));
  return bits;
}

/// The coordinate bound of a box whose largest absolute coordinate is m, as
/// the header states it (the smallest power of two not below m, 1 for a box
/// of zeros), kept within [2^-126, 2^126] so that the cube's corners at 2B
/// and the grid stay finite floats.
double coordinateBoundOf(double m) {
  if (m == 0) return 1;
  int e = 0;
  const double f = std::frexp(m, &e);  // m = f 2^e, f in [0.5, 1)
  const double b = f == 0.5 ? std::ldexp(1.0, e - 1) : std::ldexp(1.0, e);
  return std::min(std::max(b, std::ldexp(1.0, -126)), std::ldexp(1.0, 126));
}

/// What was inserted: the identifiers given at each snapped position, in
/// order, and the positions each identifier was given to.
struct Model {
  std::map<Position, int> lastIdentifier;          // the label the vertex lists
  std::map<int, std::set<Position>> positionsOf;   // where an identifier was given

  void add(const Position& p, int id) {
    lastIdentifier[p] = id;
    positionsOf[id].insert(p);
  }
  bool anyHidden() const {
    for (const auto& entry : lastIdentifier) {
      if (entry.second == 0) return true;
    }
    return false;
  }
};

/// The listings of one moment, with their arrays released on destruction.
struct Listings {
  int tetCount = 0, sphereCount = 0, faceCount = 0, facetCount = 0;
  int** tets = nullptr;
  float* spheres = nullptr;
  float**** faces = nullptr;
  int** facets = nullptr;

  explicit Listings(ZOR3DDelaunayMesh& mesh) {
    mesh.GetTetrahedra(&tets, &tetCount);
    mesh.GetCircumspheres(&spheres, &sphereCount);
    mesh.GetTetrahedronFaces(&faces, &faceCount);
    mesh.GetFacets(&facets, &facetCount);
  }
  ~Listings() {
    for (int k = 0; k < tetCount; ++k) std::free(tets[k]);
    std::free(tets);
    std::free(spheres);
    for (int k = 0; k < faceCount; ++k) {
      for (int f = 0; f < 4; ++f) {
        for (int c = 0; c < 3; ++c) std::free(faces[k][f][c]);
        std::free(faces[k][f]);
      }
      std::free(faces[k]);
    }
    std::free(faces);
    for (int k = 0; k < facetCount; ++k) std::free(facets[k]);
    std::free(facets);
  }
  Listings(const Listings&) = delete;
  Listings& operator=(const Listings&) = delete;

  /// Corner c of tetrahedron k, from its faces: v0 from face 0, v1 from
  /// face 0, v2 from face 0, v3 from face 1 (corner 2 of (v0, v1, v3)).
  const float* corner(int k, int c) const { return c < 3 ? faces[k][0][c] : faces[k][1][2]; }
};

/// det(b - a, c - a, d - a) in long double, with a bound on its rounding
/// error: the products of float differences need 72 bits, long double keeps
/// 64, and six terms are summed.
long double orient(const float* a, const float* b, const float* c, const float* d, long double* error) {
  long double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = static_cast<long double>(b[k]) - a[k];
    v[k] = static_cast<long double>(c[k]) - a[k];
    w[k] = static_cast<long double>(d[k]) - a[k];
  }
  const long double t0 = u[0] * (v[1] * w[2] - v[2] * w[1]);
  const long double t1 = u[1] * (v[2] * w[0] - v[0] * w[2]);
  const long double t2 = u[2] * (v[0] * w[1] - v[1] * w[0]);
  const long double magnitude = std::fabs(u[0]) * (std::fabs(v[1] * w[2]) + std::fabs(v[2] * w[1])) +
                                std::fabs(u[1]) * (std::fabs(v[2] * w[0]) + std::fabs(v[0] * w[2])) +
                                std::fabs(u[2]) * (std::fabs(v[0] * w[1]) + std::fabs(v[1] * w[0]));
  *error = magnitude * 1e-15L;
  return t0 + t1 + t2;
}

/// Whether p lies in tetrahedron k of the listing, up to rounding.
bool contains(const Listings& l, int k, const float p[3]) {
  const float* w[4] = {l.corner(k, 0), l.corner(k, 1), l.corner(k, 2), l.corner(k, 3)};
  long double error = 0;
  const long double whole = orient(w[0], w[1], w[2], w[3], &error);
  if (std::fabs(whole) <= error) return true;  // too flat to tell
  for (int c = 0; c < 4; ++c) {
    const float* q[4] = {w[0], w[1], w[2], w[3]};
    q[c] = p;
    const long double part = orient(q[0], q[1], q[2], q[3], &error);
    if ((whole > 0 ? part : -part) < -error) return false;
  }
  return true;
}

/// The labels of a face or a tetrahedron, sorted: equal for the same corners
/// in any order (and for any cube corners in the places of -1).
template <int n>
std::array<int, n> labelsOf(const int* ids) {
  std::array<int, n> out;
  std::copy(ids, ids + n, out.begin());
  std::sort(out.begin(), out.end());
  return out;
}

using FaceLabels = std::array<int, 3>;

bool hasCubeCorner(const FaceLabels& f) { return std::find(f.begin(), f.end(), -1) != f.end(); }

/// Whether the sorted vector `set` holds `f`.
bool holds(const std::vector<FaceLabels>& set, const FaceLabels& f) {
  return std::binary_search(set.begin(), set.end(), f);
}

/// The cross-checks of the listings against each other and against the model.
void checkListings(ZOR3DDelaunayMesh& mesh, const Model& model, FuzzInput& input) {
  FuzzInput in = input.take(kListingBytes);
  Listings l(mesh);
  ZORMESH_FUZZ_CHECK(l.tetCount >= 0 && l.tetCount == l.sphereCount && l.tetCount == l.faceCount,
                     "tetrahedra %d, circumspheres %d, face lists %d", l.tetCount, l.sphereCount, l.faceCount);
  ZORMESH_FUZZ_CHECK(l.tets != nullptr && l.faces != nullptr && l.facets != nullptr && l.spheres != nullptr,
                     "an outer array is missing");
  const bool hidden = model.anyHidden();
  // Without hidden vertices every tetrahedron is listed, the outer ones
  // included: the eight cube corners alone make at least five.
  if (!hidden) ZORMESH_FUZZ_CHECK(l.tetCount >= 5, "%d tetrahedra", l.tetCount);

  std::set<int> knownLabels;
  std::map<int, int> vertexCountOf;     // label -> vertices carrying it
  std::map<int, Position> positionOf;   // label -> where (for labels of one vertex)
  for (const auto& entry : model.lastIdentifier) {
    knownLabels.insert(entry.second);
    ++vertexCountOf[entry.second];
    positionOf[entry.second] = entry.first;
  }
  auto labelsOneVertex = [&](int label) {
    const auto it = vertexCountOf.find(label);
    return it != vertexCountOf.end() && it->second == 1;
  };
  std::set<int> listedLabels;
  std::vector<FaceLabels> tetFaceLabels;
  for (int k = 0; k < l.tetCount; ++k) {
    const int* t = l.tets[k];
    for (int c = 0; c < 4; ++c) {
      ZORMESH_FUZZ_CHECK(t[c] != 0, "tetrahedron %d lists the hiding identifier", k);
      ZORMESH_FUZZ_CHECK(t[c] == -1 || knownLabels.count(t[c]) == 1,
                         "tetrahedron %d lists %d, the label of no inserted point", k, t[c]);
      if (t[c] != -1) listedLabels.insert(t[c]);
    }
    // Faces in the documented order, sharing the corners' coordinates.
    const float* const* f = l.faces[k][0];
    const float* const* g = l.faces[k][1];
    const float* const* h = l.faces[k][2];
    const float* const* e = l.faces[k][3];
    auto same = [](const float* a, const float* b) { return std::memcmp(a, b, 3 * sizeof(float)) == 0; };
    ZORMESH_FUZZ_CHECK(same(f[0], g[0]) && same(f[0], h[0]) && same(f[1], g[1]) && same(f[1], e[0]) &&
                           same(f[2], h[1]) && same(f[2], e[1]) && same(g[2], h[2]) && same(g[2], e[2]),
                       "the faces of tetrahedron %d do not share its four corners", k);
    for (int c = 0; c < 4; ++c) {
      const float* p = l.corner(k, c);
      ZORMESH_FUZZ_CHECK(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]),
                         "corner %d of tetrahedron %d is not finite", c, k);
      // A vertex that carries its label alone sits where it was inserted.
      if (t[c] != -1 && labelsOneVertex(t[c])) {
        ZORMESH_FUZZ_CHECK(bitsOf(p) == positionOf.at(t[c]), "vertex %d is listed at (%g %g %g), not where it was put",
                           t[c], p[0], p[1], p[2]);
      }
    }
    for (int c = 0; c < 4; ++c) {
      int face[3], n = 0;
      for (int d = 0; d < 4; ++d) {
        if (d != c) face[n++] = t[d];
      }
      tetFaceLabels.push_back(labelsOf<3>(face));
    }
  }
  std::sort(tetFaceLabels.begin(), tetFaceLabels.end());
  tetFaceLabels.erase(std::unique(tetFaceLabels.begin(), tetFaceLabels.end()), tetFaceLabels.end());
  if (!hidden) {
    std::set<int> expected = knownLabels;
    expected.erase(-1);
    ZORMESH_FUZZ_CHECK(listedLabels == expected, "%zu labels listed, %zu vertices carry a label",
                       listedLabels.size(), expected.size());
  }

  // Every facet is a face of a listed tetrahedron, and every face of a
  // listed tetrahedron off the cube's corners is a facet, once when every
  // label names one vertex.
  std::vector<FaceLabels> facetLabels;
  bool labelsUnique = true;
  for (int label : knownLabels) labelsUnique = labelsUnique && (label == -1 || labelsOneVertex(label));
  for (int k = 0; k < l.facetCount; ++k) {
    const FaceLabels f = labelsOf<3>(l.facets[k]);
    // (A facet whose two tetrahedra both touch a hidden vertex is listed
    // without them.)
    if (!hidden) {
      ZORMESH_FUZZ_CHECK(holds(tetFaceLabels, f), "facet %d (%d %d %d) is no face of a listed tetrahedron", k,
                         l.facets[k][0], l.facets[k][1], l.facets[k][2]);
    }
    facetLabels.push_back(f);
  }
  std::sort(facetLabels.begin(), facetLabels.end());
  for (std::size_t k = 1; k < facetLabels.size() && labelsUnique; ++k) {
    const FaceLabels& f = facetLabels[k];
    ZORMESH_FUZZ_CHECK(hasCubeCorner(f) || f != facetLabels[k - 1], "facet (%d %d %d) listed twice", f[0], f[1], f[2]);
  }
  if (!hidden && labelsUnique) {
    for (const auto& f : tetFaceLabels) {
      if (!hasCubeCorner(f)) ZORMESH_FUZZ_CHECK(holds(facetLabels, f), "a face of the tetrahedra is no facet");
    }
  }

  // A located point lies in the tetrahedron it names.
  for (int query = 0; query < 4 && !in.empty(); ++query) {
    float p[3];
    const int pick = static_cast<int>(in.below(static_cast<unsigned>(l.tetCount) + 1));
    if (pick < l.tetCount) {
      // A point inside (or on) a listed tetrahedron: a mix of its corners.
      const unsigned w[4] = {in.below(4u) + 0u, in.below(4u), in.below(4u), in.below(4u) + 1u};
      const double sum = w[0] + w[1] + w[2] + w[3];
      for (int k = 0; k < 3; ++k) {
        double x = 0;
        for (int c = 0; c < 4; ++c) x += w[c] * static_cast<double>(l.corner(pick, c)[k]);
        p[k] = static_cast<float>(x / sum);
      }
    } else {
      for (int k = 0; k < 3; ++k) p[k] = in.anyFloat();
    }
    int ids[4] = {7, 7, 7, 7};
    int coincident = 7;
    if (!mesh.LocatePoint(p, ids, &coincident)) continue;
    ZORMESH_FUZZ_CHECK(coincident >= -1 && coincident <= 3, "coincident %d", coincident);
    if (coincident >= 0) {
      ZORMESH_FUZZ_CHECK(ids[coincident] == -1 || knownLabels.count(ids[coincident]) == 1,
                         "located on the vertex %d, the label of no inserted point", ids[coincident]);
      continue;
    }
    const std::array<int, 4> located = labelsOf<4>(ids);
    if (std::count(located.begin(), located.end(), 0) != 0) continue;  // hidden from the listing
    bool found = false, inside = false;
    for (int k = 0; k < l.tetCount && !inside; ++k) {
      if (labelsOf<4>(l.tets[k]) != located) continue;
      found = true;
      inside = contains(l, k, p);
    }
    ZORMESH_FUZZ_CHECK(found, "the located tetrahedron (%d %d %d %d) is not listed", ids[0], ids[1], ids[2], ids[3]);
    ZORMESH_FUZZ_CHECK(inside, "(%g %g %g) is not inside the tetrahedron (%d %d %d %d) it was located in", p[0],
                       p[1], p[2], ids[0], ids[1], ids[2], ids[3]);
  }

  // Dihedral-angle sums: an edge of the listing has a positive sum, two
  // vertices without an edge 0, an identifier never given -1.
  if (labelsUnique && !hidden && l.tetCount > 0) {
    const int* t = l.tets[in.below(static_cast<unsigned>(l.tetCount))];
    const int a = t[in.below(4)], b = t[in.below(4)];
    if (a != -1 && b != -1 && a != b && model.positionsOf.at(a).size() == 1 &&
        model.positionsOf.at(b).size() == 1) {
      const double sum = mesh.GetDihedralAngleSum(a, b);
      ZORMESH_FUZZ_CHECK(std::isfinite(sum) && sum > 0, "the edge (%d %d) has the angle sum %g", a, b, sum);
    }
  }
  int unknown = 1000;
  while (model.positionsOf.count(unknown) != 0) ++unknown;
  ZORMESH_FUZZ_CHECK(mesh.GetDihedralAngleSum(unknown, unknown + 1) == -1.0, "an unknown identifier has a sum");

  // One Voronoi cell per vertex that does not carry -1.
  float**** cells = nullptr;
  int vertexCount = -5;
  int* neighbourCounts = nullptr;
  int** polygonSizes = nullptr;
  mesh.GetVoronoiCells(&cells, &vertexCount, &neighbourCounts, &polygonSizes);
  int expectedCells = 0;
  for (const auto& entry : model.lastIdentifier) expectedCells += entry.second != -1;
  ZORMESH_FUZZ_CHECK(vertexCount == expectedCells, "%d Voronoi cells for %d vertices", vertexCount, expectedCells);
  for (int p = 0; p < vertexCount; ++p) {
    ZORMESH_FUZZ_CHECK(neighbourCounts[p] >= 4, "a vertex with %d neighbours", neighbourCounts[p]);
    for (int m = 0; m < neighbourCounts[p]; ++m) {
      ZORMESH_FUZZ_CHECK(polygonSizes[p][m] >= 3, "a Voronoi polygon of %d corners", polygonSizes[p][m]);
      for (int q = 0; q < polygonSizes[p][m]; ++q) std::free(cells[p][m][q]);
      std::free(cells[p][m]);
    }
    std::free(cells[p]);
    std::free(polygonSizes[p]);
  }
  std::free(cells);
  std::free(polygonSizes);
  std::free(neighbourCounts);
}

/// Adds a point and checks the answer against the bound (when the box is
/// finite and the bound known) and against LocatePoint at the same place.
void addPoint(ZOR3DDelaunayMesh& mesh, Model& model, const float p[3], int id, double bound) {
  const int result = mesh.AddPoint(p[0], p[1], p[2], id);
  ZORMESH_FUZZ_CHECK(result == 0 || result == -1, "AddPoint answered %d", result);
  if (bound > 0) {
    const bool within = std::fabs(p[0]) <= bound && std::fabs(p[1]) <= bound && std::fabs(p[2]) <= bound;
    ZORMESH_FUZZ_CHECK((result == 0) == within, "AddPoint(%g %g %g) answered %d within the bound %g", p[0], p[1],
                       p[2], result, bound);
  }
  float snapped[3] = {p[0], p[1], p[2]};
  int ids[4] = {7, 7, 7, 7};
  int coincident = 7;
  const bool located = mesh.LocatePoint(snapped, ids, &coincident);
  ZORMESH_FUZZ_CHECK(located == (result == 0), "AddPoint answered %d, LocatePoint %d", result, located);
  if (!located) return;
  ZORMESH_FUZZ_CHECK(coincident >= 0 && coincident <= 3 && ids[coincident] == id,
                     "a point just added with %d is located on %d (corner %d)", id,
                     coincident >= 0 && coincident <= 3 ? ids[coincident] : -99, coincident);
  model.add(bitsOf(snapped), id);
}

/// The points factory: a null mesh exactly for the refused arguments; then
/// every point it kept is a vertex whose label is that of the last point at
/// its position.
ZOR3DDelaunayMesh* fromPoints(FuzzInput& in, Model& model) {
  int count = static_cast<int>(in.below(kMaxPoints + 2)) - 1;  // -1 .. kMaxPoints
  int order = static_cast<int>(in.below(3));
  if (order == 2) order = in.i32();
  std::vector<std::array<float, 3>> xyz(static_cast<std::size_t>(std::max(count, 0)));
  std::vector<float*> points(xyz.size());
  std::vector<int> ids(xyz.size());
  const float lo = in.anyFloat(), hi = in.anyFloat();
  for (std::size_t i = 0; i < xyz.size(); ++i) {
    const uint8_t kind = in.byte();
    if (kind % 16 == 0) {
      points[i] = nullptr;
    } else if (kind % 4 == 1 && i > 0) {
      xyz[i] = xyz[in.below(static_cast<unsigned>(i))];  // a repeated point
      points[i] = xyz[i].data();
    } else {
      for (int k = 0; k < 3; ++k) xyz[i][k] = in.coordinateIn(lo, hi);
      points[i] = xyz[i].data();
    }
    ids[i] = in.identifier();
  }
  ZOR3DDelaunayMesh* mesh = ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(
      points.empty() ? nullptr : points.data(), ids.empty() ? nullptr : ids.data(), count,
      static_cast<ZOR3DDelaunayInsertOrder>(order));
  const bool refused = count < 1 || (order != 0 && order != 1);
  ZORMESH_FUZZ_CHECK((mesh == nullptr) == refused, "count %d, order %d: mesh %p", count, order,
                     static_cast<void*>(mesh));
  if (mesh == nullptr) return nullptr;
  // Where each kept point lies and which label the last point there gave.
  for (int i = 0; i < count; ++i) {
    if (points[i] == nullptr) continue;
    float snapped[3] = {xyz[i][0], xyz[i][1], xyz[i][2]};
    if (!std::isfinite(snapped[0]) || !std::isfinite(snapped[1]) || !std::isfinite(snapped[2])) continue;
    int located[4];
    int coincident = 7;
    if (!mesh->LocatePoint(snapped, located, &coincident)) continue;  // beyond the bound: refused
    ZORMESH_FUZZ_CHECK(coincident >= 0 && coincident <= 3, "point %d within the bound is no vertex", i);
    model.add(bitsOf(snapped), ids[i]);
  }
  for (int i = 0; i < count; ++i) {
    if (points[i] == nullptr || !std::isfinite(xyz[i][0]) || !std::isfinite(xyz[i][1]) ||
        !std::isfinite(xyz[i][2]))
      continue;
    float snapped[3] = {xyz[i][0], xyz[i][1], xyz[i][2]};
    int located[4];
    int coincident = 7;
    if (!mesh->LocatePoint(snapped, located, &coincident)) continue;
    const int expected = model.lastIdentifier.at(bitsOf(snapped));
    ZORMESH_FUZZ_CHECK(located[coincident] == expected, "point %d is located on %d, the last point there gave %d",
                       i, located[coincident], expected);
  }
  return mesh;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  Model model;
  ZOR3DDelaunayMesh* mesh = nullptr;
  double bound = 0;  // 0: not known
  float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  if (in.byte() % 4 == 0) {
    mesh = fromPoints(in, model);
    if (mesh == nullptr) return 0;
  } else {
    for (int k = 0; k < 3; ++k) lo[k] = in.anyFloat();
    for (int k = 0; k < 3; ++k) hi[k] = in.anyFloat();
    mesh = ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(lo, hi);
    ZORMESH_FUZZ_CHECK(mesh != nullptr, "the box factory refused a box");
    double m = 0;
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      finite = finite && std::isfinite(lo[k]) && std::isfinite(hi[k]);
      m = std::max({m, std::fabs(static_cast<double>(lo[k])), std::fabs(static_cast<double>(hi[k]))});
    }
    if (finite) bound = coordinateBoundOf(m);
  }
  int added = 0, listings = 0;
  std::vector<std::array<float, 3>> given;
  for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
    const unsigned kind = in.below(8);
    if (kind < 5 && added < kMaxPoints) {
      float p[3];
      if (kind == 4 && !given.empty()) {
        const auto& q = given[in.below(static_cast<unsigned>(given.size()))];
        std::copy(q.begin(), q.end(), p);
      } else {
        for (int k = 0; k < 3; ++k) p[k] = in.coordinateIn(lo[k], hi[k]);
      }
      given.push_back({p[0], p[1], p[2]});
      addPoint(*mesh, model, p, in.identifier(), bound);
      ++added;
    } else if (kind < 7) {
      float p[3];
      for (int k = 0; k < 3; ++k) p[k] = in.anyFloat();
      int ids[4];
      int coincident = 7;
      const bool located = mesh->LocatePoint(p, ids, &coincident);
      if (bound > 0) {
        const bool within = std::fabs(p[0]) <= bound && std::fabs(p[1]) <= bound && std::fabs(p[2]) <= bound;
        ZORMESH_FUZZ_CHECK(located == within, "LocatePoint(%g %g %g) answered %d, bound %g", p[0], p[1], p[2],
                           located, bound);
      }
    } else if (listings < kMaxListingRounds) {
      // A few rounds per input: each walks every listing, so that more
      // would make a run slow without checking much more.
      checkListings(*mesh, model, in);
      ++listings;
    }
  }
  checkListings(*mesh, model, in);
  delete mesh;
  return 0;
}
