// The exported Delaunay mesh: factories, insertion by identifier and the
// listings read back in the host's identifiers.
//
// Every listing counts first and fills second, walking the same sequence
// twice with the same test. Arrays handed to the host come from calloc, or
// from malloc for rows written whole at once (the host releases them with
// free); a listing under construction is kept by a HostBlocks guard, so that
// memory exhaustion half-way frees what was built before std::bad_alloc
// reaches the host.

#include "delaunay/delaunay_mesh_impl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "delaunay/insertion.h"
#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "delaunay/circumcentre.h"

namespace zormesh {

namespace {

/// The blocks of a host listing under construction. Each block is zeroed
/// (calloc), or left as malloc gives it when its caller writes it whole at
/// once, and registered; all are freed when the guard goes out of scope,
/// unless release() was called because the listing was handed over.
class HostBlocks {
 public:
  HostBlocks() = default;
  HostBlocks(const HostBlocks&) = delete;
  HostBlocks& operator=(const HostBlocks&) = delete;
  ~HostBlocks() {
    for (void* block : blocks_) std::free(block);
  }

  /// A zeroed array of `count` T (at least one element is allocated, so that
  /// an empty listing is still a distinct block the host can free).
  /// @throws std::bad_alloc when calloc returns null
  template <class T>
  T* allocate(std::size_t count) {
    return static_cast<T*>(track(std::calloc(std::max<std::size_t>(count, 1), sizeof(T))));
  }

  /// The same, not zeroed: for a block whose every element the caller
  /// writes at once (a row of identifiers).
  /// @throws std::bad_alloc when malloc returns null
  template <class T>
  T* allocateWritten(std::size_t count) {
    return static_cast<T*>(track(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T))));
  }

  /// Makes room to track `count` blocks, so that a listing of one block per
  /// row does not regrow the tracking list as it goes.
  void reserve(std::size_t count) { blocks_.reserve(count); }

  /// Hands every block over to the host: nothing is freed any more.
  void release() { blocks_.clear(); }

 private:
  /// Registers a block just allocated (null: the allocation failed).
  /// @throws std::bad_alloc when block is null or cannot be registered (it
  ///         is freed then)
  void* track(void* block) {
    if (block == nullptr) throw std::bad_alloc();
    try {
      blocks_.push_back(block);
    } catch (...) {
      std::free(block);
      throw;
    }
    return block;
  }

  std::vector<void*> blocks_;
};

bool hasNullCorner(const Tetrahedron* t) {
  return t->vertex[0] == nullptr || t->vertex[1] == nullptr || t->vertex[2] == nullptr ||
         t->vertex[3] == nullptr;
}

/// Identifier 0 hides a tetrahedron from the listings.
bool isReportedTetrahedron(const Tetrahedron* t) {
  return t->vertex[0]->index != 0 && t->vertex[1]->index != 0 && t->vertex[2]->index != 0 &&
         t->vertex[3]->index != 0;
}

/// Calls visit(t) for every reported tetrahedron of the level-0 list, in list
/// order; stops at a tetrahedron with a null corner.
template <class Visit>
void forEachReportedTetrahedron(const TetMesh& mesh, Visit visit) {
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    if (hasNullCorner(t)) return;
    if (isReportedTetrahedron(t)) visit(t);
  }
}

/// Calls visit(t, i) for every reported face of the facet iteration: the
/// face opposite t->vertex[i], whose corners are vertex[(i+1)%4],
/// vertex[(i+2)%4], vertex[(i+3)%4], none with identifier 0. Stops at a
/// tetrahedron with a null corner.
template <class Visit>
void forEachReportedFacet(const TetMesh& mesh, Visit visit) {
  for (FacetIterator it(mesh); !it.done(); it.advance()) {
    Tetrahedron* t = it.tetrahedron();
    if (hasNullCorner(t)) return;
    const int i = it.face();
    if (t->vertex[(i + 1) % 4]->index != 0 && t->vertex[(i + 2) % 4]->index != 0 &&
        t->vertex[(i + 3) % 4]->index != 0) {
      visit(t, i);
    }
  }
}

/// Calls visit(v) for every vertex of the vertex iteration whose identifier
/// is not -1 (this leaves out the cube corners).
template <class Visit>
void forEachReportedVertex(const TetMesh& mesh, Visit visit) {
  for (VertexIterator it(mesh); !it.done(); it.advance()) {
    if (it.vertex()->index != -1) visit(it.vertex());
  }
}

