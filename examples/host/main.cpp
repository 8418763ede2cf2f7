// A minimal host of zormesh: tetrahedralises the four corners of a
// tetrahedron and its centroid, prints the tetrahedra by identifier and
// releases everything it was given.
//
// The mesh lies inside an enclosing cube whose corners are part of it, so the
// listing also holds tetrahedra that join the points to the cube's corners;
// those corners appear as -1. The five points themselves are split into the
// four tetrahedra that join the centroid to the faces of the outer
// tetrahedron.
//
// Exit status 0 on success, 1 when the mesh cannot be created or lists no
// tetrahedron at all, or none made of the host's own points only.

#include <cstdio>
#include <cstdlib>

#include "zormesh/ZOR3DDelaunayMesh.h"

namespace {

constexpr int kPointCount = 5;

/// Frees a listing of GetTetrahedra as the header prescribes: every block of
/// four identifiers, then the outer array.
///
/// @param tetrahedra  the outer array (may be null)
/// @param count       the number of blocks it holds
void freeTetrahedra(int** tetrahedra, int count) {
  if (tetrahedra == nullptr) return;
  for (int k = 0; k < count; ++k) std::free(tetrahedra[k]);
  std::free(tetrahedra);
}

}  // namespace

int main() {
  float coordinates[kPointCount][3] = {
      {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f},
      {0.0f, 0.0f, 1.0f}, {0.25f, 0.25f, 0.25f}};
  float* points[kPointCount];
  int ids[kPointCount];
  for (int i = 0; i < kPointCount; ++i) {
    points[i] = coordinates[i];
    ids[i] = i + 1;  // identifiers 1..5: 0 would hide a point, -1 names cube corners
  }

  ZOR3DDelaunayMesh* mesh = ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(points, ids, kPointCount);
  if (mesh == nullptr) {
    std::fprintf(stderr, "zormesh_host: the mesh could not be created\n");
    return 1;
  }

  int** tetrahedra = nullptr;
  int count = 0;
  mesh->GetTetrahedra(&tetrahedra, &count);

  int ownTetrahedra = 0;  // tetrahedra whose four corners are all host points
  bool complete = tetrahedra != nullptr;
  for (int k = 0; complete && k < count; ++k) {
    const int* corners = tetrahedra[k];
    if (corners == nullptr) {
      complete = false;
      break;
    }
    std::printf("tetrahedron %d: %d %d %d %d\n", k, corners[0], corners[1], corners[2],
                corners[3]);
    bool own = true;
    for (int c = 0; c < 4; ++c) own = own && corners[c] >= 1 && corners[c] <= kPointCount;
    if (own) ++ownTetrahedra;
  }
  std::printf("tetrahedra: %d\n", count);
  std::printf("tetrahedra of the host's points: %d\n", ownTetrahedra);

  freeTetrahedra(tetrahedra, count);
  delete mesh;

  if (!complete || count <= 0 || ownTetrahedra == 0) {
    std::fprintf(stderr, "zormesh_host: the tetrahedra could not be listed\n");
    return 1;
  }
  return 0;
}
