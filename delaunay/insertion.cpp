// Point insertion: conflict search, cavity removal and filling, in every
// level of the hierarchy from the point's drawn level down to level 0.

#include "delaunay/insertion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "delaunay/location.h"
#include "delaunay/predicates.h"
#include "delaunay/spatial_sort.h"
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

/// Starts loading the four neighbours of n: when n is in conflict, their
/// stamps are what the search reads next.
inline void prefetchNeighbours(const Tetrahedron* n) {
  for (const Tetrahedron* m : n->neighbour) prefetchTetrahedron(m);
}

/// Records a tetrahedron found in conflict (its stamp is already 0) whose
/// neighbours are loading already. The level-list unlinking waits until the
/// search is over (see moveCavityOut): it touches the two list neighbours,
/// unrelated records that are rarely in cache, so their loads are started
/// here and overlap with the search.
inline void recordLoadedConflict(std::vector<Tetrahedron*>& cavity, Tetrahedron* n) {
  cavity.push_back(n);
  prefetchRecord(n->prev);
  prefetchRecord(n->next);
}

/// recordLoadedConflict for a tetrahedron whose neighbours nobody has asked
/// for yet: its own neighbours are tested next, so start loading them too.
inline void recordConflict(std::vector<Tetrahedron*>& cavity, Tetrahedron* n) {
  recordLoadedConflict(cavity, n);
  prefetchNeighbours(n);
}

/// Unlinks the cavity's tetrahedra from their level list and puts them, in
/// the order they were found, at the front of the conflict list: the same
/// lists as unlinking each one as it is found, since nothing reads them
/// during the search.
inline void moveCavityOut(MeshStore& store, const std::vector<Tetrahedron*>& cavity) {
  for (Tetrahedron* t : cavity) unlinkFromLevel(t);
  for (Tetrahedron* t : cavity) pushConflict(store, t);
}

/// The conflict test of the searches. In a level no point has been inserted
/// into yet, every inner tetrahedron is in conflict with the point (the
/// cube's corners are placed so that its circumspheres hold every point the
/// mesh accepts) and no outer one is: the outcome, and the stamp the test
/// leaves, are known without evaluating the predicate.
inline bool inConflict(TetMesh& mesh, bool pristine, Tetrahedron* n, const float* p) {
  if (pristine) {
    if (n->stamp < 0) return false;  // outer tetrahedron
    n->stamp = kConflictStamp;
    return true;
  }
  return inSphereConflict(mesh.grid, n, p) != 0;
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
  // recursion runs on an explicit stack; the visiting order is exactly the
  // recursive one. The stack holds only the suspended frames (a tetrahedron
  // and the face to go on with once the one it descended into is done): the
  // frame being searched stays in registers.
  const float* p = mesh.insertingVertex->position();
  const bool pristine = mesh.isPristineLevel(mesh.insertLevel);
  std::vector<std::pair<Tetrahedron*, int>>& stack = mesh.searchStack;
  mesh.cavity.clear();
  recordConflict(mesh.cavity, start);
  stack.clear();
  Tetrahedron* t = start;
  int i = 0;
  for (;;) {
    while (i < 4) {
      Tetrahedron* n = t->neighbour[i];
      if (n->stamp != kConflictStamp) {
        // Should n be in conflict, the search goes on at once with its
        // neighbours' stamps: start loading them before the test rather than
        // after it, while the test waits for n's corners. The loads are
        // wasted when n is not in conflict, but on a sphere's large cavities
        // the records arrive sooner and the search runs faster.
        prefetchNeighbours(n);
        if (inConflict(mesh, pristine, n, p)) {
          recordLoadedConflict(mesh.cavity, n);
          stack.emplace_back(t, i + 1);
          t = n;
          i = 0;
          continue;
        }
        mesh.cavityFacet = FacetRef{t, i};
      }
      ++i;
    }
    if (stack.empty()) break;
    t = stack.back().first;
    i = stack.back().second;
    stack.pop_back();
  }
}

