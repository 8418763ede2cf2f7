// The tetrahedralisation: its records, their pooled storage and the walks
// that every layer above the Delaunay core shares.
//
// A TetMesh holds a hierarchy of Delaunay tetrahedralisations of points
// inside a bounding cube. Level 0 holds every point; a point drawn at level k
// also belongs to levels 1..k, each level keeping about one point in 33 of the
// level below plus the nine bounding vertices. Every level starts as the same
// decomposition of the cube into six tetrahedra, wrapped in twelve outer
// tetrahedra that are never tested and that stop every walk leaving the cube.
//
// Conventions relied on everywhere:
//  - neighbour[i] of a tetrahedron shares the face opposite vertex[i];
//  - every tetrahedron of a level list is positively oriented:
//    orientation(vertex[0], vertex[1], vertex[2], vertex[3]) == +1;
//  - records are never freed one by one; they go back to free lists and are
//    reused last in, first out; memory is released with the mesh only;
//  - lists run between a head and a tail sentinel, new records are linked
//    right after the head, so a list runs from the newest record to the oldest;
//  - visit marks are stamps compared with a counter that is incremented before
//    each walk, never cleared marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "delaunay/predicates.h"
#include "geometry/coordinate_frame.h"

namespace zormesh {

struct Tetrahedron;

/// TetVertex::kind of a record not given a role yet.
constexpr int8_t kFreshVertexKind = 0;
/// TetVertex::kind of the eight cube corners of every mesh.
constexpr int8_t kCubeCornerKind = 1;
/// TetVertex::kind of a point inserted by a caller (a sample of a
/// reconstruction, a point of the exported mesh).
constexpr int8_t kDataPointKind = 2;
/// TetVertex::kind of a point of a reconstruction's bounding shell.
constexpr int8_t kShellPointKind = 13;

/// A vertex of the tetrahedralisation: position, levels and role.
///
/// The per-point state of normal estimation, natural-neighbour coordinates
/// and surface extraction lives in a side record, VertexAttributes, reached
/// with vertexAttributes(v): building and locating read only these fields,
/// and a record of 40 bytes keeps far more vertices in cache than one that
/// also carries poles and normals.
struct TetVertex {
  float x, y, z;      ///< position, snapped to the mesh grid
  int16_t level;      ///< highest hierarchy level the vertex belongs to
  bool bounding;      ///< one of the eight cube corners or the outer vertex
  int8_t kind;        ///< role: kFreshVertexKind, kCubeCornerKind, kDataPointKind, kShellPointKind
  union {
    /// Entry k is one tetrahedron of level k that has this vertex
    /// (level + 1 entries); entry 0 is a tetrahedron of the real mesh.
    /// For a vertex of level 0 (nearly all of them) the single entry is
    /// ownLink, inside the record: the cavity filling sets it for every
    /// corner of every new tetrahedron, and the walks read it, so it sits
    /// in the line that the corner's position has just been read from.
    Tetrahedron** levelTets;
    /// While the record is free: the next free vertex record.
    TetVertex* nextFree;
  };
  uint32_t serial;    ///< running number within the mesh, kept across reuse
  int32_t index;      ///< caller's identifier or point offset; -1 when fresh
  Tetrahedron* ownLink;  ///< levelTets[0] of a vertex of level 0

