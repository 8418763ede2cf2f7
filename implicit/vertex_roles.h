// The roles of the vertices of an implicit function's tetrahedralisation.
#pragma once

#include <cstdint>

#include "delaunay/tet_mesh.h"

namespace zormesh {

// The kinds themselves (kCubeCornerKind, kDataPointKind, kShellPointKind)
// live with the vertex record in delaunay/tet_mesh.h.

/// Whether a vertex of this kind is a sample (a data vertex): kinds 2-5 and
/// 8-11. Only data vertices carry normals, take part in the function's
/// values and become corners of surface triangles.
inline bool isDataKind(int32_t kind) { return (kind >= 2 && kind <= 5) || (kind >= 8 && kind <= 11); }

/// Whether v is a data vertex (see isDataKind).
inline bool isDataVertex(const TetVertex* v) { return isDataKind(v->kind); }

}  // namespace zormesh