void conflictSearchQueued(TetMesh& mesh, Tetrahedron* start) {
  // Breadth first: the cavity list, in the order of discovery, is the queue.
  const float* p = mesh.insertingVertex->position();
  const bool pristine = mesh.isPristineLevel(mesh.insertLevel);
  std::vector<Tetrahedron*>& queue = mesh.cavity;
  queue.clear();
  recordConflict(queue, start);
  for (std::size_t cursor = 0; cursor < queue.size(); ++cursor) {
    Tetrahedron* t = queue[cursor];
    for (int i = 0; i < 4; ++i) {
      Tetrahedron* n = t->neighbour[i];
      if (n->stamp == kConflictStamp) continue;
      if (inConflict(mesh, pristine, n, p)) {
        recordConflict(queue, n);
      } else {
        mesh.cavityFacet = FacetRef{t, i};
      }
    }
  }
}

namespace {

/// The new tetrahedron of the boundary face (t, f) of a cavity, joined to P
/// (mesh.insertingVertex) at mesh.insertLevel and linked to the tetrahedron
/// outside the face both ways; its faces 0-2 are left unlinked. Every
/// corner's link of the level points to it, so that the last new
/// tetrahedron holding a corner is the corner's link after the fill.
inline Tetrahedron* makeStarTetrahedron(TetMesh& mesh, Tetrahedron* t, int f) {
  const int level = mesh.insertLevel;
  Tetrahedron* n = mesh.newTetrahedron(level);
  // The corners are held in locals: the link stores below write pointers,
  // which the compiler must assume may overwrite n->vertex, so reading the
  // corners back from n would load each again after every store.
  const int* corners = kFaceCorners[f];
  TetVertex* const a = t->vertex[corners[0]];
  TetVertex* const b = t->vertex[corners[1]];
  TetVertex* const c = t->vertex[corners[2]];
  TetVertex* const p = mesh.insertingVertex;
  n->vertex[0] = a;
  n->vertex[1] = b;
  n->vertex[2] = c;
  n->vertex[3] = p;
  a->levelTets[level] = n;
  b->levelTets[level] = n;
  c->levelTets[level] = n;
  p->levelTets[level] = n;
  Tetrahedron* outside = t->neighbour[f];
  n->neighbour[3] = outside;
  // The slot of t among outside's neighbours, found by selects: which of
  // the four it is varies at random, so a search loop would mispredict.
  int slot = 3;
  slot = outside->neighbour[2] == t ? 2 : slot;
  slot = outside->neighbour[1] == t ? 1 : slot;
  slot = outside->neighbour[0] == t ? 0 : slot;
  outside->neighbour[slot] = n;
  return n;
}

}  // namespace

void fillCavityByTurning(TetMesh& mesh, Tetrahedron* t0, int f0) {
  // The edge (a, b) of face s of a new tetrahedron, s = 0, 1, 2 (each of these
  // faces holds P); the order makes the turn around it run inside the cavity.
  static constexpr int kFaceEdge[3][2] = {{1, 2}, {2, 0}, {0, 1}};

  std::vector<FillFrame>& frames = mesh.fillFrames;
  frames.clear();
  frames.push_back(FillFrame{t0, f0, nullptr, 0});

  while (!frames.empty()) {
    FillFrame& frame = frames.back();
    Tetrahedron* const t = frame.conflicting;
    if (frame.created == nullptr) frame.created = makeStarTetrahedron(mesh, t, frame.face);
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
      k = turnFace(localIndex(c, a), localIndex(c, b));
      if (c->neighbour[k]->stamp != kConflictStamp) break;
      c = c->neighbour[k];
    }
    Tetrahedron* const across = c->neighbour[k];
    Tetrahedron* const x = across->neighbour[kOther[localIndex(across, a)][localIndex(across, b)]];
    if (x->stamp == kConflictStamp) {
      // x is still c: the face (c, k) has no new tetrahedron yet.
      // Written field by field into the vector (invalidates `frame`): a frame
      // built on the stack and copied would be read back wider than it was
      // written, which stalls the store forwarding.
      FillFrame& next = frames.emplace_back();  // value-initialised: no record yet, state 0
      next.conflicting = c;
      next.face = k;
    } else {
      // x is the new tetrahedron made for face (c, k): join it to n.
      n->neighbour[s] = x;
      x->neighbour[kOther[localIndex(x, a)][localIndex(x, b)]] = n;
    }
  }
}

