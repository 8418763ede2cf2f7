// The triangle set of an extracted surface: pooled triangle records in a
// doubly linked list between two sentinels.
//
// The SurfaceMesher (surface_mesher.h) makes one triangle for every face of
// the tetrahedralisation that separates the two sides of the implicit
// function; the front ends copy the triangles out as point indices and the
// dumps write them to files. Triangles are never freed one by one: released
// records go to a free list and are handed out again, and the memory of all
// records is returned with the triangulation.
#pragma once

#include <cstdint>

#include "delaunay/tet_mesh.h"

namespace zormesh {

class NonManifoldEdgeList;

/// One triangle of the extracted surface.
class SurfaceTriangle final {
 public:
  /// Puts the record in its empty state: every pointer null, ordinal and
  /// hidden 0, both face indices -1. A record fresh from its block is
  /// already in this state.
  virtual void reset();

  /// A number for the callers' use: the front ends number the triangles 0,
  /// 1, 2, ... in list order into it before they resolve `adjacent`.
  int32_t ordinal = 0;
  /// The corners, oriented so that their right-hand normal faces the side
  /// the data normals point to (outside). Never null in a mesher's triangle.
  TetVertex* corner[3] = {nullptr, nullptr, nullptr};
  /// Links to adjacent triangles, one per corner. No operation of the
  /// surface extraction sets them: they are null in every mesher triangle.
  SurfaceTriangle* adjacent[3] = {nullptr, nullptr, nullptr};
  /// List links; `next` also chains released records on the free list.
  SurfaceTriangle* next = nullptr;
  SurfaceTriangle* prev = nullptr;
  /// Non-zero: the dumps leave the triangle out.
  int32_t hidden = 0;
  /// The tetrahedron whose face the triangle is (the one scanned when the
  /// triangle was made) and the tetrahedron across that face.
  Tetrahedron* tetrahedron = nullptr;
  Tetrahedron* opposite = nullptr;
  /// Local index (0-3) of the face in `tetrahedron` and in `opposite`
  /// (face f is opposite vertex f); -1 when empty.
  int32_t faceInTetrahedron = -1;
  int32_t faceInOpposite = -1;
};

/// The storage of triangle records: blocks of `recordsPerBlock` records and
/// a free list of released records (last released first), threaded through
/// SurfaceTriangle::next. Blocks are freed only with the pool.
class RecordPool {
 public:
  RecordPool();
  ~RecordPool();
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  /// A reset record: the first of the free list, or else the next record of
  /// the current block never handed out, allocating a new block (put at the
  /// front of the block list) when the current one is used up.
  /// @throws std::bad_alloc when a block cannot be allocated
  SurfaceTriangle* acquire();
  /// Puts the record at the front of the free list.
  void release(SurfaceTriangle* record);

  int32_t recordsPerBlock = 100;
  int32_t recordsLeft = 0;  ///< records of the current block never handed out

  struct Block {
    Block* next;               ///< the block made before this one
    SurfaceTriangle* records;  ///< recordsPerBlock records
  };
  Block* blocks = nullptr;                ///< newest first
  SurfaceTriangle* nextRecord = nullptr;  ///< next unused record of the current block
  SurfaceTriangle* freeList = nullptr;
};

/// The triangles of a surface, listed from the newest to the oldest.
///
/// Iteration: for (t = head->next; t != tail; t = t->next).
class SurfaceTriangulation {
 public:
  /// An empty triangulation: allocates the first block at once and takes the
  /// two sentinels from it (its first two records), so the first block
  /// serves 98 triangles.
  SurfaceTriangulation();
  /// Deletes `edges`, then frees every block. The mesh is not touched.
  virtual ~SurfaceTriangulation();
  SurfaceTriangulation(const SurfaceTriangulation&) = delete;
  SurfaceTriangulation& operator=(const SurfaceTriangulation&) = delete;

  /// A new triangle linked right after `head`; the caller fills its fields.
  /// @throws std::bad_alloc when a block cannot be allocated
  SurfaceTriangle* newTriangle();
  /// Unlinks t from the list and releases its record.
  virtual void removeTriangle(SurfaceTriangle* t);
  /// Releases every triangle, in list order, and empties the list.
  virtual void clear();

  /// Whether the list holds no triangle.
  bool empty() const { return head->next == tail; }
  /// Number of triangles in the list (a walk of the list).
  int64_t size() const;

  RecordPool pool;
  SurfaceTriangle* head = nullptr;  ///< sentinel before the newest triangle
  SurfaceTriangle* tail = nullptr;  ///< sentinel after the oldest triangle
  /// Stored in a tetrahedron's faceTriangle slot for a face that was examined
  /// and rejected: the pointer with all bits set, distinct from null and from
  /// every record.
  SurfaceTriangle* const rejectedFace;
  TetMesh* mesh = nullptr;                ///< the mesh the triangles lie on; not owned
  NonManifoldEdgeList* edges = nullptr;   ///< owned
};

}  // namespace zormesh
