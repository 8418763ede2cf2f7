// Surface meshing of points whose normals the host knows, optionally with
// the host's own inside/outside test.
//
// How to use it
// -------------
//   ZORCldMeshPtCldWithNormal mesher(boxMin, boxMax);
//   mesher.SetPointCloud(count, points, normals);
//   mesher.SetClassifier(&myClassifier);           // optional
//   if (mesher.Run() == 0) {
//     int n = 0; int* corners = nullptr;
//     mesher.GetResult(n, corners);                 // n triangles
//     ... corners[3t + c] is the point of corner c of triangle t ...
//     free(corners);
//   }
//
// Run builds the Delaunay tetrahedralisation of the points inside a shell of
// bounding points. With a classifier (ZORCldResMeshExtClassifier.h) it asks
// it, in one call, whether the circumcentre of each tetrahedron lies inside,
// and returns the faces between inside and outside tetrahedra. Without one,
// each tetrahedron's side comes from the given normals: a point votes
// "inside" for the places behind its tangent plane, on the side opposite to
// where its normal points. The triangles are oriented: the right-hand
// normal of corners c0, c1, c2 points to the outside. Edges shared by more
// than two triangles are not repaired on this road.
//
// Threads and ownership
// ---------------------
// One mesher is used by one thread at a time; the classifier is called on
// that thread, from inside Run. The point and normal arrays and the
// classifier belong to the host and must stay valid until Run has returned.
// Every array returned belongs to the caller, who releases it with free().
// Meshers cannot be copied.
//
// Speed, progress and cancellation
// --------------------------------
// Before Run a host may choose the spatially sorted insertion
// (SetInsertOrder), the threads the stages may use (SetThreadCount) and a
// progress callback that can stop the run (SetProgress). Without these
// calls the mesher inserts in input order on one thread and reports
// nothing, as it always did. The progress callback hears the stages
// "tetrahedralisation", "evaluation" and "extraction", in this order (the
// classifier, if any, is called within "evaluation"). Within each stage the
// fraction goes from 0 at its start to 1 at its end, never down, reported
// at most once per hundredth of the stage, always from the thread that
// called Run. When the callback returns false, Run stops within about a
// hundredth of the stage's work, releases everything it made, returns 2,
// and WasCancelled() is true.
//
// Robust surfaces
// ---------------
// With SetRobustSurface(true) before Run, the inside/outside labelling the
// normals (or the classifier) give is changed as little as possible so that
// the surface is closed (every edge in exactly two triangles), has one fan
// of triangles around every vertex and is consistently oriented outward;
// pieces enclosing less than a hundredth of the largest piece's volume are
// dropped (GetComponentsDropped) unless SetKeepSmallComponents(true). The
// triangles face where the normals (or the classifier's outside) say the
// outside is: normals pointing into an object give a closed surface facing
// into it, as on the plain road. Where
// the plain surface is already such a surface and nothing is dropped, the
// same triangles come out in the same order. The progress callback then
// also hears "robust", after "extraction". An open scan (a cap, a tube
// open at its ends, a box with one face unscanned) is closed across its
// openings with a bridge of large flat triangles between the points around
// each: where the relabelling would keep under a quarter of the plain
// surface's triangles, or closes an opening only along a detour (more
// handles or area), Run tetrahedralises the points again without the
// bounding points around them and takes that tetrahedralisation's closed
// surface. Its inside is told by the host's normals, also with a
// classifier (which is asked once per Run only). When no such surface can
// be made (without four non-coplanar usable points) the plain surface is
// returned, the message stream says "==> the surface could not be made
// manifold: N irregular vertices", and GetSurfaceIsManifold is false. This road neither removes
// outliers nor smooths the points: the host's normals already say where the
// surface is.
#pragma once

#include "zormesh/ZOR3DDelaunayMesh.h"
#include "zormesh/ZORCldResMeshExtClassifier.h"
#include "zormesh/ZORExport.h"

namespace zormesh {
class implicitFunc;
class SurfaceMesher;
}  // namespace zormesh

class ZOR_EXPORT ZORCldMeshPtCldWithNormal {
 public:
  /// A mesher for points inside the box [boxMin, boxMax] (copied; a null
  /// corner makes every Run fail).
  ZORCldMeshPtCldWithNormal(const float* const boxMin, const float* const boxMax);
  /// Releases what Run made (not the host's arrays, classifier or results).
  ~ZORCldMeshPtCldWithNormal();
  ZORCldMeshPtCldWithNormal(const ZORCldMeshPtCldWithNormal&) = delete;
  ZORCldMeshPtCldWithNormal& operator=(const ZORCldMeshPtCldWithNormal&) = delete;

  /// The points and their normals, 3 * count floats each; not copied. A
  /// normal is used as it is (not normalised); a zero normal makes its point
  /// vote for neither side. Points with a coordinate or a normal component
  /// that is not finite, or outside the box widened by a fifth of its largest
  /// extent, are skipped at Run, with a warning line that counts them.
  void SetPointCloud(unsigned int count, const float* points, const float* normals);

  /// The inside/outside test to use, or null for the normals alone.
  void SetClassifier(ZORCldResMeshExtClassifier* classifier);

