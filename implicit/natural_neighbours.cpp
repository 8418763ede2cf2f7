// Natural-neighbour (Laplace) coordinates by a simulated insertion that
// writes nothing into the mesh.

#include "implicit/natural_neighbours.h"

#include <cmath>
#include <vector>

#include "delaunay/circumcentre.h"
#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "implicit/query.h"
#include "platform/message_stream.h"

namespace zormesh {

namespace {

/// faceState bits: star faces 0-2 joined, edges from corners 0-2 to the
/// query point measured, centre filled.
constexpr uint8_t kJoinedBit = 1;
constexpr uint8_t kMeasuredBit = 8;
constexpr uint8_t kCentreBit = 64;

/// Lists v as a natural neighbour unless this query listed it already.
inline void listNeighbour(NaturalNeighbourScratch& s, const TetVertex* v) {
  bool entered = false;
  int32_t& position = s.listed.enter(v, -1, &entered);
  if (!entered) return;
  position = static_cast<int32_t>(s.neighbours.size());
  s.neighbours.push_back(const_cast<TetVertex*>(v));
  s.weights.push_back(0.0);
}

/// The builder of walkBoundaryFaces that makes no tetrahedron: it numbers
/// the boundary faces in the order the insertion would make their star
/// tetrahedra, lists the corners of each edge as the walk meets it (the
/// order of the natural neighbours), and keeps the joins in faceState.
class StarLister {
 public:
  using Made = int32_t;
  StarLister(BoundaryFace* faces, NaturalNeighbourScratch& scratch) : faces(faces), s(scratch) {}

  int32_t make(int32_t k) {
    BoundaryFace& face = faces[k];
    // Any non-null value tells the walk that the face was entered; the
    // face's cavity tetrahedron is at hand.
    face.created = face.t;
    const int* c = kFaceCorners[face.face];
    const TetVertex** corner = &s.corners[3 * static_cast<std::size_t>(k)];
    corner[0] = face.t->vertex[c[0]];
    corner[1] = face.t->vertex[c[1]];
    corner[2] = face.t->vertex[c[2]];
    s.faceState[static_cast<std::size_t>(k)] = 0;
    s.order.push_back(k);
    return k;
  }
  static int32_t made(int32_t k) { return k; }
  bool open(int32_t, int32_t k, int side) {
    // Face `side` of the star tetrahedron holds the query point and the
    // edge of corners side + 1 and side + 2.
    const TetVertex* const* corner = &s.corners[3 * static_cast<std::size_t>(k)];
    listNeighbour(s, corner[(side + 1) % 3]);
    listNeighbour(s, corner[(side + 2) % 3]);
    return (s.faceState[static_cast<std::size_t>(k)] & (kJoinedBit << side)) == 0;
  }
  void join(int32_t, int32_t k, int side, int32_t other, int e) {
    s.faceState[static_cast<std::size_t>(k)] |= static_cast<uint8_t>(kJoinedBit << side);
    s.faceState[static_cast<std::size_t>(other)] |= static_cast<uint8_t>(kJoinedBit << e);
  }

