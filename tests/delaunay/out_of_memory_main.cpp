// Runs mesh construction and insertion with the heap failing at every
// allocation in turn: each failure must reach the caller as std::bad_alloc
// and leave nothing behind (LeakSanitizer checks at exit), and an exported
// mesh whose tetrahedralisation could not be made must answer safely.
//
// The global allocation functions are replaced in this program only, so the
// failure injection stays out of every other test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "delaunay/insertion.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace {

// Allocations left before the next one fails; negative: never fail.
long allocationsLeft = -1;

void* allocate(std::size_t size, std::size_t alignment) {
  if (allocationsLeft == 0) throw std::bad_alloc();
  if (allocationsLeft > 0) --allocationsLeft;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace zormesh {
namespace {

TEST(OutOfMemory, ConstructionFailingAtAnyAllocationLeaksNothing) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  bool built = false;
  for (long failAt = 0; !built && failAt < 1000; ++failAt) {
    allocationsLeft = failAt;
    try {
      TetMesh mesh(lo, hi);
      allocationsLeft = -1;
      built = true;
    } catch (const std::bad_alloc&) {
      allocationsLeft = -1;
    }
  }
  allocationsLeft = -1;
  EXPECT_TRUE(built);
}

TEST(OutOfMemory, InsertionFailingAtAnyAllocationLeaksNothing) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  bool finished = false;
  for (long failAt = 0; !finished && failAt < 1000; ++failAt) {
    TetMesh mesh(lo, hi);
    allocationsLeft = failAt;
    try {
      for (int k = 0; k < 200; ++k) insertPoint(mesh, std::sin(k * 1.3f), std::cos(k * 0.7f), std::sin(k * 2.1f), nullptr);
      finished = true;
    } catch (const std::bad_alloc&) {
    }
    allocationsLeft = -1;
  }
  EXPECT_TRUE(finished);
}

TEST(OutOfMemory, ExportedMeshWithoutItsTetrahedralisationAnswersSafely) {
  float box[2][3] = {{-1, -1, -1}, {1, 1, 1}};
  // Fail inside the mesh's construction: the object comes back without one.
  bool sawMeshless = false;
  for (long failAt = 1; failAt < 40 && !sawMeshless; ++failAt) {
    allocationsLeft = failAt;
    ZOR3DDelaunayMesh* mesh = nullptr;
    try {
      mesh = ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(box[0], box[1]);
    } catch (const std::bad_alloc&) {
    }
    allocationsLeft = -1;
    if (mesh == nullptr) continue;
    if (mesh->AddPoint(0.1f, 0.2f, 0.3f, 1) == -1) {
      sawMeshless = true;
      int** tets = nullptr;
      int count = 7;
      mesh->GetTetrahedra(&tets, &count);
      EXPECT_EQ(tets, nullptr);
      EXPECT_EQ(count, 7);
      EXPECT_EQ(mesh->GetDihedralAngleSum(1, 2), -1.0);
      float p[3] = {0, 0, 0};
      int ids[4], coincident = 0;
      EXPECT_FALSE(mesh->LocatePoint(p, ids, &coincident));
    }
    delete mesh;
  }
  EXPECT_TRUE(sawMeshless);
}

}  // namespace
}  // namespace zormesh