  /// The order in which Run inserts the points into the tetrahedralisation:
  /// ZOR_INSERT_IN_INPUT_ORDER (the default: one point after the other, as
  /// given) or ZOR_INSERT_SPATIALLY_SORTED (a fixed pseudo-random division
  /// into rounds, each sorted along a space-filling curve: several times
  /// faster on large clouds). For points in general position (no five on a
  /// common sphere) both give the same triangles; they may come out in
  /// another order. A point keeps its number either way. Takes effect at
  /// the next Run; any other value is ignored (the order stays as it was).
  void SetInsertOrder(ZOR3DDelaunayInsertOrder order);

  /// How many threads the stages of Run may use: 1 (the default), N > 1, or
  /// 0 for one per hardware thread of the machine (at least 1). A negative
  /// count is ignored (the setting stays as it was). A count above the
  /// larger of 16 and four per hardware thread is lowered to it: more
  /// threads than the machine runs at once would only wait, and a huge
  /// count would make the run fail when the system refuses to start them.
  /// The triangles are the same, in the same order, for every count; the
  /// classifier is still called once, on the thread that called Run. Takes
  /// effect at the next Run.
  void SetThreadCount(int threads);

  /// The progress callback of Run (null, the default, for none):
  /// callback(stage, fraction, user) with the stage names listed at the top
  /// of this header, fraction in [0, 1], and `user` as given here. Return
  /// true to go on, false to stop the run (Run then returns 2). `stage`
  /// points to a constant string of the library. The callback must not call
  /// the mesher. Takes effect at the next Run.
  void SetProgress(bool (*callback)(const char* stage, double fraction, void* user), void* user);

  /// Whether the last Run stopped because the progress callback returned
  /// false (and returned 2).
  bool WasCancelled() const;

  /// Turns the robust surface mode (see the top of this header) on or off
  /// (off, the default: Run behaves exactly as without this call). Takes
  /// effect at the next Run.
  void SetRobustSurface(bool on);

  /// In robust mode, keep the small pieces of surface that are otherwise
  /// dropped (default false). Takes effect at the next Run.
  void SetKeepSmallComponents(bool keep);

  /// Whether the surface of the last Run is non-empty, closed (every edge in
  /// exactly two triangles), with one fan of triangles at every vertex,
  /// consistently oriented, without degenerate or repeated triangles.
  /// Checked on the triangles GetResult returns, in plain mode too. False
  /// before a successful Run.
  bool GetSurfaceIsManifold() const;

  /// Pieces of surface the last robust Run dropped as too small (0
  /// otherwise).
  int GetComponentsDropped() const;

  /// The confidence of each triangle of the last Run, in GetResult's order:
  /// min(1, 2 s / L), with L the triangle's longest edge and s the mean,
  /// over its corners, of the local sample spacing there (the mean distance
  /// from the corner to its 8 nearest other vertices of the surface);
  /// triangles bridging an unsampled region get values well below 0.5.
  /// Computed on the threads of SetThreadCount. `count` = the number of triangles and `confidence` = a new
  /// array of `count` floats allocated with malloc, which belongs to the
  /// caller (null when count is 0). The pointer held on entry is
  /// overwritten, not released, as with GetResult.
  ///
  /// @return 0; 1 (count and confidence untouched) before a successful Run
  /// @throws std::bad_alloc when the array cannot be allocated
  int GetTriangleConfidence(int& count, float*& confidence);

  /// Meshes the points (releasing what an earlier Run made).
  ///
  /// A classifier that fails (a result other than 0, or an answer other
  /// than 0 and 1) is reported as "Error !" on the message stream and its
  /// answers are not used: the run finds no triangle, and still returns 0.
  ///
  /// @return 0 when the points were meshed (possibly with no triangle); 1
  ///         when there are no points or normals, the box is unusable (null,
  ///         not finite or inverted), the count exceeds the largest int, or
  ///         no point is usable; 2 when the progress callback stopped the run
  ///         (nothing is kept then: GetResult returns 1 until the next Run)
  /// @throws std::bad_alloc when memory runs out
  int Run();

  /// Copies the triangles of the last Run out, newest first: `count`
  /// triangles and `indices` = a new array of 3 * count ints allocated with
  /// malloc (null when count is 0); indices[3t + c] is the number (0, 1,
  /// ...) of the point at corner c of triangle t. The pointer `indices`
  /// held on entry is overwritten, not released: free it yourself.
  ///
  /// @return 0; 1 (count and indices untouched) before a successful Run
  /// @throws std::bad_alloc when the array cannot be allocated
  int GetResult(int& count, int*& indices);

 private:
  void release();

  zormesh::implicitFunc* func;      ///< owned
  zormesh::SurfaceMesher* mesher;   ///< owned
  float boxMin[3];
  float boxMax[3];
  bool hasBox;
  const float* points;
  const float* normals;
  unsigned int pointCount;
  ZORCldResMeshExtClassifier* classifier;
  int insertOrder;    ///< a ZOR3DDelaunayInsertOrder
  int threadCount;    ///< as given to SetThreadCount (0: hardware threads)
  bool (*progressCallback)(const char* stage, double fraction, void* user);
  void* progressUser;
  bool cancelled;
  bool robust;            ///< SetRobustSurface
  bool keepSmallComponents;
  int componentsDropped;
};
