// Natural-neighbour (Laplace) coordinates by a simulated insertion.

#include "implicit/natural_neighbours.h"

#include <cmath>
#include <vector>

#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "platform/message_stream.h"
#include "delaunay/circumcentre.h"
#include "implicit/query.h"

namespace zormesh {

namespace {

/// Corners of the star tetrahedron on face f of a cavity tetrahedron t: the
/// face's corners in the order that, with the probe as corner 3, keeps t's
/// orientation (the probe takes the place of t.vertex[f]).
constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
/// The edge (a, b) of face s of a star tetrahedron (s = 0, 1, 2: the faces
/// holding the probe), ordered so that the turn around it from the cavity
/// tetrahedron runs inside the cavity.
constexpr int kFaceEdge[3][2] = {{1, 2}, {2, 0}, {0, 1}};
/// The corner pairs of a tetrahedron, in the order the facets are measured.
constexpr int kCornerPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

/// The cavity of the probe: every tetrahedron whose circumsphere holds it,
/// depth first from `start` in neighbour order (an explicit stack keeps the
/// recursive order without risking the caller's stack on huge cavities).
/// Each member gets stamp 0 and is listed in `cavity`; the last boundary
/// face met is recorded in mesh.cavityFacet.
/// Records a tetrahedron of the cavity (its stamp is already 0) and starts
/// loading what the query reads of it next: its neighbours, tested next;
/// its attributes, where its star tetrahedra go; its corners' attributes,
/// which list them as neighbours. All of these lie scattered over the
/// mesh's memory.
inline void recordCavityTetrahedron(std::vector<Tetrahedron*>& cavity, Tetrahedron* t) {
  cavity.push_back(t);
  for (const Tetrahedron* n : t->neighbour) prefetchRecord(n);
  prefetchRecord(&tetAttributes(t));
  for (TetVertex* v : t->vertex) prefetchRecord(&vertexAttributes(v));
}

void searchCavity(TetMesh& mesh, Tetrahedron* start, std::vector<Tetrahedron*>& cavity) {
  const float* p = mesh.insertingVertex->position();
  std::vector<std::pair<Tetrahedron*, int>>& stack = mesh.searchStack;
  start->stamp = kConflictStamp;
  recordCavityTetrahedron(cavity, start);
  stack.clear();
  stack.emplace_back(start, 0);
  while (!stack.empty()) {
    std::pair<Tetrahedron*, int>& frame = stack.back();
    if (frame.second == 4) {
      stack.pop_back();
      continue;
    }
    Tetrahedron* t = frame.first;
    const int i = frame.second++;
    Tetrahedron* n = t->neighbour[i];
    if (n->stamp == kConflictStamp) continue;
    // 1 inside; -1 (the probe on a corner, excluded by the location) counts
    // as inside too.
    if (inSphereConflict(mesh.grid, n, p) != 0) {
      n->stamp = kConflictStamp;
      recordCavityTetrahedron(cavity, n);
      stack.emplace_back(n, 0);  // invalidates `frame`
    } else {
      mesh.cavityFacet = FacetRef{t, i};
    }
  }
}

/// Lists v as a natural neighbour unless this query listed it already.
inline void listNeighbour(InsertionRecorder& recorder, TetVertex* v, uint32_t stamp) {
  VertexAttributes& a = vertexAttributes(v);
  if (a.nnStamp == stamp) return;
  a.nnStamp = stamp;
  recorder.naturalNeighbours.push_back(v);
}

/// Builds one star tetrahedron per boundary face of the cavity, joining the
/// face to the probe, linked to each other across the faces that hold the
/// probe; depth first across the edges of the boundary from mesh.cavityFacet.
/// The vertices of the boundary are listed as they are met.
void buildStar(TetMesh& mesh, InsertionRecorder& recorder, uint32_t stamp) {
  TetVertex* const probe = mesh.insertingVertex;
  std::vector<FillFrame>& frames = mesh.fillFrames;
  frames.clear();
  frames.push_back(FillFrame{mesh.cavityFacet.tet, mesh.cavityFacet.face, nullptr, 0});
  while (!frames.empty()) {
    FillFrame& frame = frames.back();
    Tetrahedron* const t = frame.conflicting;
    if (frame.created == nullptr) {
      const int f = frame.face;
      Tetrahedron* s = mesh.newTetrahedron(0, t->vertex[kFaceCorners[f][0]], t->vertex[kFaceCorners[f][1]],
                                           t->vertex[kFaceCorners[f][2]], probe);
      tetAttributes(t).starTetrahedron[f] = s;
      recorder.starTetrahedra.push_back(s);
      // Across the base face: the tetrahedron outside the cavity. Its own
      // link keeps pointing at t: the mesh is not rewired.
      s->neighbour[3] = t->neighbour[f];
      frame.created = s;
    }
    if (frame.state == 3) {
      frames.pop_back();
      continue;
    }
    Tetrahedron* const s = frame.created;
    const int side = frame.state++;
    TetVertex* const a = s->vertex[kFaceEdge[side][0]];
    TetVertex* const b = s->vertex[kFaceEdge[side][1]];
    listNeighbour(recorder, a, stamp);
    listNeighbour(recorder, b, stamp);
    if (s->neighbour[side] != nullptr) continue;

    // Turn around the edge (a, b) inside the cavity up to the boundary face
    // (c, k) that follows (t, f) around it.
    Tetrahedron* c = t;
    int k;
    for (;;) {
      k = kTurn[localIndex(c, a)][localIndex(c, b)];
      if (c->neighbour[k]->stamp != kConflictStamp) break;
      c = c->neighbour[k];
    }
    Tetrahedron* const x = tetAttributes(c).starTetrahedron[k];
    if (x == nullptr) {
      frames.push_back(FillFrame{c, k, nullptr, 0});  // invalidates `frame`
    } else {
      s->neighbour[side] = x;
      x->neighbour[kOther[localIndex(x, a)][localIndex(x, b)]] = s;
    }
  }
}

/// Measures the Voronoi facet between the probe and every neighbour of kind
/// 2 (the polygon of the star's circumcentres around the edge from the
/// probe to it) and adds area / distance to its weight and to the total.
void measureFacets(TetMesh& mesh, InsertionRecorder& recorder) {
  TetVertex* const probe = mesh.insertingVertex;
  const std::size_t starSize = recorder.starTetrahedra.size();
  for (Tetrahedron* s : recorder.starTetrahedra) {
    for (const int* pair : kCornerPairs) {
      if (s->edgeMark[kEdgeNumber[pair[0]][pair[1]]] != 0) continue;
      TetVertex* v;
      if (s->vertex[pair[0]] == probe) {
        v = s->vertex[pair[1]];
      } else if (s->vertex[pair[1]] == probe) {
        v = s->vertex[pair[0]];
      } else {
        continue;
      }

      // The facet's corners, in turning order; each tetrahedron of the turn
      // is marked so that the edge is measured once.
      recorder.facetPolygon.clear();
      recorder.facetLast = -1;
      Tetrahedron* current = s;
      std::size_t steps = 0;
      do {
        recorder.facetPolygon.push_back(computeCircumcentre(current));
        ++recorder.facetLast;
        const EdgeTurn turn = edgeTurn(current, probe, v);
        current->edgeMark[kEdgeNumber[turn.i][turn.j]] = 1;
        current = current->neighbour[turn.next];
      } while (current != s && current != nullptr && ++steps < starSize);

      if (v->kind != kDataPointKind) continue;
      const std::size_t k = recorder.facetPolygon.size();
      double sum = 0.0;
      if (k >= 3) {
        const float* c0 = static_cast<const float*>(recorder.facetPolygon[0]);
        for (std::size_t j = 1; j + 1 < k; ++j) {
          const float* c1 = static_cast<const float*>(recorder.facetPolygon[j]);
          const float* c2 = static_cast<const float*>(recorder.facetPolygon[j + 1]);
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
      vertexAttributes(v).nnWeight += weight;
      recorder.totalWeight += weight;
    }
  }
}

/// Divides the weights by their total. A zero total leaves every coordinate
/// 0 (with a message); a total that is not finite (a degenerate facet) gives
/// the whole weight to the listed vertex nearest to the probe.
void normaliseWeights(TetMesh& mesh, InsertionRecorder& recorder) {
  if (recorder.totalWeight == 0.0) {
    PrintTo(MessageStream, "\nFound a null region for vertex simulated for insertion. exiting.");
    return;
  }
  if (!std::isfinite(recorder.totalWeight)) {
    const TetVertex* probe = mesh.insertingVertex;
    TetVertex* nearest = nullptr;
    float best = 0.0f;
    for (TetVertex* v : recorder.naturalNeighbours) {
      const float dx = v->x - probe->x, dy = v->y - probe->y, dz = v->z - probe->z;
      const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (nearest == nullptr || d < best) {
        nearest = v;
        best = d;
      }
    }
    for (TetVertex* v : recorder.naturalNeighbours) vertexAttributes(v).nnWeight = v == nearest ? 1.0 : 0.0;
    recorder.totalWeight = 1.0;
  }
  for (TetVertex* v : recorder.naturalNeighbours) vertexAttributes(v).nnWeight /= recorder.totalWeight;
}

/// Takes the star down and leaves the cavity as it was before the query
/// (with empty caches): the star's records go back to the pool exactly where
/// they came from.
void takeDownStar(TetMesh& mesh, InsertionRecorder& recorder, const TetPoolMark& mark) {
  for (Tetrahedron* s : recorder.starTetrahedra) {
    TetMesh::resetTetrahedron(s);
    s->prev->next = s->next;
    s->next->prev = s->prev;
  }
  for (Tetrahedron* t : recorder.conflictTetrahedra) TetMesh::resetTetrahedron(t);
  mesh.rewindTetrahedronPool(mark, recorder.starTetrahedra);
  recorder.conflictTetrahedra.clear();
  recorder.starTetrahedra.clear();
}

}  // namespace

int simulateInsertion(TetMesh& mesh, const float q[3]) {
  mesh.advanceStamp();
  if (setUpQuery(mesh, q) == kQueryOutside) return kQueryOutside;
  TetVertex* const probe = mesh.queryVertex;

  const StartPoint start = findStartTetrahedron(mesh, probe, 0);
  Tetrahedron* located[kMaxLevels] = {};
  TetVertex* hit = descendHierarchy(mesh, start.level, located, probe, start.tet);
  if (hit != nullptr) {
    mesh.queryHit = hit;
    mesh.queryStatus = kQueryOnVertex;
    return kQueryOnVertex;
  }
  if (located[0] == nullptr) {  // a walk left the cube: not for a point inside the bound
    mesh.queryStatus = kQueryOutside;
    return kQueryOutside;
  }

  InsertionRecorder& recorder = *mesh.recorder;
  recorder.reserve();
  for (TetVertex* v : recorder.naturalNeighbours) vertexAttributes(v).nnWeight = 0.0;
  recorder.naturalNeighbours.clear();
  recorder.totalWeight = 0.0;
  recorder.conflictTetrahedra.clear();
  recorder.starTetrahedra.clear();

  mesh.insertingVertex = probe;
  searchCavity(mesh, located[0], recorder.conflictTetrahedra);
  const TetPoolMark mark = mesh.markTetrahedronPool();
  const uint32_t stamp = mesh.stampCounter;
  buildStar(mesh, recorder, stamp);
  measureFacets(mesh, recorder);
  normaliseWeights(mesh, recorder);
  takeDownStar(mesh, recorder, mark);
  return kQueryInside;
}

}  // namespace zormesh