  /// The position as a float triple (x, y, z are contiguous).
  const float* position() const { return &x; }
};

static_assert(sizeof(TetVertex) == 40, "the vertex record keeps its 40 bytes");

/// Per-vertex attributes of normal estimation (pole, antipole, pole
/// tetrahedra, spread, estimated normal), normal orientation, the given
/// normal, natural-neighbour coordinates and surface extraction. They are
/// allocated for a whole block of vertex records the first time any record
/// of the block is asked for them, and live as long as the mesh.
struct VertexAttributes {
  float* pole;
  float* antipole;
  Tetrahedron* poleTetrahedra[6];
  float spread;               ///< -1.0 when handed out
  int32_t orientRound;        ///< -1 when handed out
  float estimatedNormal[3];   ///< kept by a reused record
  bool oriented;
  bool hasNormal;
  float normal[3];            ///< kept by a reused record
  /// The natural-neighbour coordinate published by the mesh's last
  /// simulated insertion (0 unless the vertex is listed).
  double nnWeight;
  int32_t triangleCount;
  /// Orientation: the loosest cone threshold of a complete propagation from
  /// this vertex with every pole tetrahedron (0 when none): a later one with
  /// a threshold at least as strict would find nothing left to orient.
  float propagatedThreshold;
};

/// The circumcentre of a tetrahedron with the implicit-function value cached
/// at it: the block the function's evaluation reads and writes.
struct CentreValue {
  float circumcentre[3];     ///< cached circumcentre
  bool valueKnown;           ///< `value` holds the function's value at the circumcentre
  float value;               ///< implicit-function value, valid if valueKnown
};

/// Per-tetrahedron attributes of the circumcentre cache, the implicit
/// function, natural-neighbour coordinates and surface extraction.
///
/// They are kept apart from the Tetrahedron record: building and locating
/// touch only the topology, so the hot record stays small (a tetrahedralised
/// point costs about six and a half tetrahedra). The attributes of a block of
/// records are allocated together, the first time any record of the block is
/// asked for them (`tetAttributes`).
struct TetAttributes : CentreValue {
  float squaredRadius;       ///< cached squared circumradius; < 0 while empty
  uint8_t faceMask;          ///< bit f: a surface triangle lies on face f
  uint8_t flipMark;          ///< surface repair: it or a neighbour was flipped; 0 outside a repair
  int32_t sideSign;          ///< +1 or -1, the side flips of surface repair; 1 when first created
  void* faceTriangle[4];     ///< surface extraction: the triangle on face f, or the rejected mark
};

/// A tetrahedron: topology, list links and the scratch fields of the walks.
struct Tetrahedron {
  TetVertex* vertex[4];        ///< corners, positively oriented
  Tetrahedron* neighbour[4];   ///< across the face opposite vertex[i]; null only in outer tetrahedra
  Tetrahedron* next;           ///< level list, conflict list or free list
  Tetrahedron* prev;
  /// -1 outer tetrahedron; 0 in conflict with the point being inserted;
  /// positive: stampCounter of the last test or visit; 1 when handed out.
  int32_t stamp;
  uint32_t serial;             ///< running number within the mesh, kept across reuse
  uint8_t edgeMark[6];         ///< per-edge scratch marks, indexed by edge number
};

/// Sentinel value of Tetrahedron::stamp for the outer tetrahedra.
constexpr int32_t kOuterStamp = -1;
/// Tetrahedron::stamp of a tetrahedron in conflict with the inserted point.
constexpr int32_t kConflictStamp = 0;
/// Tetrahedron::stamp of a record as it is handed out.
constexpr int32_t kFreshStamp = 1;

/// Maximum number of levels a mesh may be initialised with.
constexpr int kMaxLevels = 10;
/// Level-link arrays of the first chunk of each level's pool; the chunks
/// that follow double in size up to the pool's full chunk.
constexpr uint32_t kFirstLinkChunkArrays = 32;

/// Turn table: for an edge whose end points have local indices i and j,
/// kTurn[i][j] is the neighbour to step into to turn around the edge. Stepping
/// repeatedly, with the table re-read in each new tetrahedron, goes once around
/// the edge and back. The rows follow from the positive orientation: with
/// (i, j, kTurn[i][j], kOther[i][j]) an even permutation of (0, 1, 2, 3), the
/// face opposite kTurn holds the edge and the vertex kOther, so every step
/// turns the same way around the directed edge i -> j.
constexpr int kTurn[4][4] = {{-1, 2, 3, 1}, {3, -1, 0, 2}, {1, 3, -1, 0}, {2, 0, 1, -1}};
/// kTurn packed two bits per entry, entry (i, j) at bit 2 * (4 * i + j)
/// (the diagonal reads 0): turnFace reads it with a shift instead of a
/// load, which shortens the chain of dependent steps of a turn.
constexpr uint32_t packTurnTable() {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j) bits |= static_cast<uint32_t>(kTurn[i][j]) << (2 * (4 * i + j));
  return bits;
}
constexpr uint32_t kTurnBits = packTurnTable();
/// kTurn[i][j] for i != j.
inline int turnFace(int i, int j) { return static_cast<int>((kTurnBits >> (2 * (4 * i + j))) & 3u); }
constexpr bool turnBitsMatchTable() {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j && static_cast<int>((kTurnBits >> (2 * (4 * i + j))) & 3u) != kTurn[i][j]) return false;
  return true;
}
static_assert(turnBitsMatchTable(), "the packed turn table matches kTurn");
/// kOther[i][j]: the fourth local index, neither i, j nor kTurn[i][j]; the
/// neighbour across the face opposite it is the previous tetrahedron of the turn.
constexpr int kOther[4][4] = {{-1, 3, 1, 2}, {2, -1, 3, 0}, {3, 0, -1, 1}, {1, 2, 0, -1}};
/// Edge numbers by the local indices of their end points (either order).
constexpr int kEdgeNumber[4][4] = {{-1, 3, 1, 0}, {3, -1, 4, 2}, {1, 4, -1, 5}, {0, 2, 5, -1}};
/// The two corners not on edge e, in this order.
constexpr int kEdgeOpposite[6][2] = {{1, 2}, {1, 3}, {0, 2}, {2, 3}, {0, 3}, {0, 1}};