namespace {

/// The slot of the edge (a, b), a < b, in the edge table of a fill: the
/// one that holds it in this generation, or else the empty slot where it
/// belongs, with a and b entered (its generation still tells it apart). The
/// table has a power of two of slots (mask + 1), enough that a probe always
/// ends.
inline CavityEdge& edgeEntry(CavityEdge* table, std::size_t mask, uint32_t generation, const TetVertex* a,
                             const TetVertex* b) {
  const uint64_t ka = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(a));
  const uint64_t kb = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(b));
  std::size_t h = static_cast<std::size_t>(((ka * 0x9E3779B97F4A7C15ull) ^ (kb * 0xC2B2AE3D27D4EB4Full)) >> 32) & mask;
  // Whether the first slot probed is empty or holds the edge is a coin toss
  // (the edge's first or second face), so the test is evaluated whole, in
  // integer arithmetic rather than short-circuit branches: the loop's only
  // branch is taken on a collision, which the table's size makes rare.
  for (;;) {
    const CavityEdge& e = table[h];
    const uint64_t differ = (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(e.a)) ^ ka) |
                            (static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(e.b)) ^ kb);
    const uint64_t taken = uint64_t(0) - static_cast<uint64_t>(e.generation == generation);
    const uint64_t collision = differ & taken;  // nonzero: another edge's slot
    if (collision == 0) break;
    h = (h + 1) & mask;
  }
  CavityEdge& e = table[h];
  e.a = a;
  e.b = b;
  return e;
}

/// The slot of the edge (u, w) in the edge table of a fill, entered with
/// the generation's empty values when it was not there yet.
inline CavityEdge& edgeSlot(CavityEdge* table, std::size_t mask, uint32_t generation, const TetVertex* u,
                            const TetVertex* w) {
  CavityEdge& e = edgeEntry(table, mask, generation, u < w ? u : w, u < w ? w : u);
  if (e.generation != generation) {
    e.tet = nullptr;
    e.face = -1;
    e.generation = generation;
  }
  return e;
}

/// The edge table of a fill, sized for the current cavity, with a fresh
/// generation. A cavity of C tetrahedra has at most 2C + 2 boundary faces
/// (of its 4C faces, the C - 1 through which the search reached every
/// tetrahedron but the first are each shared by two of them), so at most
/// 3C + 3 edges: with at least 8C slots (and 64), under about 3/8 of them
/// are taken and probes stay short; ordinary cavities keep the table in the
/// first-level cache.
inline CavityEdge* prepareEdgeTable(TetMesh& mesh, std::size_t* mask, uint32_t* generation) {
  TetMesh::EdgeTable& scratch = mesh.edgeTable;
  std::size_t size = 64;
  while (size < 8 * mesh.cavity.size()) size *= 2;
  if (scratch.edges.size() < size) {
    scratch.edges.assign(size, CavityEdge{nullptr, nullptr, nullptr, 0, 0});
    scratch.generation = 0;
  }
  if (++scratch.generation == 0) {
    // After 2^32 fills: forget every old generation.
    for (CavityEdge& e : scratch.edges) e.generation = 0;
    scratch.generation = 1;
  }
  *mask = size - 1;  // probes stay in the part sized for this cavity, however large the table grew
  *generation = scratch.generation;
  return scratch.edges.data();
}

