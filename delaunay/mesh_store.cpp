// Pooled storage of vertex and tetrahedron records and of level-link arrays.
//
// Records are carved from large blocks so that insertion never calls the
// allocator per record; a released record goes to the front of its free list
// and is the next one handed out. Blocks are released only with the mesh.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "delaunay/tet_mesh.h"
#include "platform/memory_advice.h"

namespace zormesh {

namespace {

/// Takes the serials of a new block of `count` records from the mesh's
/// counter of that kind (MeshStore::nextVertexSerial, nextTetSerial).
/// @return the block's first serial
/// @throws std::bad_alloc when the range would pass 2^32: the 32-bit serial
///         of the records must stay unique within the mesh
uint32_t takeSerials(uint64_t& counter, uint32_t count) {
  if (counter + count > (uint64_t{1} << 32)) throw std::bad_alloc();
  const uint64_t first = counter;
  counter += count;
  return static_cast<uint32_t>(first);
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
  a.hasNormal = false;
  a.nnWeight = 0.0;
  a.triangleCount = 0;
  a.propagatedThreshold = 0.0f;
}

/// Values of a vertex record being handed out, except position, level,
/// serial and the link array.
inline void resetVertex(TetVertex* v) {
  v->bounding = false;
  v->kind = kFreshVertexKind;
  v->index = -1;
  StoreBlock* block = recordBlock<kVertexBlockAlignment>(v);
  if (block->attributes != nullptr) {
    resetAttributes(static_cast<VertexAttributes*>(block->attributes)[v - firstRecord<TetVertex>(block)]);
  }
}

inline void resetAttributes(TetAttributes& a) {
  a.squaredRadius = -1.0f;
  a.valueKnown = false;
  a.faceMask = 0;
  a.flipMark = 0;
  for (void*& f : a.faceTriangle) f = nullptr;
}

/// The first values of the attributes of a record being created: zero, then
/// the hand-out values; sideSign 1, set only here.
inline void createAttributes(TetAttributes& a) {
  std::memset(static_cast<void*>(&a), 0, sizeof a);
  resetAttributes(a);
  a.sideSign = 1;
}

inline void createAttributes(VertexAttributes& a) {
  std::memset(static_cast<void*>(&a), 0, sizeof a);
  resetAttributes(a);
}

/// Record blocks of destroyed meshes, kept for the next meshes of the
/// process. A block is megabytes of address space, taken from and given back
/// to the system at every mesh: for a host that makes many small meshes the
/// system calls and the first touch of each page cost far more than the
/// mesh's own work. A few blocks of each kind are kept, in slots taken and
/// filled by atomic exchange (no lock; meshes of several threads share
/// them).
constexpr int kCachedBlocks = 4;
std::atomic<StoreBlock*> cachedTetBlocks[kCachedBlocks];
std::atomic<StoreBlock*> cachedVertexBlocks[kCachedBlocks];

/// Pages of a block kept resident when it is cached: a small mesh's block is
/// reused as it is; the rest of a large mesh's block is given back.
constexpr std::size_t kCachedResidentBytes = std::size_t(256) << 10;

std::atomic<StoreBlock*>* cacheSlots(BlockKind kind) {
  return kind == BlockKind::Tetrahedra ? cachedTetBlocks : kind == BlockKind::Vertices ? cachedVertexBlocks : nullptr;
}

/// A cached block of that kind and record count, or null.
StoreBlock* takeCachedBlock(BlockKind kind, uint32_t count) {
  std::atomic<StoreBlock*>* slots = cacheSlots(kind);
  if (slots == nullptr) return nullptr;
  for (int k = 0; k < kCachedBlocks; ++k) {
    if (slots[k].load(std::memory_order_relaxed) == nullptr) continue;
    StoreBlock* block = slots[k].exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) continue;
    if (block->count == count) return block;
    // Another record count (a mesh initialised otherwise): back it goes.
    StoreBlock* expected = nullptr;
    if (!slots[k].compare_exchange_strong(expected, block, std::memory_order_release)) {
      ::operator delete(block, std::align_val_t(alignmentOf(kind)));
    }
  }
  return nullptr;
}

/// Keeps a released record block for a later mesh; false when every slot is
/// taken (the caller frees it).
bool cacheBlock(StoreBlock* block, std::size_t recordBytes) {
  std::atomic<StoreBlock*>* slots = cacheSlots(block->kind);
  if (slots == nullptr) return false;
  for (int k = 0; k < kCachedBlocks; ++k) {
    if (slots[k].load(std::memory_order_relaxed) != nullptr) continue;
    const std::size_t used = sizeof(StoreBlock) + std::size_t(block->created) * recordBytes;
    if (used > kCachedResidentBytes) {
      releasePages(reinterpret_cast<char*>(block) + kCachedResidentBytes, used - kCachedResidentBytes);
    }
    StoreBlock* expected = nullptr;
    if (slots[k].compare_exchange_strong(expected, block, std::memory_order_release)) return true;
  }
  return false;
}

}  // namespace