/// The decomposition of the bounding cube that every level starts from
/// (TetMesh::addLevel): the corners of its six inner tetrahedra, by their
/// numbers in TetMesh::corners, each positively oriented.
constexpr int kCubeTetCorners[6][4] = {{0, 4, 2, 1}, {4, 2, 1, 5}, {2, 1, 5, 3},
                                       {4, 2, 5, 6}, {6, 2, 5, 3}, {7, 6, 5, 3}};
/// The inner tetrahedron across each face of an inner tetrahedron of the
/// cube, or -1 where an outer tetrahedron lies across (a face on the cube's
/// surface).
constexpr int kCubeTetNeighbours[6][4] = {{1, -1, -1, -1}, {2, -1, 3, 0}, {-1, 4, -1, 1},
                                          {4, -1, -1, 1},  {2, 5, -1, 3}, {4, -1, -1, -1}};
/// Corners of the new tetrahedron for face f of a conflicting tetrahedron t:
/// the face's three corners, ordered so that with the new vertex P as corner
/// 3 the new tetrahedron keeps t's orientation (P takes the place of
/// t.vertex[f]).
constexpr int kFaceCorners[4][3] = {{1, 3, 2}, {0, 2, 3}, {0, 3, 1}, {0, 1, 2}};

/// A face of the cube's surface, as a face of an inner tetrahedron, and one
/// of its edges: edge s of face f is the one opposite corner s of the face
/// (its corners are kFaceCorners[f][(s + 1) % 3] and kFaceCorners[f][(s + 2) % 3]).
struct CubeSurfaceEdge {
  int8_t tet = -1;
  int8_t face = -1;
  int8_t edge = -1;
};

/// For every surface face (tet, face) of the cube and each of its edges s,
/// the other surface face on that edge and the edge's number there. The
/// first insertion into a level removes all six inner tetrahedra, so the
/// boundary of its cavity is the cube's surface, and this table pairs its
/// faces without any search (see fillCavity).
struct CubeSurfacePairs {
  CubeSurfaceEdge across[6][4][3];
};
/// Cube corner `end` (1 or 2) of edge s of face f of inner tetrahedron k.
constexpr int cubeEdgeCorner(int k, int f, int s, int end) {
  return kCubeTetCorners[k][kFaceCorners[f][(s + end) % 3]];
}
constexpr CubeSurfacePairs makeCubeSurfacePairs() {
  CubeSurfacePairs pairs{};
  for (int k = 0; k < 6; ++k)
    for (int f = 0; f < 4; ++f) {
      if (kCubeTetNeighbours[k][f] >= 0) continue;
      for (int s = 0; s < 3; ++s) {
        const int u = cubeEdgeCorner(k, f, s, 1), w = cubeEdgeCorner(k, f, s, 2);
        for (int k2 = 0; k2 < 6; ++k2)
          for (int f2 = 0; f2 < 4; ++f2) {
            if (kCubeTetNeighbours[k2][f2] >= 0 || (k2 == k && f2 == f)) continue;
            for (int s2 = 0; s2 < 3; ++s2) {
              const int u2 = cubeEdgeCorner(k2, f2, s2, 1), w2 = cubeEdgeCorner(k2, f2, s2, 2);
              if ((u2 == u && w2 == w) || (u2 == w && w2 == u)) {
                pairs.across[k][f][s].tet = static_cast<int8_t>(k2);
                pairs.across[k][f][s].face = static_cast<int8_t>(f2);
                pairs.across[k][f][s].edge = static_cast<int8_t>(s2);
              }
            }
          }
      }
    }
  return pairs;
}
constexpr CubeSurfacePairs kCubeSurfacePairs = makeCubeSurfacePairs();
/// The cube's surface is closed: every edge of every surface face has a
/// partner, whose partner is the face itself.
constexpr bool cubeSurfaceIsClosed() {
  int faces = 0;
  for (int k = 0; k < 6; ++k)
    for (int f = 0; f < 4; ++f) {
      if (kCubeTetNeighbours[k][f] >= 0) continue;
      ++faces;
      for (int s = 0; s < 3; ++s) {
        const CubeSurfaceEdge& e = kCubeSurfacePairs.across[k][f][s];
        if (e.tet < 0) return false;
        const CubeSurfaceEdge& back = kCubeSurfacePairs.across[e.tet][e.face][e.edge];
        if (back.tet != k || back.face != f || back.edge != s) return false;
      }
    }
  return faces == 12;
}
static_assert(cubeSurfaceIsClosed(), "the twelve surface faces of the cube pair up along every edge");

/// Kinds of the blocks a MeshStore allocates.
enum class BlockKind : int32_t { LevelLinks = 0, Vertices = 1, Tetrahedra = 2 };

