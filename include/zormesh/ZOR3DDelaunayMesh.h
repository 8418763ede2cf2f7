// Exact 3D Delaunay tetrahedralisation of a host's points, read back in the
// host's own integer identifiers.
//
// How to use it
// -------------
// Create a mesh with one of the three ZORCreate3DDelaunayMesh factories, add
// points with AddPoint, read the tetrahedralisation back with the Get...
// calls and LocatePoint, and delete the object (`delete mesh;`) when done.
// One object is used by one thread at a time; different objects may be used
// by different threads.
//
// Coordinates and the grid
// ------------------------
// The mesh is built over a box. Its largest absolute coordinate m fixes the
// coordinate bound B, the smallest power of two not below m, and every point
// is snapped onto a grid of step B * 2^-22 before it is inserted or located.
// Only points whose three coordinates lie within [-B, B] can be inserted or
// located (note: the bound is symmetric about the origin, whatever the box).
// Two points that snap to the same grid position are the same point. All
// decisions (which tetrahedra exist, where a point lies) are exact on the
// snapped positions. The tetrahedralisation covers a cube of half-size about
// 2B around the origin, whose eight corners are part of it.
//
// Identifiers
// -----------
// Every point carries the host's int identifier. Listings report vertices by
// identifier, with these special values:
//  - -1 stands for a corner of the enclosing cube (tetrahedra and faces that
//    touch the cube's corners are listed, with -1 in the corners' places);
//  - 0 hides: a tetrahedron (or face) with a corner whose identifier is 0 is
//    left out of GetTetrahedra, GetCircumspheres, GetTetrahedronFaces (and
//    GetFacets). Give the identifier 0 to points you want to keep out of the
//    listings, or avoid it.
// A point added at the position of an earlier point (after snapping) adds no
// vertex: the existing vertex takes the new identifier for the listings, and
// both identifiers keep naming it in GetDihedralAngleSum.
//
// Memory
// ------
// Every array the mesh returns is allocated with malloc/calloc and belongs to
// the caller, who releases it with free(), inner blocks first. Each call
// documents its layout. GetTetrahedra, GetFacets and GetTetrahedronFaces
// release the caller's previous OUTER array: pass a pointer variable that is
// null, or that still holds the previous result of the same call after you
// have freed that result's inner blocks (but not the outer array itself).
// GetCircumspheres and GetVoronoiCells never release anything: free their
// previous results yourself before calling again. Outer arrays are allocated
// even when a listing is empty (count 0); free them as well.
//
// Errors
// ------
// When memory runs out, std::bad_alloc propagates to the caller. A listing
// interrupted that way has freed what it had built and writes nothing except
// that GetTetrahedra, GetFacets and GetTetrahedronFaces have already released
// the previous outer array and set it to null and the count to 0. A null
// output pointer makes a call return at once without writing anything. An
// object whose internal mesh could not be created (memory exhausted) answers
// every call at once: AddPoint -1, GetDihedralAngleSum -1.0, LocatePoint
// false, the listings write nothing.
#pragma once

#include "zormesh/ZORExport.h"

/// The order in which ZORCreate3DDelaunayMesh(points, ids, count, order)
/// inserts the points. The underlying type is int, so that any int converted
/// to the type is a value of it, and a factory given a value not listed here
/// can refuse it (it returns null).
enum ZOR3DDelaunayInsertOrder : int {
  /// One point after the other, in the order of the arrays.
  ZOR_INSERT_IN_INPUT_ORDER = 0,
  /// Spatially sorted: a fixed pseudo-random division into rounds, each
  /// sorted along a space-filling curve. Much faster for large inputs.
  ZOR_INSERT_SPATIALLY_SORTED = 1,
};

class ZOR_EXPORT ZOR3DDelaunayMesh {
 public:
  /// Creates a mesh of the given points.
  ///
  /// The box of the mesh is the bounding box of the points widened on each
  /// side of every axis by a tenth of its extent along that axis. The points
  /// are inserted in input order. A point is skipped (it gets no vertex and
  /// its identifier is not known to the mesh) when points[i] is null or one
  /// of its coordinates is NaN or infinite (such points do not count in the
  /// bounding box either), or when it lies outside the coordinate bound.
  ///
  /// @param points  count pointers, points[i] to the x, y, z of point i; the
  ///                arrays are only read
  /// @param ids     count identifiers, ids[i] the identifier of point i
  /// @param count   number of points, at least 1
  /// @return a new mesh to be deleted by the caller, or null when points or
  ///         ids is null or count < 1
  static ZOR3DDelaunayMesh* ZORCreate3DDelaunayMesh(float** points, int* ids, int count);