static_assert(sizeof(StoreBlock) % alignof(std::max_align_t) == 0,
              "records must start aligned after the block header");

MeshStore::~MeshStore() { releaseAll(); }

void MeshStore::releaseAll() {
  StoreBlock* block = firstBlock;
  while (block != nullptr) {
    StoreBlock* next = block->next;
    std::size_t recordBytes = 0;
    if (block->kind == BlockKind::Tetrahedra) {
      delete[] static_cast<TetAttributes*>(block->attributes);
      recordBytes = sizeof(Tetrahedron);
    } else if (block->kind == BlockKind::Vertices) {
      delete[] static_cast<VertexAttributes*>(block->attributes);
      recordBytes = sizeof(TetVertex);
    }
    block->attributes = nullptr;
    if (recordBytes == 0 || !cacheBlock(block, recordBytes)) {
      ::operator delete(block, std::align_val_t(alignmentOf(block->kind)));
    }
    block = next;
  }
  firstBlock = lastBlock = nullptr;
  vertexBlock = nullptr;
  tetBlocks.clear();
}

StoreBlock* TetMesh::allocateBlock(BlockKind kind, uint32_t count, std::size_t recordBytes) {
  const std::size_t alignment = alignmentOf(kind);
  // A record block of the full capacity takes its whole aligned span, the
  // few bytes past its last record included, so that the huge-page advice
  // below covers every 2 MiB page of it.
  const bool full = (kind == BlockKind::Tetrahedra && count == kTetBlockCapacity) ||
                    (kind == BlockKind::Vertices && count == kVertexBlockCapacity);
  const std::size_t bytes = full ? alignment : sizeof(StoreBlock) + std::size_t(count) * recordBytes;
  assert(kind == BlockKind::LevelLinks || bytes <= alignment);
  // A record block of an earlier mesh serves as a new one: its records are
  // created again, as the cursor hands them out.
  void* memory = takeCachedBlock(kind, count);
  if (memory == nullptr) memory = ::operator new(bytes, std::align_val_t(alignment));
  // Huge pages for the full blocks of a mesh past its first gigabyte of
  // tetrahedra. A huge page costs its whole first touch at once; what it
  // saves is the page walk of an address-translation miss, which a mesh
  // walked at random misses on nearly every step. Below a gigabyte the page
  // tables of 4 KiB pages (2 MB per gigabyte) stay in cache and those walks
  // are cheap: measured on 10^6 points in input order (0.7 GB), huge pages
  // made the insertion 1.2 times slower; on 10^7 points (7 GB) they made it
  // 1.2 times faster.
  if (full && store.hugePages && store.tetBlocks.size() >= kHugePageTetBlocks) adviseHugePages(memory, bytes);
  StoreBlock* block = static_cast<StoreBlock*>(memory);
  block->next = nullptr;
  block->kind = kind;
  block->count = count;
  block->attributes = nullptr;
  block->firstSerial = 0;
  block->created = 0;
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
    // See takeTetrahedronFromBlocks.
    const bool full = store.hugePages && store.vertexBlock != nullptr;
    const uint32_t n = full ? kVertexBlockCapacity : store.vertexBlockSize;
    const uint32_t first = takeSerials(store.nextVertexSerial, n);
    StoreBlock* block = allocateBlock(BlockKind::Vertices, n, sizeof(TetVertex));
    block->firstSerial = first;
    store.vertexBlock = block;
    store.vertexCursor = firstRecord<TetVertex>(block);
    store.verticesLeft = n;
  }
  --store.verticesLeft;
  TetVertex* v = store.vertexCursor++;
  StoreBlock* block = store.vertexBlock;
  const uint32_t k = static_cast<uint32_t>(v - firstRecord<TetVertex>(block));
  if (k == block->created) {
    // The record's creation: its values as fresh from the block.
    new (v) TetVertex;
    std::memset(static_cast<void*>(v), 0, sizeof(TetVertex));
    v->index = -1;
    v->serial = block->firstSerial + k;
    if (block->attributes != nullptr) createAttributes(static_cast<VertexAttributes*>(block->attributes)[k]);
    ++block->created;
  }
  return v;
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
      const uint32_t slots = pool.nextChunk;
      StoreBlock* block = allocateBlock(BlockKind::LevelLinks, slots, sizeof(Tetrahedron*));
      pool.cursor = reinterpret_cast<Tetrahedron**>(block + 1);
      pool.slotsLeft = slots;
      pool.nextChunk = std::min(2 * slots, pool.chunkSize);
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
  if (level == 0) {
    v->ownLink = nullptr;
    v->levelTets = &v->ownLink;
  } else {
    v->levelTets = takeLinkArray(level);
  }
  return v;
}

