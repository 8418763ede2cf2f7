// The set-up of a query point.

#include "implicit/query.h"

#include "delaunay/predicates.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

int setUpQuery(TetMesh& mesh, const float p[3]) {
  const double bound = mesh.grid.bound;
  for (int k = 0; k < 3; ++k) {
    const double c = p[k];
    // Written so that a NaN fails too: it would otherwise pass both
    // comparisons and reach the predicates.
    if (!(c <= bound && c >= -bound)) {
      mesh.queryStatus = kQueryOutside;
      return kQueryOutside;
    }
  }
  mesh.queryStatus = kQueryInside;
  TetVertex* q = mesh.queryVertex;
  q->x = p[0];
  q->y = p[1];
  q->z = p[2];
  snapCoordinate(mesh.grid, q->x);
  snapCoordinate(mesh.grid, q->y);
  snapCoordinate(mesh.grid, q->z);
  q->kind = kDataPointKind;
  return kQueryInside;
}

}  // namespace zormesh