 private:
  BoundaryFace* faces;
  NaturalNeighbourScratch& s;
};

/// The circumcentre of face k's star tetrahedron (its three corners, then
/// the query point), computed once per query.
inline const float* starCentre(NaturalNeighbourScratch& s, int32_t k) {
  float* centre = &s.centres[3 * static_cast<std::size_t>(k)];
  uint8_t& state = s.faceState[static_cast<std::size_t>(k)];
  if ((state & kCentreBit) == 0) {
    const TetVertex* const* corner = &s.corners[3 * static_cast<std::size_t>(k)];
    float squaredRadius = 0.0f;
    circumcentreOfCorners(corner[0], corner[1], corner[2], &s.probe, centre, &squaredRadius);
    state |= kCentreBit;
  }
  return centre;
}

/// The local index of v among the corners of face k.
inline int cornerOf(const NaturalNeighbourScratch& s, int32_t k, const TetVertex* v) {
  const TetVertex* const* corner = &s.corners[3 * static_cast<std::size_t>(k)];
  return corner[0] == v ? 0 : corner[1] == v ? 1 : 2;
}

/// Measures the Voronoi facet between the query point and every neighbour
/// of kind 2 (the polygon of the star's circumcentres around the edge from
/// the query point to it) and adds area / distance to its weight and to the
/// total. The star tetrahedra are taken in the order they would be made,
/// the edges from their corners 0, 1, 2 in turn, each edge once.
void measureFacets(NaturalNeighbourScratch& s) {
  const BoundaryFace* const faces = s.cavity.faces.data();
  const TetVertex* const probe = &s.probe;
  const std::size_t starSize = s.order.size();
  for (const int32_t k : s.order) {
    for (int j = 0; j < 3; ++j) {
      if ((s.faceState[static_cast<std::size_t>(k)] & (kMeasuredBit << j)) != 0) continue;
      const TetVertex* const v = s.corners[3 * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)];

      // The facet's corners, in turning order: from a star tetrahedron with
      // v as corner i, the turn around (v, query point) crosses its face
      // (i + 2) % 3. Each tetrahedron of the turn is marked so that the
      // edge is measured once.
      s.polygon.clear();
      int32_t current = k;
      int i = j;
      std::size_t steps = 0;
      do {
        s.polygon.push_back(starCentre(s, current));
        s.faceState[static_cast<std::size_t>(current)] |= static_cast<uint8_t>(kMeasuredBit << i);
        current = faces[current].across[(i + 2) % 3];
        i = cornerOf(s, current, v);
      } while (current != k && ++steps < starSize);

      if (v->kind != kDataPointKind) continue;
      const std::size_t count = s.polygon.size();
      double sum = 0.0;
      if (count >= 3) {
        const float* c0 = s.polygon[0];
        for (std::size_t m = 1; m + 1 < count; ++m) {
          const float* c1 = s.polygon[m];
          const float* c2 = s.polygon[m + 1];
          const double ux = static_cast<double>(c1[0]) - c0[0], uy = static_cast<double>(c1[1]) - c0[1],
                       uz = static_cast<double>(c1[2]) - c0[2];
          const double wx = static_cast<double>(c2[0]) - c0[0], wy = static_cast<double>(c2[1]) - c0[1],
                       wz = static_cast<double>(c2[2]) - c0[2];
          const double cx = uy * wz - uz * wy, cy = uz * wx - ux * wz, cz = ux * wy - uy * wx;
          sum += static_cast<float>(std::sqrt(cx * cx + cy * cy + cz * cz));
        }
      }
      const float area = static_cast<float>(0.5 * sum);
      const float dx = probe->x - v->x, dy = probe->y - v->y, dz = probe->z - v->z;
      const float distance = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz)));
      const float weight = area / distance;
      s.weights[static_cast<std::size_t>(*s.listed.lookUp(v))] += weight;
      s.totalWeight += weight;
    }
  }
}

/// Divides the weights by their total. A zero total leaves every coordinate
/// 0 (with a message); a total that is not finite (a degenerate facet) gives
/// the whole weight to the listed vertex nearest to the query point.
void normaliseWeights(NaturalNeighbourScratch& s) {
  if (s.totalWeight == 0.0) {
    PrintTo(MessageStream, "\nFound a null region for vertex simulated for insertion. exiting.");
    return;
  }
  const std::size_t count = s.neighbours.size();
  if (!std::isfinite(s.totalWeight)) {
    const TetVertex* probe = &s.probe;
    std::size_t nearest = count;
    float best = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
      const TetVertex* v = s.neighbours[k];
      const float dx = v->x - probe->x, dy = v->y - probe->y, dz = v->z - probe->z;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (nearest == count || d < best) {
        nearest = k;
        best = d;
      }
    }
    for (std::size_t k = 0; k < count; ++k) s.weights[k] = k == nearest ? 1.0 : 0.0;
    s.totalWeight = 1.0;
  }
  for (std::size_t k = 0; k < count; ++k) s.weights[k] /= s.totalWeight;
}

