// The implicit function's value at a tetrahedron's circumcentre, computed
// without the mesh's query state, so that several threads can evaluate
// different tetrahedra at once.
//
// evaluateInTetrahedron sets up the mesh's query vertex before it evaluates:
// state every evaluation overwrites, which serialises them. The value itself
// depends only on the point, the mesh's coordinate bound and the tetrahedron's
// corners; this is that part, shared with evaluateInTetrahedron.
#pragma once

#include "delaunay/tet_mesh.h"
#include "implicit/implicit_function.h"

namespace zormesh {

/// Whether the values of func at circumcentres may be computed by
/// valueInTetrahedron, several at once, in place of one evaluateCached call
/// after the other: true for the library's own functions whose evaluation is
/// the plain one (the base function, and the classifier-driven one without a
/// classifier); false for a function with a classifier (it records its
/// queries one by one, in order, for one batch) and for any other class (a
/// derived function may evaluate differently).
bool evaluatesConcurrently(const implicitFunc& func);

/// The value evaluateInTetrahedron(p, t, status, 0) returns for a
/// non-null t: the lowest float when p lies outside the mesh's coordinate
/// bound, 0 for a null corner or fewer than three data corners, otherwise
/// the votes of the corners with a normal. Reads only the mesh's bound, t,
/// its corners and their attributes.
///
/// Precondition: func has a mesh; t is not null.
float valueInTetrahedron(const implicitFunc& func, const float p[3], const Tetrahedron* t);

}  // namespace zormesh