/// fillCavity's pairing for the first point of a level: the cavity is the
/// whole cube (all six of mesh.cubeTetrahedra), its boundary the cube's
/// surface, and kCubeSurfacePairs pairs the faces along each edge. Writes
/// the boundary faces into faces[0..12) in the order pairBoundaryFaces
/// would, with their `across` links, and returns the number of (t0, f0).
int32_t pairCubeSurface(TetMesh& mesh, BoundaryFace* faces, Tetrahedron* t0, int f0) {
  Tetrahedron* const* cube = mesh.cubeTetrahedra[mesh.insertLevel];
  int8_t faceNumber[6][4];
  int8_t cubeIndex[12];
  int32_t start = -1;
  int32_t count = 0;
  for (Tetrahedron* t : mesh.cavity) {
    int j = 0;
    while (cube[j] != t) ++j;  // the cavity is the cube: always found
    for (int f = 0; f < 4; ++f) {
      faceNumber[j][f] = -1;
      if (kCubeTetNeighbours[j][f] >= 0) continue;
      const int32_t k = count++;
      if (t == t0 && f == f0) start = k;
      faceNumber[j][f] = static_cast<int8_t>(k);
      cubeIndex[k] = static_cast<int8_t>(j);
      BoundaryFace& face = faces[k];
      face.t = t;
      face.face = f;
      face.created = nullptr;
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    BoundaryFace& face = faces[k];
    for (int s = 0; s < 3; ++s) {
      const CubeSurfaceEdge& e = kCubeSurfacePairs.across[cubeIndex[k]][face.face][s];
      face.across[s] = faceNumber[e.tet][e.face];
      face.acrossEdge[s] = e.edge;
    }
  }
  return start;
}

/// fillCavity's pairing in general: writes the boundary faces of the cavity
/// into faces[0..), in the order of mesh.cavity and of their face numbers,
/// pairs the two faces of each edge in the edge table, and returns the
/// number of (t0, f0); -1 when (t0, f0) is not a boundary face or some edge
/// lies on more than two faces (the boundary is then not a closed surface).
/// `faces` has room for the 2C + 2 boundary faces a cavity of C tetrahedra
/// has at most (see prepareEdgeTable).
int32_t pairBoundaryFaces(TetMesh& mesh, BoundaryFace* faces, Tetrahedron* t0, int f0) {
  std::size_t mask = 0;
  uint32_t generation = 0;
  CavityEdge* const table = prepareEdgeTable(mesh, &mask, &generation);
  int32_t start = -1;
  int32_t count = 0;
  bool paired = true;
  for (Tetrahedron* t : mesh.cavity) {
    for (int f = 0; f < 4; ++f) {
      if (t->neighbour[f]->stamp == kConflictStamp) continue;
      const int32_t k = count++;
      if (t == t0 && f == f0) start = k;
      BoundaryFace& face = faces[k];
      face.t = t;
      face.face = f;
      face.created = nullptr;
      const int* corners = kFaceCorners[f];
      const TetVertex* const corner[3] = {t->vertex[corners[0]], t->vertex[corners[1]], t->vertex[corners[2]]};
      // Edge s of the face is the one opposite its corner s.
      for (int s = 0; s < 3; ++s) {
        CavityEdge& e = edgeSlot(table, mask, generation, corner[(s + 1) % 3], corner[(s + 2) % 3]);
        if (e.face < 0) {
          e.face = 4 * k + s;  // the first face of the edge, and its edge number
        } else if (e.tet == nullptr) {
          const int32_t other = e.face / 4;
          const int otherEdge = e.face % 4;
          face.across[s] = other;
          face.acrossEdge[s] = static_cast<int8_t>(otherEdge);
          faces[other].across[otherEdge] = k;
          faces[other].acrossEdge[otherEdge] = static_cast<int8_t>(s);
          e.tet = t;  // marks the edge as paired
        } else {
          paired = false;  // a third face on one edge: not a closed surface
        }
      }
    }
  }
  return paired ? start : -1;
}

}  // namespace

