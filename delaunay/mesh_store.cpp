// Pooled storage of vertex and tetrahedron records and of level-link arrays.
//
// Records are carved from large blocks so that insertion never calls the
// allocator per record; a released record goes to the front of its free list
// and is the next one handed out. Blocks are released only with the mesh.

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "delaunay/tet_mesh.h"
#include "platform/memory_advice.h"

namespace zormesh {

namespace {

// Process-wide running numbers of the records, one counter per record type,
// both starting at 0 when the library is loaded. Atomic, so that meshes
// filled in different threads at the same time never share a number.
std::atomic<uint32_t> vertexSerials{0};
std::atomic<uint32_t> tetrahedronSerials{0};

/// The block holding a record: blocks are aligned to a power of two larger
/// than themselves.
template <std::size_t kAlignment>
inline StoreBlock* blockOf(const void* record) {
  return reinterpret_cast<StoreBlock*>(reinterpret_cast<std::uintptr_t>(record) &
                                       ~(static_cast<std::uintptr_t>(kAlignment) - 1));
}

template <class Record>
inline Record* firstRecord(StoreBlock* block) {
  return reinterpret_cast<Record*>(block + 1);
}

inline std::size_t alignmentOf(BlockKind kind) {
  return kind == BlockKind::Tetrahedra ? kTetBlockAlignment
         : kind == BlockKind::Vertices ? kVertexBlockAlignment
                                       : alignof(std::max_align_t);
}

/// Values of the attributes of a vertex being handed out, except the two
/// normals, which a reused record keeps (their flags are cleared).
inline void resetAttributes(VertexAttributes& a) {
  a.pole = nullptr;
  a.antipole = nullptr;
  for (Tetrahedron*& p : a.poleTetrahedra) p = nullptr;
  a.spread = -1.0f;
  a.orientRound = -1;
  a.oriented = false;
  a.nnStamp = 1;
  a.hasNormal = false;
  a.nnFirstCentre = nullptr;
  a.nnWeight = 0.0;
  a.triangleCount = 0;
  a.propagatedThreshold = 0.0f;
}

/// Values of a vertex record being handed out, except position, level,
/// serial and the link array.
inline void resetVertex(TetVertex* v) {
  v->bounding = false;
  v->kind = 0;
  v->index = -1;
  StoreBlock* block = blockOf<kVertexBlockAlignment>(v);
  if (block->attributes != nullptr) {
    resetAttributes(static_cast<VertexAttributes*>(block->attributes)[v - firstRecord<TetVertex>(block)]);
  }
}

inline void resetAttributes(TetAttributes& a) {
  a.squaredRadius = -1.0f;
  a.valueKnown = false;
  a.faceMask = 0;
  a.flipMark = 0;
  for (Tetrahedron*& s : a.starTetrahedron) s = nullptr;
  for (void*& f : a.faceTriangle) f = nullptr;
}

}  // namespace

static_assert(sizeof(StoreBlock) % alignof(std::max_align_t) == 0,
              "records must start aligned after the block header");

MeshStore::~MeshStore() { releaseAll(); }

void MeshStore::releaseAll() {
  StoreBlock* block = firstBlock;
  while (block != nullptr) {
    StoreBlock* next = block->next;
    if (block->kind == BlockKind::Tetrahedra) {
      delete[] static_cast<TetAttributes*>(block->attributes);
    } else if (block->kind == BlockKind::Vertices) {
      delete[] static_cast<VertexAttributes*>(block->attributes);
    }
    ::operator delete(block, std::align_val_t(alignmentOf(block->kind)));
    block = next;
  }
  firstBlock = lastBlock = nullptr;
  tetBlocks.clear();
  spareTetBlocks.clear();
}

InsertionRecorder::InsertionRecorder(uint32_t* stamps, MeshStore* meshStore) {
  stampCounter = stamps;
  store = meshStore;
  conflictTetrahedra.reserve(1000);
  naturalNeighbours.reserve(5000);
  starTetrahedra.reserve(1000);
  facetPolygon.reserve(50000);
}

StoreBlock* TetMesh::allocateBlock(BlockKind kind, uint32_t count, std::size_t recordBytes) {
  const std::size_t bytes = sizeof(StoreBlock) + std::size_t(count) * recordBytes;
  const std::size_t alignment = alignmentOf(kind);
  assert(kind == BlockKind::LevelLinks || bytes <= alignment);
  void* memory = ::operator new(bytes, std::align_val_t(alignment));
  if (kind == BlockKind::Tetrahedra) adviseHugePages(memory, bytes);
  StoreBlock* block = static_cast<StoreBlock*>(memory);
  block->next = nullptr;
  block->kind = kind;
  block->count = count;
  block->attributes = nullptr;
  block->reserved = nullptr;
  if (store.lastBlock != nullptr) {
    store.lastBlock->next = block;
  } else {
    store.firstBlock = block;
  }
  store.lastBlock = block;
  return block;
}

TetVertex* TetMesh::takeVertexRecord() {
  if (store.freeVertices != nullptr) {
    TetVertex* v = store.freeVertices;
    store.freeVertices = v->nextFree;
    return v;
  }
  if (store.verticesLeft == 0) {
    const uint32_t n = store.vertexBlockSize;
    StoreBlock* block = allocateBlock(BlockKind::Vertices, n, sizeof(TetVertex));
    TetVertex* records = firstRecord<TetVertex>(block);
    uint32_t serial = vertexSerials.fetch_add(n, std::memory_order_relaxed);
    for (uint32_t k = 0; k < n; ++k) {
      TetVertex* v = new (records + k) TetVertex;
      std::memset(static_cast<void*>(v), 0, sizeof(TetVertex));
      v->index = -1;
      v->serial = serial++;
    }
    store.vertexCursor = records;
    store.verticesLeft = n;
  }
  --store.verticesLeft;
  return store.vertexCursor++;
}

Tetrahedron** TetMesh::takeLinkArray(int level) {
  MeshStore::LinkPool& pool = store.links[level];
  Tetrahedron** array;
  if (pool.freeArrays != nullptr) {
    array = pool.freeArrays;
    pool.freeArrays = reinterpret_cast<Tetrahedron**>(array[0]);
  } else {
    const uint32_t width = static_cast<uint32_t>(level) + 1;
    if (pool.slotsLeft < width) {
      // Chunk sizes are multiples of the array width, so a chunk is always
      // used up exactly and nothing is lost here.
      StoreBlock* block = allocateBlock(BlockKind::LevelLinks, pool.chunkSize, sizeof(Tetrahedron*));
      pool.cursor = reinterpret_cast<Tetrahedron**>(block + 1);
      pool.slotsLeft = pool.chunkSize;
    }
    array = pool.cursor;
    pool.cursor += width;
    pool.slotsLeft -= width;
  }
  array[0] = nullptr;
  return array;
}

TetVertex* TetMesh::newVertex(float x, float y, float z, int level) {
  assert(level >= 0 && level < kMaxLevels);
  TetVertex* v = takeVertexRecord();
  resetVertex(v);
  v->x = x;
  v->y = y;
  v->z = z;
  v->level = static_cast<int16_t>(level);
  v->levelTets = takeLinkArray(level);
  return v;
}

void TetMesh::releaseVertex(TetVertex* v) {
  MeshStore::LinkPool& pool = store.links[v->level];
  Tetrahedron** array = v->levelTets;
  array[0] = reinterpret_cast<Tetrahedron*>(pool.freeArrays);
  pool.freeArrays = array;
  v->nextFree = store.freeVertices;
  store.freeVertices = v;
}

Tetrahedron* TetMesh::takeTetrahedronRecord() {
  if (store.freeTets != nullptr) {
    Tetrahedron* t = store.freeTets;
    store.freeTets = t->next;
    return t;
  }
  if (store.tetsLeft == 0) {
    StoreBlock* block;
    if (!store.spareTetBlocks.empty()) {
      // A block given back by a rewind: its records were created with it.
      block = store.spareTetBlocks.back();
      store.spareTetBlocks.pop_back();
    } else {
      const uint32_t n = store.tetBlockSize;
      block = allocateBlock(BlockKind::Tetrahedra, n, sizeof(Tetrahedron));
      Tetrahedron* records = firstRecord<Tetrahedron>(block);
      uint32_t serial = tetrahedronSerials.fetch_add(n, std::memory_order_relaxed);
      for (uint32_t k = 0; k < n; ++k) {
        Tetrahedron* t = new (records + k) Tetrahedron;
        std::memset(static_cast<void*>(t), 0, sizeof(Tetrahedron));
        t->stamp = kFreshStamp;
        t->serial = serial++;
      }
    }
    store.tetBlocks.push_back(block);
    store.tetCursor = firstRecord<Tetrahedron>(block);
    store.tetsLeft = block->count;
  }
  --store.tetsLeft;
  ++store.tetsFromBlocks;
  return store.tetCursor++;
}

TetPoolMark TetMesh::markTetrahedronPool() const {
  return TetPoolMark{store.freeTets, store.tetCursor, store.tetsLeft, store.tetsFromBlocks,
                     store.tetBlocks.size()};
}

void TetMesh::rewindTetrahedronPool(const TetPoolMark& mark, const std::vector<Tetrahedron*>& taken) {
  // The free list serves first, so the first records taken are the first
  // ones of the marked free list, in order: linking them again in that
  // order in front of what is left of the list restores it exactly.
  const std::size_t fromBlocks = static_cast<std::size_t>(store.tetsFromBlocks - mark.fromBlocks);
  assert(fromBlocks <= taken.size());
  const std::size_t fromFreeList = taken.size() - fromBlocks;
  for (std::size_t k = fromFreeList; k-- > 0;) {
    taken[k]->next = store.freeTets;
    store.freeTets = taken[k];
  }
  assert(store.freeTets == mark.freeTets);
  // The cursor goes back to where it was; blocks it entered since then are
  // kept to be entered again in the same order.
  for (std::size_t k = store.tetBlocks.size(); k-- > mark.blocks;) {
    store.spareTetBlocks.push_back(store.tetBlocks[k]);
  }
  store.tetBlocks.resize(mark.blocks);
  store.tetCursor = mark.cursor;
  store.tetsLeft = mark.left;
  store.tetsFromBlocks = mark.fromBlocks;
}

void TetMesh::resetTetrahedron(Tetrahedron* t) {
  t->stamp = kFreshStamp;
  std::memset(t->edgeMark, 0, sizeof t->edgeMark);
  StoreBlock* block = blockOf<kTetBlockAlignment>(t);
  if (block->attributes != nullptr) {
    resetAttributes(static_cast<TetAttributes*>(block->attributes)[t - firstRecord<Tetrahedron>(block)]);
  }
}

Tetrahedron* TetMesh::newTetrahedron(int level) {
  Tetrahedron* t = takeTetrahedronRecord();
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

Tetrahedron* TetMesh::newTetrahedron(int level, TetVertex* a, TetVertex* b, TetVertex* c,
                                     TetVertex* d) {
  Tetrahedron* t = newTetrahedron(level);
  t->vertex[0] = a;
  t->vertex[1] = b;
  t->vertex[2] = c;
  t->vertex[3] = d;
  t->stamp = level >= 0 ? kFreshStamp : kOuterStamp;
  return t;
}

namespace {

/// The attributes of a record: those of its whole block are allocated, each
/// zeroed and then given its hand-out values by `initialise`, the first time
/// any record of the block asks for them.
template <class Attributes, class Record, std::size_t kAlignment, class Initialise>
Attributes& attributesOf(Record* record, Initialise initialise) {
  StoreBlock* block = blockOf<kAlignment>(record);
  if (block->attributes == nullptr) {
    Attributes* attributes = new Attributes[block->count];
    for (uint32_t k = 0; k < block->count; ++k) {
      std::memset(static_cast<void*>(&attributes[k]), 0, sizeof(Attributes));
      initialise(attributes[k]);
    }
    block->attributes = attributes;
  }
  return static_cast<Attributes*>(block->attributes)[record - firstRecord<Record>(block)];
}

}  // namespace

TetAttributes& allocateTetAttributes(Tetrahedron* t) {
  return attributesOf<TetAttributes, Tetrahedron, kTetBlockAlignment>(t, [](TetAttributes& a) {
    resetAttributes(a);
    a.sideSign = 1;  // set when the record is first created, never reset
  });
}

VertexAttributes& allocateVertexAttributes(TetVertex* v) {
  return attributesOf<VertexAttributes, TetVertex, kVertexBlockAlignment>(
      v, [](VertexAttributes& a) { resetAttributes(a); });
}

}  // namespace zormesh