/// Header in front of every block of a MeshStore; the records follow it.
struct StoreBlock {
  StoreBlock* next;       ///< next block in order of creation
  BlockKind kind;
  uint32_t count;         ///< number of records or slots in the block
  /// Tetrahedron blocks: TetAttributes[count]; vertex blocks:
  /// VertexAttributes[count]; null until first asked for.
  void* attributes;
  /// Record blocks: the serial of the block's first record (the records
  /// have the following ones, in order; the range is taken from the mesh's
  /// counter of its kind when the block is made).
  uint32_t firstSerial;
  /// Record blocks: records 0 .. created - 1 have been created (given their
  /// first values, and their attributes when the block has them). A record
  /// is created when the cursor first hands it out, so that a block of a
  /// small mesh costs only the pages its records use.
  uint32_t created;
};

/// Tetrahedron and vertex blocks are aligned to these many bytes, so that the
/// block, and with it the attributes of a record, is found from the record's
/// address alone.
constexpr std::size_t kTetBlockAlignment = std::size_t(1) << 22;
constexpr std::size_t kVertexBlockAlignment = std::size_t(1) << 21;
/// The most records a block of its alignment holds. The blocks of a large
/// mesh after its first have this size, so that they can be backed by huge
/// pages (MeshStore::hugePages).
constexpr uint32_t kTetBlockCapacity =
    static_cast<uint32_t>((kTetBlockAlignment - sizeof(StoreBlock)) / sizeof(Tetrahedron));
constexpr uint32_t kVertexBlockCapacity =
    static_cast<uint32_t>((kVertexBlockAlignment - sizeof(StoreBlock)) / sizeof(TetVertex));
/// Full blocks ask for huge pages once the mesh holds this many tetrahedron
/// blocks (a gigabyte of tetrahedra; see TetMesh::allocateBlock).
constexpr std::size_t kHugePageTetBlocks = (std::size_t(1) << 30) / kTetBlockAlignment;

/// The record pools of a TetMesh, its level lists and the conflict list.
struct MeshStore {
  StoreBlock* firstBlock = nullptr;  ///< block list, in order of creation
  StoreBlock* lastBlock = nullptr;

  // Vertex pool; the free list is linked through TetVertex::nextFree.
  StoreBlock* vertexBlock = nullptr;  ///< the block of the cursor
  TetVertex* vertexCursor = nullptr;
  uint32_t verticesLeft = 0;
  uint32_t vertexBlockSize = 0;
  TetVertex* freeVertices = nullptr;

  // Tetrahedron pool; the free list is linked through Tetrahedron::next.
  Tetrahedron* tetCursor = nullptr;
  uint32_t tetsLeft = 0;
  uint32_t tetBlockSize = 0;
  Tetrahedron* freeTets = nullptr;
  /// Tetrahedron blocks in the order the cursor entered them (the last one
  /// is the cursor's).
  std::vector<StoreBlock*> tetBlocks;
  /// Number of tetrahedron records handed out from the cursor so far.
  uint64_t tetsFromBlocks = 0;

  /// The serials the next vertex and tetrahedron blocks start from: each
  /// block takes the next `count` of its kind, so serials are unique within
  /// the mesh for its whole life (a reused record keeps its own), and every
  /// mesh numbers from 0. A block whose range would pass 2^32 is refused as
  /// memory running out: the mesh then holds 2^32 records of that kind
  /// (160 GiB of vertices, 384 GiB of tetrahedra), so serials never wrap.
  uint64_t nextVertexSerial = 0;
  uint64_t nextTetSerial = 0;

  // Level-link array pools, one per level; the free list of a level is
  // linked through the first slot of each free array.
  struct LinkPool {
    Tetrahedron** cursor = nullptr;
    uint32_t slotsLeft = 0;
    uint32_t chunkSize = 0;   ///< slots of a full-sized chunk
    /// Slots of the next chunk: chunks start small and double up to
    /// chunkSize, so that a mesh of a few vertices does not allocate tens of
    /// kilobytes per level. Always a multiple of the array width.
    uint32_t nextChunk = 0;
    Tetrahedron** freeArrays = nullptr;
  };
  LinkPool links[kMaxLevels];

  // Level lists: the level's tetrahedra lie between head and tail.
  Tetrahedron* levelHead[kMaxLevels] = {};
  Tetrahedron* levelTail[kMaxLevels] = {};

  // Tetrahedra removed by the insertion in progress (not sentinels).
  Tetrahedron* conflictHead = nullptr;
  Tetrahedron* conflictTail = nullptr;