/// A double-precision vector of the dihedral-angle computation.
struct Vector3 {
  double x, y, z;
};

/// a - b, each coordinate subtracted in float and then widened.
Vector3 difference(const TetVertex* a, const TetVertex* b) {
  const float x = a->x - b->x, y = a->y - b->y, z = a->z - b->z;
  return Vector3{x, y, z};
}

Vector3 cross(const Vector3& u, const Vector3& w) {
  return Vector3{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

/// Scales v to unit length in double; a vector of length 0 stays unchanged.
void normaliseInPlace(Vector3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0.0) return;
  v.x /= length;
  v.y /= length;
  v.z /= length;
}

/// The dihedral angle, in radians, of tetrahedron (a, b, c, d) at its edge
/// cd: the angle between the normals of the faces acd and bcd.
double dihedralAngleAtOppositeEdge(const TetVertex* a, const TetVertex* b, const TetVertex* c,
                                   const TetVertex* d) {
  Vector3 n1 = cross(difference(a, c), difference(a, d));
  Vector3 n2 = cross(difference(c, b), difference(d, b));
  normaliseInPlace(n1);
  normaliseInPlace(n2);
  // Two unit normals can give a cosine a few units in the last place beyond
  // +-1 for a nearly flat tetrahedron; acos would turn that into a NaN.
  const double cosine = std::clamp(n1.x * n2.x + n1.y * n2.y + n1.z * n2.z, -1.0, 1.0);
  return std::acos(cosine);
}

/// Builds the TetMesh with `build`, or null when memory runs out.
TetMesh* buildMesh(MeshBuilder build, const float boxMin[3], const float boxMax[3]) {
  try {
    return build(boxMin, boxMax);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool isFinitePoint(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

/// The box of the factories over points: the float bounding box of the
/// points with a finite position, widened on both sides of each axis by
/// float(0.1 * (max - min)); all zero when no point has one.
void pointsBox(float* const* points, int count, float lo[3], float hi[3]) {
  // Only the points that have a position count. A NaN or infinite
  // coordinate would make the whole box, and with it the grid, meaningless.
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = 0.0f;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    const float* p = points[i];
    if (p == nullptr || !isFinitePoint(p)) continue;
    for (int k = 0; k < 3; ++k) {
      if (first || p[k] < lo[k]) lo[k] = p[k];
      if (first || p[k] > hi[k]) hi[k] = p[k];
    }
    first = false;
  }
  for (int k = 0; k < 3; ++k) {
    const float extent = hi[k] - lo[k];
    const float margin = static_cast<float>(0.1 * static_cast<double>(extent));
    lo[k] -= margin;
    hi[k] += margin;
  }
}

}  // namespace

TetMesh* newTetMesh(const float boxMin[3], const float boxMax[3]) {
  return new TetMesh(boxMin, boxMax);
}

DelaunayMeshImpl::DelaunayMeshImpl(TetMesh* tetMesh) : mesh(tetMesh) {}

DelaunayMeshImpl::~DelaunayMeshImpl() {
  delete mesh;
  mesh = nullptr;
  idMap.clear();
}

DelaunayMeshImpl* DelaunayMeshImpl::createFromPoints(float** points, int* ids, int count,
                                                     MeshBuilder build) {
  if (points == nullptr || ids == nullptr || count < 1) return nullptr;

  float lo[3], hi[3];
  pointsBox(points, count, lo, hi);
  std::unique_ptr<DelaunayMeshImpl> impl(new DelaunayMeshImpl(buildMesh(build, lo, hi)));
  if (impl->mesh == nullptr) return impl.release();
  for (int i = 0; i < count; ++i) {
    const float* p = points[i];
    if (p != nullptr) impl->insert(p[0], p[1], p[2], ids[i]);
  }
  return impl.release();
}

DelaunayMeshImpl* DelaunayMeshImpl::createFromPointsInOrder(float** points, int* ids, int count,
                                                            ZOR3DDelaunayInsertOrder order,
                                                            MeshBuilder build) {
  if (order == ZOR_INSERT_IN_INPUT_ORDER) return createFromPoints(points, ids, count, build);
  if (order != ZOR_INSERT_SPATIALLY_SORTED) return nullptr;
  if (points == nullptr || ids == nullptr || count < 1) return nullptr;

  float lo[3], hi[3];
  pointsBox(points, count, lo, hi);
  std::unique_ptr<DelaunayMeshImpl> impl(new DelaunayMeshImpl(buildMesh(build, lo, hi)));
  if (impl->mesh == nullptr) return impl.release();

  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<TetVertex*> vertexOf(n, nullptr);
  {
    const std::vector<uint32_t> sequence = sortedInsertionOrder(*impl->mesh, points, n);
    insertInOrder(*impl->mesh, points, sequence, vertexOf.data(), kSortedInsertionSearch);
  }
  // The identifiers, given in input order as insert() gives them while it
  // inserts: the insertion order decided only which point of a group of
  // coinciding ones made the vertex, so the later point's identifier must
  // win here, whatever that order was, and so must the later point of an
  // identifier given twice.
  for (std::size_t i = 0; i < n; ++i) {
    TetVertex* v = vertexOf[i];
    if (v == nullptr) continue;  // a skipped point
    v->kind = kDataPointKind;
    v->index = ids[i];
    impl->idMap[ids[i]] = v;
  }
  return impl.release();
}

DelaunayMeshImpl* DelaunayMeshImpl::createOverBox(const float* boxMin, const float* boxMax,
                                                  MeshBuilder build) {
  if (boxMin == nullptr || boxMax == nullptr) return nullptr;
  return new DelaunayMeshImpl(buildMesh(build, boxMin, boxMax));
}

bool DelaunayMeshImpl::insert(float x, float y, float z, int id) {
  // insertPoint refuses a point with a NaN coordinate or one outside the
  // coordinate bound before it takes any record; a point that coincides with
  // an existing vertex returns that vertex, which then takes the new
  // identifier while the old one keeps mapping to it.
  TetVertex* v = insertPoint(*mesh, x, y, z, nullptr);
  if (v == nullptr) return false;
  v->kind = kDataPointKind;
  v->index = id;
  idMap[id] = v;
  return true;
}

int DelaunayMeshImpl::AddPoint(float x, float y, float z, int id) {
  if (mesh == nullptr) return -1;
  return insert(x, y, z, id) ? 0 : -1;
}

void DelaunayMeshImpl::GetTetrahedra(int*** tetrahedra, int* count) {
  if (mesh == nullptr || tetrahedra == nullptr || count == nullptr) return;
  int n = 0;
  forEachReportedTetrahedron(*mesh, [&](const Tetrahedron*) { ++n; });
  if (*tetrahedra != nullptr) {
    std::free(*tetrahedra);  // the outer array only; its blocks are the host's
    *tetrahedra = nullptr;
  }
  *count = 0;

  HostBlocks blocks;
  blocks.reserve(static_cast<std::size_t>(n) + 1);
  int** list = blocks.allocate<int*>(static_cast<std::size_t>(n));
  int k = 0;
  forEachReportedTetrahedron(*mesh, [&](const Tetrahedron* t) {
    if (k == n) return;
    int* ids = blocks.allocateWritten<int>(4);
    for (int c = 0; c < 4; ++c) ids[c] = t->vertex[c]->index;
    list[k++] = ids;
  });
  blocks.release();
  *tetrahedra = list;
  *count = n;
}

void DelaunayMeshImpl::GetCircumspheres(float** spheres, int* count) {
  if (mesh == nullptr || spheres == nullptr || count == nullptr) return;
  int n = 0;
  forEachReportedTetrahedron(*mesh, [&](const Tetrahedron*) { ++n; });

  HostBlocks blocks;
  float* values = blocks.allocate<float>(4 * static_cast<std::size_t>(n));
  int k = 0;
  forEachReportedTetrahedron(*mesh, [&](Tetrahedron* t) {
    if (k == n) return;
    const float* centre = computeCircumcentre(t);
    float* sphere = values + 4 * static_cast<std::size_t>(k++);
    sphere[0] = centre[0];
    sphere[1] = centre[1];
    sphere[2] = centre[2];
    sphere[3] = tetAttributes(t).squaredRadius;
  });
  blocks.release();
  *spheres = values;
  *count = n;
}

void DelaunayMeshImpl::GetFacets(int*** facets, int* count) {
  if (mesh == nullptr || facets == nullptr || count == nullptr) return;
  int n = 0;
  forEachReportedFacet(*mesh, [&](const Tetrahedron*, int) { ++n; });
  if (*facets != nullptr) {
    std::free(*facets);  // the outer array only
    *facets = nullptr;
  }
  *count = 0;

  HostBlocks blocks;
  blocks.reserve(static_cast<std::size_t>(n) + 1);
  int** list = blocks.allocate<int*>(static_cast<std::size_t>(n));
  int k = 0;
  forEachReportedFacet(*mesh, [&](const Tetrahedron* t, int i) {
    if (k == n) return;
    int* ids = blocks.allocateWritten<int>(3);
    for (int c = 0; c < 3; ++c) ids[c] = t->vertex[(i + 1 + c) % 4]->index;
    list[k++] = ids;
  });
  blocks.release();
  *facets = list;
  *count = n;
}

double DelaunayMeshImpl::GetDihedralAngleSum(int id1, int id2) {
  if (mesh == nullptr) return -1.0;
  const auto first = idMap.find(id1);
  const auto second = idMap.find(id2);
  if (first == idMap.end() || second == idMap.end()) return -1.0;
  TetVertex* a = first->second;
  TetVertex* b = second->second;
  // Two identifiers of one vertex (a duplicate point) name no edge.
  if (a == b || a->levelTets[0] == nullptr || b->levelTets[0] == nullptr) return -1.0;

  std::vector<Tetrahedron*> starA, starB;
  mesh->advanceStamp();
  collectStar(*mesh, a, a->levelTets[0], starA);
  mesh->advanceStamp();
  collectStar(*mesh, b, b->levelTets[0], starB);
  // Every tetrahedron of b's star, and only those, now carries the current
  // stamp: membership is one comparison.
  const int32_t inStarB = static_cast<int32_t>(mesh->stampCounter);

  double sum = 0.0;
  for (Tetrahedron* t : starA) {
    if (t->stamp != inStarB) continue;
    const int edge = kEdgeNumber[localIndex(t, a)][localIndex(t, b)];
    const TetVertex* c = t->vertex[kEdgeOpposite[edge][0]];
    const TetVertex* d = t->vertex[kEdgeOpposite[edge][1]];
    if (c == nullptr || d == nullptr) return -1.0;
    sum += dihedralAngleAtOppositeEdge(a, b, c, d);
  }
  return sum;
}

void DelaunayMeshImpl::GetVoronoiCells(float***** cells, int* vertexCount, int** neighbourCounts,
                                       int*** polygonSizes) {
  if (mesh == nullptr || cells == nullptr || vertexCount == nullptr ||
      neighbourCounts == nullptr || polygonSizes == nullptr) {
    return;
  }
  int n = 0;
  forEachReportedVertex(*mesh, [&](const TetVertex*) { ++n; });

  HostBlocks blocks;
  const std::size_t vertices = static_cast<std::size_t>(n);
  float**** cellList = blocks.allocate<float***>(vertices);
  int* counts = blocks.allocate<int>(vertices);
  int** sizes = blocks.allocate<int*>(vertices);

  /// A Delaunay neighbour w of the current vertex, with the first
  /// tetrahedron of the star that holds the edge to it.
  struct Neighbour {
    const TetVertex* w;
    Tetrahedron* t;
  };
  std::vector<Tetrahedron*> star;
  std::vector<Neighbour> neighbours;
  std::unordered_set<const TetVertex*> listed;
  std::vector<const float*> centres;

  int p = 0;
  forEachReportedVertex(*mesh, [&](TetVertex* v) {
    if (p == n) return;
    star.clear();
    mesh->advanceStamp();
    collectStar(*mesh, v, v->levelTets[0], star);

    neighbours.clear();
    listed.clear();
    for (Tetrahedron* t : star) {
      if (hasNullCorner(t)) break;
      const int iv = localIndex(t, v);
      for (int j = 0; j < 4; ++j) {
        const TetVertex* w = t->vertex[j];
        if (j == iv || w == v) continue;
        if (listed.insert(w).second) neighbours.push_back(Neighbour{w, t});
      }
    }

    const std::size_t k = neighbours.size();
    int* polygonSize = blocks.allocate<int>(k);
    float*** polygons = blocks.allocate<float**>(k);
    for (std::size_t m = 0; m < k; ++m) {
      // Turn around the edge vw from the neighbour's tetrahedron until the
      // turn comes back to it. Every tetrahedron of the turn holds v, so the
      // turn never exceeds the star (a bound that only a broken mesh meets).
      const Neighbour& nb = neighbours[m];
      centres.clear();
      Tetrahedron* t = nb.t;
      for (;;) {
        const EdgeTurn turn = edgeTurn(t, v, nb.w);
        t->edgeMark[kEdgeNumber[turn.i][turn.j]] = 1;
        centres.push_back(computeCircumcentre(t));
        Tetrahedron* next = t->neighbour[turn.next];
        if (next == nb.t || next == nullptr || next->stamp < 0 || centres.size() > star.size()) {
          break;
        }
        t = next;
      }
      float** polygon = blocks.allocate<float*>(centres.size());
      for (std::size_t q = 0; q < centres.size(); ++q) {
        float* point = blocks.allocate<float>(3);
        point[0] = centres[q][0];
        point[1] = centres[q][1];
        point[2] = centres[q][2];
        polygon[q] = point;
      }
      polygons[m] = polygon;
      polygonSize[m] = static_cast<int>(centres.size());
    }
    counts[p] = static_cast<int>(k);
    sizes[p] = polygonSize;
    cellList[p] = polygons;
    ++p;
  });
  blocks.release();
  *cells = cellList;
  *vertexCount = n;
  *neighbourCounts = counts;
  *polygonSizes = sizes;
}

void DelaunayMeshImpl::GetTetrahedronFaces(float***** faces, int* count) {
  if (mesh == nullptr || faces == nullptr || count == nullptr) return;
  int n = 0;
  forEachReportedTetrahedron(*mesh, [&](const Tetrahedron*) { ++n; });
  if (*faces != nullptr) {
    std::free(*faces);  // the outer array only
    *faces = nullptr;
  }
  *count = 0;

  static constexpr int kFaces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  HostBlocks blocks;
  float**** list = blocks.allocate<float***>(static_cast<std::size_t>(n));
  int k = 0;
  forEachReportedTetrahedron(*mesh, [&](const Tetrahedron* t) {
    if (k == n) return;
    float*** tetFaces = blocks.allocate<float**>(4);
    for (int f = 0; f < 4; ++f) {
      float** face = blocks.allocate<float*>(3);
      for (int c = 0; c < 3; ++c) {
        const TetVertex* v = t->vertex[kFaces[f][c]];
        float* corner = blocks.allocate<float>(3);
        corner[0] = v->x;
        corner[1] = v->y;
        corner[2] = v->z;
        face[c] = corner;
      }
      tetFaces[f] = face;
    }
    list[k++] = tetFaces;
  });
  blocks.release();
  *faces = list;
  *count = n;
}

bool DelaunayMeshImpl::LocatePoint(float* point, int* ids, int* coincident) {
  if (mesh == nullptr || point == nullptr || ids == nullptr || coincident == nullptr) return false;
  *coincident = -1;
  // Locate a copy and hand the snapped coordinates back only when they are
  // usable: a point outside the coordinate bound would otherwise come back
  // with infinite coordinates.
  float snapped[3] = {point[0], point[1], point[2]};
  Tetrahedron* t = locatePoint(*mesh, snapped, coincident);
  if (isSnappedPointValid(snapped)) {
    point[0] = snapped[0];
    point[1] = snapped[1];
    point[2] = snapped[2];
  }
  if (t == nullptr || hasNullCorner(t)) return false;
  for (int c = 0; c < 4; ++c) ids[c] = t->vertex[c]->index;
  return true;
}

}  // namespace zormesh

ZOR3DDelaunayMesh::~ZOR3DDelaunayMesh() = default;

ZOR3DDelaunayMesh* ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float** points, int* ids,
                                                              int count) {
  return zormesh::DelaunayMeshImpl::createFromPoints(points, ids, count);
}

ZOR3DDelaunayMesh* ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float** points, int* ids, int count,
                                                              ZOR3DDelaunayInsertOrder order) {
  return zormesh::DelaunayMeshImpl::createFromPointsInOrder(points, ids, count, order);
}

ZOR3DDelaunayMesh* ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(float* const boxMin,
                                                              float* const boxMax) {
  return zormesh::DelaunayMeshImpl::createOverBox(boxMin, boxMax);
}
