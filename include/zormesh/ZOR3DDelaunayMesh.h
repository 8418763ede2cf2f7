// Exact 3D Delaunay tetrahedralisation of a host's points, read back in the
// host's own integer identifiers.
#pragma once

#include "zormesh/ZORExport.h"

class ZOR_EXPORT ZOR3DDelaunayMesh {
 public:
  static ZOR3DDelaunayMesh* ZORCreate3DDelaunayMesh(float** points, int* ids, int count);
  static ZOR3DDelaunayMesh* ZORCreate3DDelaunayMesh(float* const boxMin, float* const boxMax);

  ZOR3DDelaunayMesh(const ZOR3DDelaunayMesh&) = default;
  ZOR3DDelaunayMesh& operator=(const ZOR3DDelaunayMesh&) = default;

  virtual int AddPoint(float x, float y, float z, int id) = 0;
  virtual void GetTetrahedra(int*** tetrahedra, int* count) = 0;
  virtual void GetCircumspheres(float** spheres, int* count) = 0;
  virtual void GetFacets(int*** facets, int* count) = 0;
  virtual double GetDihedralAngleSum(int id1, int id2) = 0;
  virtual void GetVoronoiCells(float***** cells, int* vertexCount, int** neighbourCounts,
                               int*** polygonSizes) = 0;
  virtual void GetTetrahedronFaces(float***** faces, int* count) = 0;
  virtual bool LocatePoint(float* point, int* ids, int* coincident) = 0;
  virtual ~ZOR3DDelaunayMesh();

 protected:
  ZOR3DDelaunayMesh() = default;
};