  int32_t initialised = 0;  ///< number of initialisations
  /// Whether the tetrahedron and vertex blocks after the first of each kind
  /// take their full capacity and, once the mesh is large enough
  /// (kHugePageTetBlocks), ask for huge pages. A mesh filled in spatial
  /// order walks locally and gains nothing from them, while their first
  /// touch is dear.
  bool hugePages = true;

  MeshStore() = default;
  MeshStore(const MeshStore&) = delete;
  MeshStore& operator=(const MeshStore&) = delete;
  ~MeshStore();

  /// Frees every block of the block list (all kinds) and the list itself.
  void releaseAll();
};

/// Pseudo-random source of the level drawn for each inserted point.
class LevelGenerator {
 public:
  virtual ~LevelGenerator() = default;
  int32_t state = 0;
  int32_t ratio = 0;
};

/// Working state that a layer above keeps with a mesh for the queries it
/// answers on the mesh's behalf, one caller at a time (the natural-neighbour
/// coordinates that the mesh publishes); owned by the recorder.
class RecorderScratch {
 public:
  virtual ~RecorderScratch() = default;
};

/// What the mesh publishes of its last simulated insertion (the natural
/// neighbours, whose coordinates are in their nnWeight), and the working
/// state of its own queries. The simulated insertion itself writes nothing
/// into the mesh (implicit/natural_neighbours.h).
class InsertionRecorder {
 public:
  /// The working state of the mesh's own queries, made by the first one.
  std::unique_ptr<RecorderScratch> scratch;
  std::vector<TetVertex*> naturalNeighbours;
  double totalWeight = 0.0;
};

/// One frame of the cavity filling (see fillCavity).
struct FillFrame {
  Tetrahedron* conflicting;  ///< tetrahedron of the cavity
  int32_t face;              ///< its face on the cavity boundary
  Tetrahedron* created;      ///< new tetrahedron made for that face
  int32_t state;             ///< 0-2: next face of `created` to join; 3: done
};

/// One slot of the edge table of the cavity fills: the edge (a, b), a < b
/// as addresses, of the cavity's boundary, and what the fill keeps of it
/// (fillCavityMatchingEdges: the last new tetrahedron entered on it and the
/// face on the edge; fillCavity: the first boundary face on it, and whether
/// the second one has paired with it). A slot whose generation is not the
/// table's current one is empty, so the table is never cleared.
struct CavityEdge {
  const TetVertex* a;
  const TetVertex* b;
  Tetrahedron* tet;
  int32_t face;
  uint32_t generation;
};

/// A face of a cavity's boundary, for fillCavity: the face opposite
/// vertex[face] of the cavity tetrahedron t, its new tetrahedron once made,
/// and, for each edge s (the one opposite corner s of the face, in the order
/// of the new tetrahedron's corners), the boundary face across that edge and
/// the number of the same edge in that face.
struct BoundaryFace {
  Tetrahedron* t;
  int32_t face;
  Tetrahedron* created;
  int32_t across[3];
  int8_t acrossEdge[3];
};

/// A face of a tetrahedron: the face opposite t->vertex[face].
struct FacetRef {
  Tetrahedron* tet = nullptr;
  int32_t face = 0;
};

/// A tetrahedralisation of the points inside a bounding cube, with its levels.
class TetMesh {
 public:
  /// Builds a mesh over the box [boxMin, boxMax]. Only the scale of the box
  /// matters: its largest absolute coordinate m sets the coordinate bound B,
  /// the smallest power of two not below m, and the cube of the bounding
  /// vertices is centred on the origin with half-size about 2B. Points can be
  /// inserted when all their coordinates lie within [-B, B].
  ///
  /// A box whose coordinates are all zero (or not numbers) is treated as the
  /// unit box (B = 1); a box beyond 2^126 is clamped to B = 2^126 so that the
  /// cube's corners stay finite floats; a box below 2^-126 is raised to
  /// B = 2^-126 so that the grid unit stays a float.
  TetMesh(const float boxMin[3], const float boxMax[3]);
  virtual ~TetMesh();
  TetMesh(const TetMesh&) = delete;
  TetMesh& operator=(const TetMesh&) = delete;

  /// Sets the tuning parameters and creates level 0. Called once by the
  /// constructor.
  void initialise(float m, int32_t ratio, int32_t levels, int32_t minTop,
                  float coefficient, int32_t minSample, int32_t blockSize);

  /// Creates level topLevel + 1: the cube of six tetrahedra and its twelve
  /// outer tetrahedra, and rotates the location samples.
  void addLevel();

  // Records -----------------------------------------------------------------

