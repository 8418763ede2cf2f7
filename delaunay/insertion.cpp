// Point insertion: conflict search, cavity removal and filling, in every
// level of the hierarchy from the point's drawn level down to level 0.

#include "delaunay/insertion.h"

#include <cstring>

#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "platform/zor_env.h"

namespace zormesh {

namespace {

inline void unlinkFromLevel(Tetrahedron* t) {
  t->prev->next = t->next;
  t->next->prev = t->prev;
}

inline void pushConflict(MeshStore& store, Tetrahedron* t) {
  t->prev = nullptr;
  t->next = store.conflictHead;
  if (store.conflictHead != nullptr) {
    store.conflictHead->prev = t;
  } else {
    store.conflictTail = t;
  }
  store.conflictHead = t;
}

/// Records a tetrahedron found in conflict (its stamp is already 0). The
/// level-list unlinking waits until the search is over (see moveCavityOut):
/// it touches the two list neighbours, unrelated records that are rarely in
/// cache, so their loads are started here and overlap with the search. Its
/// own neighbours are tested next: start loading them too.
inline void recordConflict(std::vector<Tetrahedron*>& cavity, Tetrahedron* n) {
  cavity.push_back(n);
  prefetchRecord(n->prev);
  prefetchRecord(n->next);
  for (const Tetrahedron* m : n->neighbour) prefetchRecord(m);
}

/// Unlinks the cavity's tetrahedra from their level list and puts them, in
/// the order they were found, at the front of the conflict list: the same
/// lists as unlinking each one as it is found, since nothing reads them
/// during the search.
inline void moveCavityOut(MeshStore& store, const std::vector<Tetrahedron*>& cavity) {
  for (Tetrahedron* t : cavity) unlinkFromLevel(t);
  for (Tetrahedron* t : cavity) pushConflict(store, t);
}

const char* searchSetting() {
  static const char* const value = ZORGetEnv("CLD_LEGACY_3D_MESHER");
  return value;
}

}  // namespace

ConflictSearch processConflictSearch() {
  // Unset, or exactly "yes" (with its terminating zero), selects the legacy
  // search; any other value the queued one. Looked up and compared once.
  static const ConflictSearch choice = [] {
    const char* value = searchSetting();
    return value == nullptr || std::strcmp(value, "yes") == 0 ? ConflictSearch::Legacy
                                                              : ConflictSearch::Queued;
  }();
  return choice;
}

void conflictSearchLegacy(TetMesh& mesh, Tetrahedron* start) {
  // The depth-first search of the neighbours in the order 0-3, recursing
  // into each conflicting one as it is found. Cavities of degenerate inputs
  // (points on a sphere) reach many thousands of tetrahedra, so the
  // recursion runs on an explicit stack of (tetrahedron, next face) frames;
  // the visiting order is exactly the recursive one.
  const float* p = mesh.insertingVertex->position();
  std::vector<std::pair<Tetrahedron*, int>>& stack = mesh.searchStack;
  mesh.cavity.clear();
  recordConflict(mesh.cavity, start);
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
    if (inSphereConflict(mesh.grid, n, p) != 0) {
      recordConflict(mesh.cavity, n);
      stack.emplace_back(n, 0);  // invalidates `frame`
    } else {
      mesh.cavityFacet = FacetRef{t, i};
    }
  }
}

void conflictSearchQueued(TetMesh& mesh, Tetrahedron* start) {
  // Breadth first: the cavity list, in the order of discovery, is the queue.
  const float* p = mesh.insertingVertex->position();
  std::vector<Tetrahedron*>& queue = mesh.cavity;
  queue.clear();
  recordConflict(queue, start);
  for (std::size_t cursor = 0; cursor < queue.size(); ++cursor) {
    Tetrahedron* t = queue[cursor];
    for (int i = 0; i < 4; ++i) {
      Tetrahedron* n = t->neighbour[i];
      if (n->stamp == kConflictStamp) continue;
      if (inSphereConflict(mesh.grid, n, p) != 0) {
        recordConflict(queue, n);
      } else {
        mesh.cavityFacet = FacetRef{t, i};
      }
    }
  }
}