  /// Creates a mesh of the given points, inserted in the given order.
  ///
  /// The box, the points skipped and the identifiers are those of the
  /// factory above; the order only changes how fast the mesh is built:
  ///  - ZOR_INSERT_IN_INPUT_ORDER does exactly what the factory above does;
  ///  - ZOR_INSERT_SPATIALLY_SORTED inserts the points that are not skipped
  ///    in a spatially sorted order, in which each point is found from the
  ///    one inserted before it: about twice as fast at ten thousand points,
  ///    four times at a hundred thousand and more. The order is fixed by the
  ///    points alone: the same arrays always give the same mesh. The
  ///    tetrahedra are those of input order, listed in another order, except
  ///    where five or more points lie exactly on one sphere: the mesh is then
  ///    Delaunay as well, but its choice among the equally Delaunay
  ///    tetrahedra there may differ. While it builds, it takes 12 bytes per
  ///    point more than input order (the order and each point's vertex), and
  ///    16 more while it sorts, before the mesh grows.
  ///
  /// Identifiers behave as in input order whatever the order: every point
  /// keeps its identifier; when several points coincide (after snapping),
  /// their vertex takes the identifier of the last of them in the arrays and
  /// each of their identifiers names it; an identifier given to several
  /// points names the vertex of the last of them in the arrays.
  ///
  /// @param points  count pointers, points[i] to the x, y, z of point i; the
  ///                arrays are only read
  /// @param ids     count identifiers, ids[i] the identifier of point i
  /// @param count   number of points, at least 1
  /// @param order   ZOR_INSERT_IN_INPUT_ORDER or ZOR_INSERT_SPATIALLY_SORTED
  /// @return a new mesh to be deleted by the caller, or null when points or
  ///         ids is null, count < 1 or order is none of the two values
  static ZOR3DDelaunayMesh* ZORCreate3DDelaunayMesh(float** points, int* ids, int count,
                                                    ZOR3DDelaunayInsertOrder order);

  /// Creates an empty mesh over the box [boxMin, boxMax]; add points with
  /// AddPoint. Points are accepted within [-B, B] per axis, B being the
  /// smallest power of two not below the largest absolute coordinate of the
  /// box (a box of zeros counts as the unit box).
  ///
  /// @param boxMin  x, y, z of the lowest corner (only read)
  /// @param boxMax  x, y, z of the highest corner (only read)
  /// @return a new mesh to be deleted by the caller, or null when either
  ///         pointer is null
  static ZOR3DDelaunayMesh* ZORCreate3DDelaunayMesh(float* const boxMin, float* const boxMax);

  /// Copies nothing: the class has no state of its own.
  ZOR3DDelaunayMesh(const ZOR3DDelaunayMesh&) = default;
  /// Copies nothing: the class has no state of its own.
  ZOR3DDelaunayMesh& operator=(const ZOR3DDelaunayMesh&) = default;

  /// Inserts a point with its identifier and keeps the mesh Delaunay.
  ///
  /// A point at the (snapped) position of an existing vertex adds nothing;
  /// the vertex takes `id` for the listings and both identifiers name it.
  /// Re-using an identifier for a new point makes it name the new point.
  ///
  /// @return 0 when the point was inserted or matched an existing vertex;
  ///         -1 when a coordinate is NaN or lies outside [-B, B] (the mesh is
  ///         then unchanged) or the object has no mesh
  virtual int AddPoint(float x, float y, float z, int id) = 0;

  /// Lists the tetrahedra as quadruples of identifiers.
  ///
  /// Layout: (*tetrahedra)[k] points to 4 ints, the identifiers of the
  /// corners of tetrahedron k, for k < *count (-1 for cube corners;
  /// tetrahedra touching identifier 0 are left out). The order is that of
  /// GetCircumspheres and GetTetrahedronFaces as long as the mesh is not
  /// changed in between.
  ///
  /// Ownership: releases the caller's previous outer array *tetrahedra when
  /// it is non-null (only the outer array). The caller frees each
  /// (*tetrahedra)[k], then *tetrahedra, with free().
  virtual void GetTetrahedra(int*** tetrahedra, int* count) = 0;