  /// Takes a vertex record (free list first) and a level-link array of
  /// level + 1 slots (first slot null), resets the record, sets its position.
  TetVertex* newVertex(float x, float y, float z, int level);
  /// Returns the vertex's level-link array and the record to their free lists.
  void releaseVertex(TetVertex* v);
  /// Takes a tetrahedron record (free list first), resets it and, for
  /// level >= 0, links it right after the head of that level's list.
  Tetrahedron* newTetrahedron(int level);
  /// The same with the four corners set and all neighbours null; stamp 1 for
  /// a level >= 0, -1 (outer) for a negative level.
  Tetrahedron* newTetrahedron(int level, TetVertex* a, TetVertex* b, TetVertex* c, TetVertex* d);
  /// Gives t the values of a record being handed out.
  static void resetTetrahedron(Tetrahedron* t);
  /// The part of resetTetrahedron for a record whose block has attributes.
  static void resetTetrahedronAttributes(Tetrahedron* t);


  /// First tetrahedron of a level list (the tail sentinel when empty).
  Tetrahedron* firstTetrahedron(int level) const { return store.levelHead[level]->next; }
  /// The tail sentinel of a level list.
  Tetrahedron* levelEnd(int level) const { return store.levelTail[level]; }

  // Hierarchy and location state -----------------------------------------------

  int16_t topLevel = -1;
  float sampleCoefficient = 0.1f;
  int32_t minTopCount = 200;
  int32_t* levelCounts = nullptr;  ///< maxLevel + 1 entries (in levelCountStorage)
  int16_t maxLevel = 4;
  int32_t sampleCapacity = 300;
  int32_t minSampleCount = 20;
  TetVertex** topSample = nullptr;  ///< sampleCapacity entries (in sampleStorage)
  int32_t topSampleCount = 0;
  TetVertex** subSample = nullptr;  ///< sampleCapacity entries (in sampleStorage)
  int32_t subSampleCount = 0;
  /// The storage of the two sample arrays and of the level counts, inside
  /// the mesh: three allocations fewer for every mesh, which small meshes
  /// feel. Sample entries past their count are never read, so they are not
  /// cleared.
  static constexpr int32_t kSampleCapacity = 300;
  TetVertex* sampleStorage[2][kSampleCapacity];
  int32_t levelCountStorage[kMaxLevels] = {};

  TetVertex* corners[8] = {};
  TetVertex* outerVertex = nullptr;
  /// The six inner tetrahedra each level started from, in the order of
  /// kCubeTetCorners. They are the level's tetrahedra exactly as long as no
  /// point has been inserted there (levelCounts[level] == 9, see
  /// isPristineLevel).
  Tetrahedron* cubeTetrahedra[kMaxLevels][6] = {};
  /// Whether no point has been inserted into the level yet: it is still the
  /// cube of cubeTetrahedra, whose circumspheres all hold every point the
  /// mesh accepts.
  bool isPristineLevel(int level) const { return levelCounts[level] == 9; }

  int16_t insertLevel = 0;
  TetVertex* insertingVertex = nullptr;
  FacetRef cavityFacet;  ///< a face on the boundary of the current cavity

  uint32_t stampCounter = 2;
  /// Increments stampCounter: call it just before an insertion or a walk
  /// that stamps what it visits. Stamps are signed and a negative one marks
  /// an outer tetrahedron, so the counter must never pass the largest
  /// int32: when it would, every tetrahedron of every level gets stamp 1 and
  /// the counter restarts at 2, above every stamp in the mesh.
  void advanceStamp();
  MeshStore store;
  LevelGenerator levelGenerator;
  GridPredicates grid;
  float maxAbsCoordinate = -1.0f;
  /// How the vertices' positions relate to the coordinates of the mesh's
  /// owner: the identity for a Delaunay mesh of the host's points; a
  /// reconstruction may hold its samples translated and scaled (see
  /// CoordinateFrame), and whoever hands positions back to the host (file
  /// writers, classifier queries) maps them back through it.
  CoordinateFrame frame;
  float boxMin[3] = {};
  float boxMax[3] = {};
  float boxCentre[3] = {};

  InsertionRecorder* recorder = nullptr;
  TetVertex* queryVertex = nullptr;
  int32_t queryStatus = 0;
  TetVertex* queryHit = nullptr;

  // Scratch space of the walks, kept between calls so that no insertion
  // allocates. Not part of the mesh's state.
  std::vector<Tetrahedron*> cavity;  ///< conflicting tetrahedra, in the order found
  std::vector<std::pair<Tetrahedron*, int>> searchStack;
  std::vector<FillFrame> fillFrames;
  std::vector<Tetrahedron*> starStack;
  /// The edge table of the sorted insertion's cavity filling, kept between
  /// insertions so that none allocates once the largest cavity was seen.
  struct EdgeTable {
    std::vector<CavityEdge> edges;  ///< open addressing, a power of two long
    uint32_t generation = 0;        ///< the slots of the current fill carry it
  };
  EdgeTable edgeTable;
  /// fillCavity's boundary faces, kept between insertions.
  std::vector<BoundaryFace> boundaryFaces;