/// The scratch of the mesh's own queries (simulateInsertion), kept with its
/// recorder.
NaturalNeighbourScratch& meshScratch(TetMesh& mesh) {
  InsertionRecorder& recorder = *mesh.recorder;
  if (recorder.scratch == nullptr) recorder.scratch.reset(new NaturalNeighbourScratch);
  return static_cast<NaturalNeighbourScratch&>(*recorder.scratch);
}

}  // namespace

NaturalNeighbourScratch::NaturalNeighbourScratch() : probe() {
  // A vertex of no mesh: only its position and kind are ever read.
  probe.kind = kDataPointKind;
  probe.index = -1;
}

int naturalNeighbourCoordinates(const TetMesh& mesh, const float q[3], NaturalNeighbourScratch& s) {
  // The query set-up of setUpQuery, into the scratch's own probe.
  const double bound = mesh.grid.bound;
  for (int k = 0; k < 3; ++k) {
    const double c = q[k];
    if (!(c <= bound && c >= -bound)) return kQueryOutside;  // a NaN fails too
  }
  TetVertex& probe = s.probe;
  probe.x = q[0];
  probe.y = q[1];
  probe.z = q[2];
  snapCoordinate(mesh.grid, probe.x);
  snapCoordinate(mesh.grid, probe.y);
  snapCoordinate(mesh.grid, probe.z);
  probe.kind = kDataPointKind;

  const StartPoint start = findStartTetrahedron(mesh, &probe, 0);
  Tetrahedron* located[kMaxLevels] = {};
  TetVertex* hit = descendHierarchy(mesh, start.level, located, &probe, start.tet);
  if (hit != nullptr) {
    s.hit = hit;
    return kQueryOnVertex;
  }
  // A walk left the cube, or the boundary of the cavity is not a closed
  // surface: neither happens for a point inside the bound of a Delaunay
  // tetrahedralisation.
  if (located[0] == nullptr) return kQueryOutside;
  if (!findCavityReadOnly(mesh, probe.position(), located[0], s.cavity)) return kQueryOutside;

  s.neighbours.clear();
  s.weights.clear();
  s.totalWeight = 0.0;
  s.listed.clear();
  s.order.clear();
  const std::size_t faceCount = static_cast<std::size_t>(s.cavity.faceCount);
  if (s.corners.size() < 3 * faceCount) {
    s.corners.resize(3 * faceCount);
    s.centres.resize(3 * faceCount);
  }
  if (s.faceState.size() < faceCount) s.faceState.resize(faceCount);
  StarLister lister(s.cavity.faces.data(), s);
  walkBoundaryFaces(s.cavity.faces.data(), s.cavity.startFace, s.cavity.frames, lister);
  measureFacets(s);
  normaliseWeights(s);
  return kQueryInside;
}

int simulateInsertion(TetMesh& mesh, const float q[3]) {
  mesh.advanceStamp();
  if (setUpQuery(mesh, q) == kQueryOutside) return kQueryOutside;
  NaturalNeighbourScratch& s = meshScratch(mesh);
  const int status = naturalNeighbourCoordinates(mesh, q, s);
  if (status == kQueryOnVertex) {
    mesh.queryHit = s.hit;
    mesh.queryStatus = kQueryOnVertex;
    return kQueryOnVertex;
  }
  if (status == kQueryOutside) {
    mesh.queryStatus = kQueryOutside;
    return kQueryOutside;
  }
  // Publish: the previous neighbours lose their coordinates, the new ones
  // get theirs.
  InsertionRecorder& recorder = *mesh.recorder;
  for (TetVertex* v : recorder.naturalNeighbours) vertexAttributes(v).nnWeight = 0.0;
  recorder.naturalNeighbours.assign(s.neighbours.begin(), s.neighbours.end());
  for (std::size_t k = 0; k < s.neighbours.size(); ++k) vertexAttributes(s.neighbours[k]).nnWeight = s.weights[k];
  recorder.totalWeight = s.totalWeight;
  return kQueryInside;
}

}  // namespace zormesh