  /// Lists the circumspheres of the tetrahedra of GetTetrahedra, in the same
  /// order: (*spheres)[4k .. 4k+3] are the centre's x, y, z and the squared
  /// radius of tetrahedron k, for k < *count.
  ///
  /// Ownership: one new array of 4 * *count floats; the previous *spheres is
  /// NOT released. The caller frees *spheres with free().
  virtual void GetCircumspheres(float** spheres, int* count) = 0;

  /// Lists every triangle of the tetrahedralisation once (faces on the
  /// enclosing cube may be missing), as triples of identifiers: (*facets)[k]
  /// points to 3 ints for k < *count (-1 for cube corners; faces touching
  /// identifier 0 are left out).
  ///
  /// Ownership: releases the caller's previous outer array *facets when it is
  /// non-null (only the outer array). The caller frees each (*facets)[k],
  /// then *facets, with free().
  virtual void GetFacets(int*** facets, int* count) = 0;

  /// The sum, over the tetrahedra around the edge between the points id1
  /// and id2, of each tetrahedron's dihedral angle at its edge opposite to
  /// that edge, in radians.
  ///
  /// @return the sum; 0.0 when the two points are not joined by an edge;
  ///         -1.0 when an identifier is unknown (never added, or its point
  ///         was refused), when both identifiers name the same vertex, or
  ///         when the object has no mesh
  virtual double GetDihedralAngleSum(int id1, int id2) = 0;

  /// Lists the Voronoi cell of every point.
  ///
  /// The points are reported in an internal order, one cell per distinct
  /// vertex (cube corners and points with identifier -1 excluded); the cells
  /// carry no identifiers. For the point at position p < *vertexCount:
  /// (*neighbourCounts)[p] is its number of Delaunay neighbours (cube corners
  /// included); for each neighbour m, (*cells)[p][m] is the Voronoi polygon
  /// shared with it, (*polygonSizes)[p][m] its number of corners, and
  /// (*cells)[p][m][q] points to the x, y, z of corner q: the circumcentres
  /// of the tetrahedra around the edge, in turning order.
  ///
  /// Ownership: new arrays; the previous ones are NOT released. The caller
  /// frees, with free(): each (*cells)[p][m][q], each (*cells)[p][m], each
  /// (*cells)[p], then *cells; each (*polygonSizes)[p], then *polygonSizes;
  /// and *neighbourCounts.
  virtual void GetVoronoiCells(float***** cells, int* vertexCount, int** neighbourCounts,
                               int*** polygonSizes) = 0;

  /// Lists the tetrahedra of GetTetrahedra, in the same order, as faces with
  /// coordinates: (*faces)[k][f][c] points to the x, y, z of corner c of face
  /// f of tetrahedron k. With v0..v3 the corners in the order of
  /// GetTetrahedra, the faces are (v0, v1, v2), (v0, v1, v3), (v0, v2, v3),
  /// (v1, v2, v3).
  ///
  /// Ownership: releases the caller's previous outer array *faces when it is
  /// non-null (only the outer array). The caller frees each
  /// (*faces)[k][f][c], each (*faces)[k][f], each (*faces)[k], then *faces,
  /// with free().
  virtual void GetTetrahedronFaces(float***** faces, int* count) = 0;

  /// Finds the tetrahedron that contains a point.
  ///
  /// @param point       x, y, z of the point; overwritten with the snapped
  ///                    position when it lies within the coordinate bound,
  ///                    left unchanged otherwise
  /// @param ids         receives the identifiers of the tetrahedron's four
  ///                    corners (-1 for cube corners; identifier 0 is not
  ///                    filtered)
  /// @param coincident  receives the position 0-3 in `ids` of the corner the
  ///                    point coincides with, or -1. When the point coincides
  ///                    with a vertex, the tetrahedron reported holds that
  ///                    vertex but need not be one of GetTetrahedra (the
  ///                    search can stop in a coarser internal level)
  /// @return true when found; false when the point has a NaN coordinate or
  ///         lies outside the coordinate bound, or the object has no mesh
  virtual bool LocatePoint(float* point, int* ids, int* coincident) = 0;

  /// Destroys the mesh and everything it owns (not the arrays already
  /// returned, which belong to the caller).
  virtual ~ZOR3DDelaunayMesh();

 protected:
  ZOR3DDelaunayMesh() = default;
};
