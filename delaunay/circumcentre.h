// The lazily cached circumsphere of a tetrahedron.
//
// The centre and squared radius are computed once per record life and kept in
// the tetrahedron's attributes (TetAttributes::circumcentre, squaredRadius);
// the cache is empty while squaredRadius is negative (-1 when a record is
// handed out or reset). The implicit function's values, the choice of Voronoi
// poles and the orientation of extracted triangles all read these centres, so
// the precision rules of the computation are fixed (see computeCircumcentre).
#pragma once

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Returns the address of t's cached circumcentre (three floats, stable for
/// the life of the mesh), filling the cache first when it is empty. The
/// squared circumradius is cached beside it (tetAttributes(t).squaredRadius).
///
/// Precision, with p0..p3 the stored (snapped) corners:
///  - the edge vectors p1 - p0, p2 - p0, p3 - p0 are subtracted in single
///    precision and then widened to double;
///  - squared lengths, cross products, the determinant D and the offset
///    o = (|b|^2 (c x d) + |c|^2 (d x b) + |d|^2 (b x c)) * (0.5 / D) of the
///    centre from p0 are evaluated in double;
///  - the squared radius |o|^2 is summed in double and rounded to float;
///  - each offset component is rounded to float first and then added to p0 in
///    single precision.
/// A flat tetrahedron (D = 0) gives infinite or NaN values; they are cached
/// like any other (a NaN squared radius counts as filled, as it is not < 0).
///
/// @param t  a tetrahedron of a mesh whose four corners are set
inline float* computeCircumcentre(Tetrahedron* t);

/// Fills the cache of t (the slow path of computeCircumcentre).
float* fillCircumcentre(Tetrahedron* t, TetAttributes& cache);

inline float* computeCircumcentre(Tetrahedron* t) {
  TetAttributes& cache = tetAttributes(t);
  if (!(cache.squaredRadius < 0.0f)) return cache.circumcentre;
  return fillCircumcentre(t, cache);
}

}  // namespace zormesh
