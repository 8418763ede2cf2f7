/*
 * Fills a cube-shaped mesh with random points, marks those as data vertices, and tells tetrahedra
 * made purely of them from those touching other vertices.
 */
#include "support/sample_tet_mesh.h"

#include <vector>

#include "implicit/vertex_roles.h"
#include "support/random_points.h"

namespace zormesh_test {

std::unique_ptr<zormesh::TetMesh> sampleTetMesh(int count, uint32_t seed) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  auto mesh = std::make_unique<zormesh::TetMesh>(lo, hi);
  std::vector<zormesh::TetVertex*> inserted;
  insertUniformPoints(*mesh, count, seed, inserted);
  for (zormesh::TetVertex* v : inserted) v->kind = zormesh::kDataPointKind;
  return mesh;
}

bool hasOnlySampleCorners(const zormesh::Tetrahedron* t) {
  for (const zormesh::TetVertex* v : t->vertex) {
    // The null test comes first, so isDataVertex receives real vertices only.
    if (v == nullptr || !zormesh::isDataVertex(v)) return false;
  }
  return true;
}

}  // namespace zormesh_test