void fillCavity(TetMesh& mesh, Tetrahedron* t0, int f0) {
  // The tetrahedra of fillCavityByTurning, made in the same order, from the
  // same records, and joined the same way: the depth-first walk over the
  // boundary faces is kept, only the way of finding the face across an edge
  // changes. The cavity is star-shaped from P, so its boundary is a closed
  // surface on which every edge lies on exactly two faces: the face that
  // the turn around the edge reaches is the edge's other face. A first pass
  // pairs the faces of each edge in a table, and the walk then reads its
  // answers from the faces themselves, where the turns walked a chain of
  // dependent loads through the cavity with a mispredicted exit per edge.
  // The first point of a level finds its pairs in a fixed table instead.
  //
  // The faces go into a buffer that only grows, written by index: its room
  // is known before the pairing (2C + 2 faces, and the cube's 12 for the
  // first point of a level), so no write checks for it.
  std::vector<BoundaryFace>& buffer = mesh.boundaryFaces;
  const std::size_t room = 2 * mesh.cavity.size() + 12;
  if (buffer.size() < room) buffer.resize(std::max(room, 2 * buffer.size()));
  BoundaryFace* const faces = buffer.data();
  const int32_t start = mesh.isPristineLevel(mesh.insertLevel) ? pairCubeSurface(mesh, faces, t0, f0)
                                                               : pairBoundaryFaces(mesh, faces, t0, f0);
  if (start < 0) {
    // Cannot happen for a cavity of a Delaunay tetrahedralisation; the
    // turns do not depend on the boundary being closed.
    fillCavityByTurning(mesh, t0, f0);
    return;
  }

  // The depth-first walk from the face `start`: it joins the new tetrahedron
  // of face k across its edges s = 0, 1, 2 in turn, and descends into the
  // face across an edge whose tetrahedron is not made yet. The stack holds
  // only the suspended faces (FillFrame::face, with `state` the edge to go
  // on with); the face being walked stays in registers.
  std::vector<FillFrame>& frames = mesh.fillFrames;
  frames.clear();
  int32_t k = start;
  int s = 0;
  Tetrahedron* n = makeStarTetrahedron(mesh, faces[k].t, faces[k].face);
  faces[k].created = n;
  for (;;) {
    while (s < 3) {
      if (n->neighbour[s] == nullptr) {
        const BoundaryFace& face = faces[k];
        const int32_t other = face.across[s];
        BoundaryFace& next = faces[other];
        if (next.created == nullptr) {
          FillFrame& suspended = frames.emplace_back();  // value-initialised
          suspended.face = k;
          suspended.state = s + 1;
          k = other;
          s = 0;
          n = makeStarTetrahedron(mesh, next.t, next.face);
          next.created = n;
          continue;
        }
        n->neighbour[s] = next.created;
        next.created->neighbour[face.acrossEdge[s]] = n;
      }
      ++s;
    }
    if (frames.empty()) break;
    k = frames.back().face;
    s = frames.back().state;
    frames.pop_back();
    n = faces[k].created;
  }
}

void fillCavityMatchingEdges(TetMesh& mesh) {
  // The boundary is a closed triangulated surface (the cavity is star-shaped
  // from P), so each of its edges lies on exactly two boundary faces, and the
  // new tetrahedra of those two faces are neighbours across the triangle of
  // the edge and P. A table of the edges pairs them: the first of the two
  // enters its face, the second finds it, and no walk orders the faces.
  std::size_t mask = 0;
  uint32_t generation = 0;
  CavityEdge* const table = prepareEdgeTable(mesh, &mask, &generation);

  // The boundary faces are the faces of cavity tetrahedra whose neighbour is
  // not in conflict (outer tetrahedra included); their stamps were all read
  // by the search just before. A new tetrahedron changes no link of the
  // cavity's tetrahedra, so each one is made as its face is found.
  for (Tetrahedron* t : mesh.cavity) {
    for (int f = 0; f < 4; ++f) {
      if (t->neighbour[f]->stamp == kConflictStamp) continue;
      Tetrahedron* n = makeStarTetrahedron(mesh, t, f);
      // Face s < 3 of n holds P and the edge of the two other corners among
      // vertex[0..2]. Whether n is the first or the second new tetrahedron on
      // an edge is a coin toss for the branch predictor, so both cases run
      // the same stores: the first links its face to itself and enters the
      // edge, the second joins the two both ways (overwriting the first's
      // self-link).
      for (int s = 0; s < 3; ++s) {
        const TetVertex* u = n->vertex[(s + 1) % 3];
        const TetVertex* w = n->vertex[(s + 2) % 3];
        CavityEdge& e = edgeEntry(table, mask, generation, u < w ? u : w, u < w ? w : u);
        const bool second = e.generation == generation;
        Tetrahedron* const entered = e.tet;  // read either way, so that the choice is a select
        const int enteredFace = e.face;
        Tetrahedron* const other = second ? entered : n;
        const int otherFace = second ? enteredFace : s;
        n->neighbour[s] = other;
        other->neighbour[otherFace] = n;
        e.tet = n;
        e.face = s;
        e.generation = generation;
      }
    }
  }
}

TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status) {
  return insertPoint(mesh, x, y, z, status, processConflictSearch());
}