void fillCavity(TetMesh& mesh, Tetrahedron* t0, int f0) {
  // Corners of the new tetrahedron for face f of a conflicting t: the face's
  // three corners, ordered so that with the new vertex P as corner 3 the new
  // tetrahedron keeps t's orientation (P takes the place of t.vertex[f]).
  static constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};
  // The edge (a, b) of face s of a new tetrahedron, s = 0, 1, 2 (each of these
  // faces holds P); the order makes the turn around it run inside the cavity.
  static constexpr int kFaceEdge[3][2] = {{1, 2}, {2, 0}, {0, 1}};

  TetVertex* const p = mesh.insertingVertex;
  const int level = mesh.insertLevel;
  std::vector<FillFrame>& frames = mesh.fillFrames;
  frames.clear();
  frames.push_back(FillFrame{t0, f0, nullptr, 0});

  while (!frames.empty()) {
    FillFrame& frame = frames.back();
    Tetrahedron* const t = frame.conflicting;
    if (frame.created == nullptr) {
      const int f = frame.face;
      Tetrahedron* n = mesh.newTetrahedron(level);
      n->vertex[0] = t->vertex[kFaceCorners[f][0]];
      n->vertex[1] = t->vertex[kFaceCorners[f][1]];
      n->vertex[2] = t->vertex[kFaceCorners[f][2]];
      n->vertex[3] = p;
      for (TetVertex* corner : n->vertex) corner->levelTets[level] = n;
      Tetrahedron* outside = t->neighbour[f];
      n->neighbour[3] = outside;
      for (Tetrahedron*& slot : outside->neighbour) {
        if (slot == t) {
          slot = n;
          break;
        }
      }
      frame.created = n;
    }
    if (frame.state == 3) {
      frames.pop_back();
      continue;
    }

    Tetrahedron* const n = frame.created;
    const int s = frame.state++;
    if (n->neighbour[s] != nullptr) continue;

    // Turn around the edge (a, b) inside the cavity, from t, up to the
    // boundary face (c, k) that follows face (t, f) around the edge.
    TetVertex* const a = n->vertex[kFaceEdge[s][0]];
    TetVertex* const b = n->vertex[kFaceEdge[s][1]];
    Tetrahedron* c = t;
    int k;
    for (;;) {
      k = kTurn[localIndex(c, a)][localIndex(c, b)];
      if (c->neighbour[k]->stamp != kConflictStamp) break;
      c = c->neighbour[k];
    }
    Tetrahedron* const across = c->neighbour[k];
    Tetrahedron* const x = across->neighbour[kOther[localIndex(across, a)][localIndex(across, b)]];
    if (x->stamp == kConflictStamp) {
      // x is still c: the face (c, k) has no new tetrahedron yet.
      frames.push_back(FillFrame{c, k, nullptr, 0});  // invalidates `frame`
    } else {
      // x is the new tetrahedron made for face (c, k): join it to n.
      n->neighbour[s] = x;
      x->neighbour[kOther[localIndex(x, a)][localIndex(x, b)]] = n;
    }
  }
}

TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status) {
  return insertPoint(mesh, x, y, z, status, processConflictSearch());
}

TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status,
                       ConflictSearch search) {
  // Snap first and refuse a point that is not a number or lies outside the
  // bound before anything of the mesh changes: such a point cannot be
  // located, and its coordinates would corrupt every predicate.
  float p[3] = {x, y, z};
  snapCoordinate(mesh.grid, p[0]);
  snapCoordinate(mesh.grid, p[1]);
  snapCoordinate(mesh.grid, p[2]);
  if (!isSnappedPointValid(p)) return nullptr;

  mesh.advanceStamp();
  const int level = drawLevel(mesh.levelGenerator, mesh.maxLevel);
  TetVertex* v = mesh.newVertex(p[0], p[1], p[2], level);
  while (level > mesh.topLevel) mesh.addLevel();

  const StartPoint start = findStartTetrahedron(mesh, v, level);
  Tetrahedron* located[kMaxLevels] = {};
  TetVertex* existing = descendHierarchy(mesh, start.level, located, v, start.tet);
  // A failed walk leaves the slots below it empty, so level 0 tells.
  const bool lost = existing == nullptr && located[0] == nullptr;
  if (existing != nullptr || lost) {
    if (existing != nullptr && status != nullptr) *status = 1;
    mesh.releaseVertex(v);
    return existing;
  }

  updateSamples(mesh, v, level);
  MeshStore& store = mesh.store;
  for (int l = level; l >= 0; --l) {
    Tetrahedron* t = located[l];
    t->stamp = kConflictStamp;
    mesh.insertLevel = static_cast<int16_t>(l);
    mesh.insertingVertex = v;
    if (search == ConflictSearch::Legacy) {
      conflictSearchLegacy(mesh, t);
    } else {
      conflictSearchQueued(mesh, t);
    }
    moveCavityOut(store, mesh.cavity);
    fillCavity(mesh, mesh.cavityFacet.tet, mesh.cavityFacet.face);
    if (store.conflictHead != nullptr) {
      store.conflictTail->next = store.freeTets;
      store.freeTets = store.conflictHead;
      store.conflictHead = store.conflictTail = nullptr;
    }
    ++mesh.levelCounts[l];
  }
  if (status != nullptr) *status = 2;
  return v;
}

}  // namespace zormesh