void TetMesh::releaseVertex(TetVertex* v) {
  if (v->level > 0) {
    MeshStore::LinkPool& pool = store.links[v->level];
    Tetrahedron** array = v->levelTets;
    array[0] = reinterpret_cast<Tetrahedron*>(pool.freeArrays);
    pool.freeArrays = array;
  }
  v->nextFree = store.freeVertices;
  store.freeVertices = v;
}

Tetrahedron* TetMesh::takeTetrahedronFromBlocks() {
  if (store.tetsLeft == 0) {
    // A mesh that may grow large (MeshStore::hugePages) takes its blocks
    // after the first at their full capacity, so that once it asks for huge
    // pages (allocateBlock) every 2 MiB page of a block can be one.
    const bool full = store.hugePages && !store.tetBlocks.empty();
    const uint32_t n = full ? kTetBlockCapacity : store.tetBlockSize;
    const uint32_t first = takeSerials(store.nextTetSerial, n);
    StoreBlock* block = allocateBlock(BlockKind::Tetrahedra, n, sizeof(Tetrahedron));
    block->firstSerial = first;
    store.tetBlocks.push_back(block);
    store.tetCursor = firstRecord<Tetrahedron>(block);
    store.tetsLeft = block->count;
  }
  --store.tetsLeft;
  ++store.tetsFromBlocks;
  Tetrahedron* t = store.tetCursor++;
  StoreBlock* block = store.tetBlocks.back();
  const uint32_t k = static_cast<uint32_t>(t - firstRecord<Tetrahedron>(block));
  if (k == block->created) {
    // The record's creation. Its only caller, newTetrahedron, gives every
    // other field its value right after (corners, neighbours, links, stamp
    // and marks), so the record is not cleared first: for a small mesh on a
    // reused block that clearing was a tenth of its work.
    new (t) Tetrahedron;
    t->stamp = kFreshStamp;
    t->serial = block->firstSerial + k;
    if (block->attributes != nullptr) createAttributes(static_cast<TetAttributes*>(block->attributes)[k]);
    ++block->created;
  }
  return t;
}

void TetMesh::resetTetrahedronAttributes(Tetrahedron* t) {
  StoreBlock* block = recordBlock<kTetBlockAlignment>(t);
  resetAttributes(static_cast<TetAttributes*>(block->attributes)[t - firstRecord<Tetrahedron>(block)]);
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

/// The attributes of a record: those of its whole block are allocated the
/// first time any record of the block asks for them. The entries of the
/// records created so far get their first values now, those of the others
/// when their record is created (the block's untouched pages stay so).
template <class Attributes, class Record, std::size_t kAlignment>
Attributes& attributesOf(Record* record) {
  StoreBlock* block = recordBlock<kAlignment>(record);
  if (block->attributes == nullptr) {
    Attributes* attributes = new Attributes[block->count];
    for (uint32_t k = 0; k < block->created; ++k) createAttributes(attributes[k]);
    block->attributes = attributes;
  }
  return static_cast<Attributes*>(block->attributes)[record - firstRecord<Record>(block)];
}

}  // namespace

TetAttributes& allocateTetAttributes(Tetrahedron* t) {
  return attributesOf<TetAttributes, Tetrahedron, kTetBlockAlignment>(t);
}

VertexAttributes& allocateVertexAttributes(TetVertex* v) {
  return attributesOf<VertexAttributes, TetVertex, kVertexBlockAlignment>(v);
}

void allocateAllAttributes(TetMesh& mesh) {
  for (StoreBlock* block = mesh.store.firstBlock; block != nullptr; block = block->next) {
    if (block->attributes != nullptr) continue;
    if (block->kind == BlockKind::Vertices) {
      attributesOf<VertexAttributes, TetVertex, kVertexBlockAlignment>(firstRecord<TetVertex>(block));
    } else if (block->kind == BlockKind::Tetrahedra) {
      attributesOf<TetAttributes, Tetrahedron, kTetBlockAlignment>(firstRecord<Tetrahedron>(block));
    }
  }
}

}  // namespace zormesh
