// Grid snapping and the exact geometric predicates of the tetrahedralisation.
//
// Every coordinate is snapped onto a grid whose unit u is a power of two tied
// to the size of the construction box. All differences of coordinates are
// then small integer multiples of u, all 2x2 minors and squared lengths
// integer multiples of u^2, and so on, with bounded magnitudes. That makes a
// static error bound possible for the double-precision evaluation, and, when
// the bound does not settle the sign, an exact evaluation that splits each
// factor into pieces whose products and sums are all exact in double. No
// arbitrary-precision arithmetic is needed.
//
// This module is compiled with -ffp-contract=off and never with fast-math:
// the bounds assume that every operation is rounded as written.
#pragma once

#include <cstdint>

namespace zormesh {

struct Tetrahedron;

/// Grid and predicate constants of a mesh, fixed when the mesh is initialised.
/// B is the coordinate bound and u = B * 2^-23 the grid unit.
struct GridPredicates {
  double unit = 0;            ///< u
  double twiceBound = 0;      ///< 2B: coordinate of the outermost cube corners
  double bound = 0;           ///< B: inserted and queried points lie in [-B, B]
  double snapSplitter = 0;    ///< rounds a coordinate to a multiple of 2u
  double splitter2 = 0;       ///< splits 2x2 minors and squared lengths
  double splitter3 = 0;       ///< splits the low part of a 3x3 determinant
  double splitter3High = 0;   ///< splits the high part of a 3x3 determinant
  double orientStatic = 0;    ///< static error bound of orientation
  double orientRelative = 0;  ///< semi-static error factor of orientation
  double orientFloor = 0;     ///< below this the orientation terms are exact
  double sphereStatic = 0;    ///< static error bound of the in-sphere test
  double sphereRelative = 0;  ///< semi-static error factor of the in-sphere test
  double sphereFloor = 0;     ///< below this the in-sphere terms are exact
  const uint32_t* stampSource = nullptr;  ///< the mesh's stamp counter
};

/// The coordinate bound B for a box whose largest absolute coordinate is m:
/// the smallest power of two not below m. m = 0 or not a number gives 1 (a
/// unit box); the result is clamped to [2^-126, 2^126] so that the cube's
/// corners at +-2B and the grid unit B * 2^-23 remain finite floats.
double coordinateBound(float m);

/// Fills the grid constants for a box whose largest absolute coordinate is m.
///
/// @param grid        receives the constants
/// @param m           largest absolute coordinate of the construction box
/// @param stampSource the mesh's stamp counter, read by inSphereConflict
void initialiseGrid(GridPredicates& grid, float m, const uint32_t* stampSource);

/// Snaps one coordinate in place onto the nearest multiple of 2u (ties to
/// even). A coordinate outside [-B, B] becomes positive infinity; a NaN stays
/// a NaN. Callers must refuse a point with a non-finite snapped coordinate.
void snapCoordinate(const GridPredicates& grid, float& c);

/// True when all three coordinates of a snapped point are finite.
bool isSnappedPointValid(const float p[3]);

/// The exact sign of det(b - a, c - a, d - a): +1, 0 or -1.
///
/// Precondition: the four points lie on the mesh grid (snapped points, or the
/// cube's corners), so within [-2B, 2B] on multiples of u.
int orientation(const GridPredicates& grid, const float a[3], const float b[3],
                const float c[3], const float d[3]);

/// The test of one step of the location walk: the orientations of p
/// against the faces of a tetrahedron with corners w, in the order 0-3,
/// up to the first that has p strictly on its outer side. o[k] receives the
/// exact sign of orientation(w with w[k] replaced by p) for each face tested
/// (positive: p strictly on the inner side); face `skip` (-1 for none) is
/// not tested and o[skip] is set to 1.
///
/// @return the first face k with o[k] < 0, or -1 when there is none (then
///         all four o[k] are set)
///
/// Precondition: as for orientation, for the corners w and for p.
int firstSeparatingFace(const GridPredicates& grid, const float* const w[4], const float p[3], int skip,
                        int o[4]);

/// The orientations of p against all four faces of a tetrahedron with
/// corners w: o[k] as in firstSeparatingFace, and estimate[k] the floating
/// point value of the determinant of face k (its sign is o[k] wherever o[k]
/// is not 0). Face `skip` is not tested: o[skip] = 1, estimate[skip] = 0.
///
/// Precondition: as for orientation, for the corners w and for p.
void faceOrientations(const GridPredicates& grid, const float* const w[4], const float p[3], int skip, int o[4],
                      double estimate[4]);

/// The in-sphere test of the conflict search, with exact tie-breaking.
///
/// @param grid  the mesh's grid constants
/// @param t     a positively oriented tetrahedron of a level list, an outer
///              tetrahedron, or null
/// @param e     a snapped point (float triple)
/// @return 1 when e lies strictly inside the circumsphere of t, or on it and
///         the symbolic perturbation puts it inside (t.stamp is set to 0);
///         0 when it does not (t.stamp is set to the current stamp counter),
///         and without any evaluation when t is null, outer (stamp < 0) or
///         already found outside during this insertion (stamp equal to the
///         counter); an already conflicting t (stamp 0) gives 1 at once;
///         -1 when undecidable, that is when e coincides with a corner of t
///         (the stamp is left unchanged).
int inSphereConflict(const GridPredicates& grid, Tetrahedron* t, const float e[3]);

/// The in-sphere test of inSphereConflict, with the same exact evaluation
/// and symbolic tie-breaking, that reads only the corners of t and e and
/// writes nothing: several threads may test one tetrahedron at once, and a
/// search that keeps its own visit marks gets the conflict search's answers.
///
/// @param t  a positively oriented tetrahedron of a level list (not outer,
///           not null); its stamp is neither read nor written
/// @param e  a snapped point (float triple)
/// @return 1 when e lies strictly inside the circumsphere of t, or on it and
///         the symbolic perturbation puts it inside; 0 when it does not; -1
///         when undecidable (e coincides with a corner of t)
int inSphereSide(const GridPredicates& grid, const Tetrahedron* t, const float e[3]);

}  // namespace zormesh
