// The triangle container of an extracted surface and its record pool.

#include "surface/surface_triangulation.h"

#include <cstdint>
#include <memory>

#include "surface/non_manifold.h"

namespace zormesh {

// Recycles triangle records between a list of live triangles and the pool's free list. A record
// must be on only one of them at a time, because `next` links both. newTriangle draws a record
// from the pool and links it; removeTriangle and clear hand records back, their memory staying
// allocated until the pool is destroyed.
void SurfaceTriangle::reset() {
  ordinal = 0;
  for (int k = 0; k < 3; ++k) {
    corner[k] = nullptr;
    adjacent[k] = nullptr;
  }
  next = prev = nullptr;
  hidden = 0;
  tetrahedron = opposite = nullptr;
  faceInTetrahedron = faceInOpposite = -1;
}

RecordPool::RecordPool() = default;

RecordPool::~RecordPool() {
  while (blocks != nullptr) {
    Block* next = blocks->next;
    delete[] blocks->records;
    delete blocks;
    blocks = next;
  }
}

SurfaceTriangle* RecordPool::acquire() {
  SurfaceTriangle* record;
  if (freeList != nullptr) {
    record = freeList;
    freeList = record->next;
  } else {
    if (recordsLeft == 0) {
      // Owned by the smart pointer so that the block is freed if allocating its records throws;
      // the pool's fields are still unchanged then.
      std::unique_ptr<Block> block(new Block{blocks, nullptr});
      block->records = new SurfaceTriangle[recordsPerBlock];
      blocks = block.release();
      nextRecord = blocks->records;
      recordsLeft = recordsPerBlock;
    }
    --recordsLeft;
    record = nextRecord++;
  }
  // Must follow the read of `next` above, since it wipes the free-list link along with the
  // previous use's values.
  record->reset();
  return record;
}

void RecordPool::release(SurfaceTriangle* record) {
  record->next = freeList;
  freeList = record;
}

SurfaceTriangulation::SurfaceTriangulation()
    : rejectedFace(reinterpret_cast<SurfaceTriangle*>(~std::uintptr_t(0))) {
  head = pool.acquire();
  tail = pool.acquire();
  head->next = tail;
  tail->prev = head;
}

SurfaceTriangulation::~SurfaceTriangulation() {
  delete edges;
  edges = nullptr;
}

SurfaceTriangle* SurfaceTriangulation::newTriangle() {
  SurfaceTriangle* t = pool.acquire();
  t->next = head->next;
  head->next->prev = t;
  t->prev = head;
  head->next = t;
  return t;
}

// The sentinels give t a neighbour on both sides, so neither end is a special case; t must not be
// a sentinel.
void SurfaceTriangulation::removeTriangle(SurfaceTriangle* t) {
  t->next->prev = t->prev;
  t->prev->next = t->next;
  pool.release(t);
}

void SurfaceTriangulation::clear() {
  SurfaceTriangle* t = head->next;
  while (t != tail) {
    // Read before release() overwrites t->next. Clearing C, B, A leaves A first on the free list.
    SurfaceTriangle* next = t->next;
    pool.release(t);
    t = next;
  }
  head->next = tail;
  tail->prev = head;
}

int64_t SurfaceTriangulation::size() const {
  int64_t n = 0;
  for (const SurfaceTriangle* t = head->next; t != tail; t = t->next) ++n;
  return n;
}

}  // namespace zormesh