 private:
  TetVertex* takeVertexRecord();
  /// The next record from the blocks, created on its first hand-out (the
  /// slow path of newTetrahedron: the free list is empty).
  Tetrahedron* takeTetrahedronFromBlocks();
  Tetrahedron** takeLinkArray(int level);
  /// Frees everything the mesh owns (destructor, or a constructor that
  /// fails half-way).
  void releaseOwned();
  StoreBlock* allocateBlock(BlockKind kind, uint32_t count, std::size_t recordBytes);
};

/// The block holding a record: blocks are aligned to a power of two larger
/// than themselves, so the block is the record's address with its low bits
/// cleared.
template <std::size_t kAlignment>
inline StoreBlock* recordBlock(const void* record) {
  return reinterpret_cast<StoreBlock*>(reinterpret_cast<std::uintptr_t>(record) &
                                       ~(static_cast<std::uintptr_t>(kAlignment) - 1));
}

/// Allocates the attributes of t's whole block and returns t's (the slow
/// path of tetAttributes, when the block has none yet).
TetAttributes& allocateTetAttributes(Tetrahedron* t);
/// Allocates the attributes of v's whole block and returns v's.
VertexAttributes& allocateVertexAttributes(TetVertex* v);
/// Allocates the attributes of every vertex and tetrahedron block of the
/// mesh that has none yet. tetAttributes and vertexAttributes allocate on
/// first use, which two threads must not do at once: a pass that reaches
/// the attributes of any record from several threads calls this first.
void allocateAllAttributes(TetMesh& mesh);

/// The attributes of a tetrahedron record (allocated with those of its whole
/// block on first use; they live as long as the mesh, at a fixed address).
/// Inline: the walks of normal estimation and surface extraction ask for
/// them several times per tetrahedron.
inline TetAttributes& tetAttributes(Tetrahedron* t) {
  StoreBlock* block = recordBlock<kTetBlockAlignment>(t);
  if (block->attributes == nullptr) return allocateTetAttributes(t);
  return static_cast<TetAttributes*>(block->attributes)[t - reinterpret_cast<Tetrahedron*>(block + 1)];
}
/// The attributes of a vertex record (allocated with those of its whole
/// block on first use; they live as long as the mesh, at a fixed address).
inline VertexAttributes& vertexAttributes(TetVertex* v) {
  StoreBlock* block = recordBlock<kVertexBlockAlignment>(v);
  if (block->attributes == nullptr) return allocateVertexAttributes(v);
  return static_cast<VertexAttributes*>(block->attributes)[v - reinterpret_cast<TetVertex*>(block + 1)];
}

/// The attributes of a vertex record when its block has them, otherwise
/// null: never allocates, for readers that must not write into the mesh
/// (a record of a block without attributes has the hand-out values).
inline const VertexAttributes* existingVertexAttributes(const TetVertex* v) {
  const StoreBlock* block = recordBlock<kVertexBlockAlignment>(v);
  if (block->attributes == nullptr) return nullptr;
  return static_cast<const VertexAttributes*>(block->attributes) + (v - reinterpret_cast<const TetVertex*>(block + 1));
}

// Inline so that the cavity filling, which takes a record per new
// tetrahedron, pays no calls on the common path (a record from the free
// list, in a block without attributes).
inline void TetMesh::resetTetrahedron(Tetrahedron* t) {
  t->stamp = kFreshStamp;
  std::memset(t->edgeMark, 0, sizeof t->edgeMark);
  if (recordBlock<kTetBlockAlignment>(t)->attributes != nullptr) resetTetrahedronAttributes(t);
}

inline Tetrahedron* TetMesh::newTetrahedron(int level) {
  Tetrahedron* t = store.freeTets;
  if (t != nullptr) {
    store.freeTets = t->next;
  } else {
    t = takeTetrahedronFromBlocks();
  }
  resetTetrahedron(t);
  for (int k = 0; k < 4; ++k) {
    t->vertex[k] = nullptr;
    t->neighbour[k] = nullptr;
  }
  if (level >= 0) {
    Tetrahedron* head = store.levelHead[level];
    t->prev = head;
    t->next = head->next;
    head->next->prev = t;
    head->next = t;
  } else {
    t->next = t->prev = nullptr;
  }
  return t;
}

/// Asks the processor to start loading a record that a walk will probably
/// read next; a hint only, harmless on any address.
inline void prefetchRecord(const void* record) {
#if defined(__GNUC__)
  __builtin_prefetch(record);
#else
  (void)record;
#endif
}