namespace {

/// insertPoint and insertPointFrom: the snap and refusal, the level draw,
/// the location (from `near` at level 0 when it is given and the level drawn
/// is 0, through the hierarchy otherwise), the duplicate test and the cavity
/// of every level from the drawn one down.
TetVertex* insertWith(TetMesh& mesh, float x, float y, float z, int* status, TetVertex* near,
                      ConflictSearch search, CavityFill fill) {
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

  Tetrahedron* located[kMaxLevels] = {};
  TetVertex* existing = nullptr;
  if (level == 0 && near != nullptr) {
    // Only level 0 is needed, and every vertex is there: a coinciding vertex
    // is found by this walk as surely as by the descent.
    int c = -1;
    Tetrahedron* t = walkToContaining(mesh, v->position(), near->levelTets[0], &c);
    located[0] = t;
    if (t != nullptr && c >= 0) existing = t->vertex[c];
  } else {
    const StartPoint start = findStartTetrahedron(mesh, v, level);
    existing = descendHierarchy(mesh, start.level, located, v, start.tet);
  }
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
    switch (fill) {
      case CavityFill::InOrder:
        fillCavity(mesh, mesh.cavityFacet.tet, mesh.cavityFacet.face);
        break;
      case CavityFill::InOrderByTurning:
        fillCavityByTurning(mesh, mesh.cavityFacet.tet, mesh.cavityFacet.face);
        break;
      case CavityFill::MatchingEdges:
        fillCavityMatchingEdges(mesh);
        break;
    }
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

}  // namespace

TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status,
                       ConflictSearch search) {
  return insertWith(mesh, x, y, z, status, nullptr, search, CavityFill::InOrder);
}

TetVertex* insertPoint(TetMesh& mesh, float x, float y, float z, int* status, ConflictSearch search,
                       CavityFill fill) {
  return insertWith(mesh, x, y, z, status, nullptr, search, fill);
}

TetVertex* insertPointFrom(TetMesh& mesh, float x, float y, float z, int* status, TetVertex* near) {
  return insertPointFrom(mesh, x, y, z, status, near, processConflictSearch());
}

TetVertex* insertPointFrom(TetMesh& mesh, float x, float y, float z, int* status, TetVertex* near,
                           ConflictSearch search) {
  return insertWith(mesh, x, y, z, status, near, search, CavityFill::MatchingEdges);
}

std::vector<uint32_t> sortedInsertionOrder(const TetMesh& mesh, const float* const* points,
                                           std::size_t count) {
  // The acceptance test of insertPointFrom, on a copy: the order must name
  // exactly the points an insertion would take.
  std::vector<uint32_t> order;
  order.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float* q = points[i];
    if (q == nullptr) continue;
    float p[3] = {q[0], q[1], q[2]};
    snapCoordinate(mesh.grid, p[0]);
    snapCoordinate(mesh.grid, p[1]);
    snapCoordinate(mesh.grid, p[2]);
    if (isSnappedPointValid(p)) order.push_back(static_cast<uint32_t>(i));
  }
  spatialSort(order.data(), order.size(), points);
  return order;
}

std::size_t insertInOrder(TetMesh& mesh, const float* const* points, const std::vector<uint32_t>& order,
                          TetVertex** vertexOf, ConflictSearch search, Progress* progress) {
  // Consecutive points are close in space but scattered in the caller's
  // arrays: start loading the pointer and then the coordinates of points a
  // few places ahead, so that they are in cache when their turn comes.
  constexpr std::size_t kPointerAhead = 16;
  constexpr std::size_t kPointAhead = 8;
  const std::size_t n = order.size();
  TetVertex* previous = nullptr;
  std::size_t created = 0;
  // The walks of a sorted insertion stay local: the blocks it fills do not
  // ask for huge pages (see MeshStore::hugePages).
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{mesh.store.hugePages, mesh.store.hugePages};
  mesh.store.hugePages = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kPointerAhead < n) prefetchRecord(points + order[k + kPointerAhead]);
    if (k + kPointAhead < n) prefetchRecord(points[order[k + kPointAhead]]);
    const float* p = points[order[k]];
    int status = 0;
    TetVertex* v = insertPointFrom(mesh, p[0], p[1], p[2], &status, previous, search);
    if (v == nullptr) continue;  // not reached for accepted points
    if (status == 2) ++created;
    if (vertexOf != nullptr) vertexOf[order[k]] = v;
    previous = v;
    if (progress != nullptr) progress->advance(k + 1);
  }
  return created;
}

}  // namespace zormesh
