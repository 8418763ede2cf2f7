// The implementation behind the exported ZOR3DDelaunayMesh: a TetMesh and the
// map from the host's identifiers to its vertices.
#pragma once

#include <map>

#include "delaunay/tet_mesh.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace zormesh {

/// Makes the TetMesh of a new mesh object over [boxMin, boxMax]; may throw
/// std::bad_alloc. The factories take one so that tests can stand in a
/// builder that runs out of memory.
using MeshBuilder = TetMesh* (*)(const float boxMin[3], const float boxMax[3]);

/// The ordinary builder: `new TetMesh(boxMin, boxMax)`.
TetMesh* newTetMesh(const float boxMin[3], const float boxMax[3]);

/// A Delaunay tetrahedralisation of the host's points, addressed by the
/// host's integer identifiers. See ZOR3DDelaunayMesh for what each operation
/// reports and who owns the arrays it returns.
class DelaunayMeshImpl final : public ZOR3DDelaunayMesh {
 public:
  /// Takes ownership of `tetMesh`, which may be null: an object without a
  /// mesh answers every operation at once (-1, -1.0, false or nothing).
  explicit DelaunayMeshImpl(TetMesh* tetMesh);
  ~DelaunayMeshImpl() override;
  DelaunayMeshImpl(const DelaunayMeshImpl&) = delete;
  DelaunayMeshImpl& operator=(const DelaunayMeshImpl&) = delete;

  /// The factory over points (ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh).
  ///
  /// Null unless points and ids are non-null and count >= 1. The box is the
  /// float bounding box of the points with a finite position, widened on both
  /// sides of each axis by float(0.1 * (max - min)), the extent taken in
  /// float; no such point gives the all-zero box, which the mesh treats as
  /// the unit box. The points are then inserted in input order; a null
  /// points[i], a non-finite coordinate or a point outside the mesh's
  /// coordinate bound is skipped.
  ///
  /// @param build  makes the TetMesh; std::bad_alloc from it yields an object
  ///               without a mesh
  static DelaunayMeshImpl* createFromPoints(float** points, int* ids, int count,
                                            MeshBuilder build = newTetMesh);

  /// The factory over points with an insertion order
  /// (ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh with an order).
  ///
  /// Null unless points and ids are non-null, count >= 1 and order is one of
  /// the two values. ZOR_INSERT_IN_INPUT_ORDER is createFromPoints.
  /// ZOR_INSERT_SPATIALLY_SORTED builds the same box and mesh, inserts the
  /// points the mesh accepts in sortedInsertionOrder with insertInOrder (and
  /// the search kSortedInsertionSearch), and
  /// then gives the vertices their identifiers in input order, exactly as
  /// input-order insertion does as it goes: each point's vertex (new or
  /// coinciding) takes its identifier, and idMap[ids[i]] becomes that vertex,
  /// so the last point in input order wins both ways.
  ///
  /// @param build  makes the TetMesh; std::bad_alloc from it yields an object
  ///               without a mesh
  static DelaunayMeshImpl* createFromPointsInOrder(float** points, int* ids, int count,
                                                   ZOR3DDelaunayInsertOrder order,
                                                   MeshBuilder build = newTetMesh);

  /// The factory over a box: an empty map and a mesh over exactly
  /// [boxMin, boxMax]. Null when either pointer is null.
  static DelaunayMeshImpl* createOverBox(const float* boxMin, const float* boxMax,
                                         MeshBuilder build = newTetMesh);

  // The eight operations of ZOR3DDelaunayMesh, documented there. Listings
  // count first and fill second over the same walk; a null output pointer
  // or a missing mesh makes them return at once.
  int AddPoint(float x, float y, float z, int id) override;
  void GetTetrahedra(int*** tetrahedra, int* count) override;
  void GetCircumspheres(float** spheres, int* count) override;
  void GetFacets(int*** facets, int* count) override;
  double GetDihedralAngleSum(int id1, int id2) override;
  void GetVoronoiCells(float***** cells, int* vertexCount, int** neighbourCounts,
                       int*** polygonSizes) override;
  void GetTetrahedronFaces(float***** faces, int* count) override;
  bool LocatePoint(float* point, int* ids, int* coincident) override;

  TetMesh* mesh;                     ///< owning; null when its creation failed
  std::map<int, TetVertex*> idMap;   ///< the vertex last given each identifier

 private:
  /// Inserts one point and gives its vertex (new or coinciding) the
  /// identifier. False when insertPoint refuses the point.
  bool insert(float x, float y, float z, int id);
};

}  // namespace zormesh