/// The same for both cache lines of a tetrahedron record: a 96-byte record
/// always spans two 64-byte lines, and the walks read from both (corners and
/// neighbours from the first, or from both when the record starts in the
/// middle of a line; the stamp always from the second).
///
/// t may be null (the missing neighbour of an outer tetrahedron): a prefetch
/// of any address is harmless, but pointer arithmetic on a null pointer is
/// undefined, so the second line's address is formed as an integer.
inline void prefetchTetrahedron(const Tetrahedron* t) {
#if defined(__GNUC__)
  __builtin_prefetch(t);
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(t) + 64));
#else
  (void)t;
#endif
}

/// Starts loading the corners and neighbours of t, the only fields a
/// location walk reads: the cache lines of its first 64 bytes, one line when
/// the record happens to start a line and two otherwise.
/// t may be null, as for prefetchTetrahedron.
inline void prefetchTetrahedronCorners(const Tetrahedron* t) {
#if defined(__GNUC__)
  __builtin_prefetch(t);
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(t) + 63));
#else
  (void)t;
#endif
}

/// Whether t is one of the outer tetrahedra around a level's cube, told from
/// its corners (the outer vertex is corner 0 or 3 of each, see
/// TetMesh::addLevel) instead of its stamp, so that a walk reads only the
/// record's corners and neighbours.
inline bool isOuterTetrahedron(const Tetrahedron* t, const TetVertex* outerVertex) {
  return (t->vertex[0] == outerVertex) | (t->vertex[3] == outerVertex);
}

/// The local index (0-3) of v in t; 3 when v is none of the first three.
inline int localIndex(const Tetrahedron* t, const TetVertex* v) {
  // Written as a chain of selects rather than branches: the index is random
  // from one tetrahedron to the next, so branches would mispredict half the
  // time on the hottest loops of insertion.
  int k = 3;
  k = t->vertex[2] == v ? 2 : k;
  k = t->vertex[1] == v ? 1 : k;
  k = t->vertex[0] == v ? 0 : k;
  return k;
}

// Iterations over level 0 --------------------------------------------------------

/// State shared by the facet and vertex iterations: a tetrahedron of the
/// level-0 list and a local index. Construction advances to the first item;
/// the iteration has ended when done() holds; advancing an ended iteration
/// starts it again from the first tetrahedron.
class FacetIterator {
 public:
  explicit FacetIterator(const TetMesh& mesh);
  bool done() const { return t == mesh->levelEnd(0) && i == 0; }
  void advance();
  Tetrahedron* tetrahedron() const { return t; }
  /// Local index of the reported face (the face opposite vertex[face()]).
  int face() const { return i; }

 private:
  const TetMesh* mesh;
  Tetrahedron* t;
  int i;
};

/// Reports every vertex of the level-0 triangulation once, through the
/// tetrahedron its level-0 link points to: the cube corners are reported, the
/// outer vertex and the query vertex are not.
class VertexIterator {
 public:
  explicit VertexIterator(const TetMesh& mesh);
  bool done() const { return t == mesh->levelEnd(0) && i == 0; }
  void advance();
  TetVertex* vertex() const { return t->vertex[i]; }
  Tetrahedron* tetrahedron() const { return t; }
  int localIndex() const { return i; }

 private:
  const TetMesh* mesh;
  Tetrahedron* t;
  int i;
};

/// Optional filter of collectStar: accept(t, context) says whether t is kept.
struct StarFilter {
  bool (*accept)(const Tetrahedron* t, const void* context) = nullptr;
  const void* context = nullptr;
};

/// Appends to `out` every tetrahedron of start's level that has vertex v and
/// that the filter accepts, in a fixed depth-first order. Each tetrahedron
/// visited is stamped with mesh.stampCounter, which the caller advances (advanceStamp) just
/// before the call; already stamped tetrahedra are skipped.
///
/// @param mesh   the mesh (its stamp counter and scratch stack are used)
/// @param v      a vertex of `start`
/// @param start  a tetrahedron of a level list holding v
/// @param out    receives the tetrahedra (appended)
/// @param filter optional filter; absent (null accept) keeps every tetrahedron
void collectStar(TetMesh& mesh, const TetVertex* v, Tetrahedron* start,
                 std::vector<Tetrahedron*>& out, StarFilter filter = {});

/// One step of a turn around the edge (a, b) of t.
struct EdgeTurn {
  int next;           ///< local index of the neighbour to step into: kTurn[i][j]
  int i, j;           ///< local indices of a and b in t
};
inline EdgeTurn edgeTurn(const Tetrahedron* t, const TetVertex* a, const TetVertex* b) {
  EdgeTurn turn;
  turn.i = localIndex(t, a);
  turn.j = localIndex(t, b);
  turn.next = kTurn[turn.i][turn.j];
  return turn;
}

}  // namespace zormesh
