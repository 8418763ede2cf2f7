// Surface reconstruction from a cloud of points without normals.
//
// How to use it
// -------------
// Array interface:
//
//   IFCmdlAnalyzerNoVisu analyzer(onStep);          // onStep may be null
//   if (analyzer.Init(points, count, boxMin, boxMax) && analyzer.Run()) {
//     int n = 0; int* indices = nullptr;
//     analyzer.GetResult(n, indices);               // n / 3 triangles
//     ... indices[3t + c] / 3 is the point of corner c of triangle t ...
//     free(indices);
//   }
//
// Init builds the Delaunay tetrahedralisation of the points inside a shell
// of bounding points, estimates a normal at every point from its Voronoi
// poles and orients the normals consistently; Run extracts the surface where
// the implicit function of the oriented points changes sign, repairs edges
// shared by more than two triangles and extracts again; GetResult copies the
// triangles out. The triangles are oriented: the right-hand normal of the
// corners c0, c1, c2 points out of the object.
//
// File-driven run (for a host that passes a command line):
//
//   IFCmdlAnalyzerNoVisu analyzer;
//   if (analyzer.ParseCommandLine(argc, argv)) analyzer.runApplication();
//
// reads the point file named by "-f<name>", reconstructs its surface and
// writes the requested ASCII STL ("-stl"), binary STL ("-bin") and VRML 1.0
// ("-vrml") files into the current working directory; "-l<name>" sends the
// messages to a log file, "-h" prints the usage.
//
// Point file: an integer (the point count, not used), six numbers (the
// lower corner x y z and the upper corner x y z of a box holding the
// points), then x y z for every point; numbers are separated by any white
// space.
//
// Messages
// --------
// Progress and warnings go to the library's message stream: the standard
// error stream, or the log file of a command-line run. Init always reports
// to the standard error stream (it closes any log file first).
//
// Threads and ownership
// ---------------------
// One analyzer is used by one thread at a time. The step callback
// (SetFctOnStep) is called synchronously from inside Run, at most ten times
// per run. Every array returned belongs to the caller, who releases it with
// free(). Analyzers cannot be copied.
//
// Speed, progress and cancellation
// --------------------------------
// Before Init a host may choose the spatially sorted insertion
// (SetInsertOrder), the threads the stages may use (SetThreadCount) and a
// progress callback that can stop the run (SetProgress). Without these
// calls the analyzer inserts in input order on one thread and reports
// nothing, as it always did. The progress callback hears these stages, in
// this order:
//
//   Init: "tetrahedralisation", "normals", "orientation"
//   Run:  "evaluation", "extraction", "repair", "extraction"
//
// ("repair" and the second "extraction" only when the first extraction found
// triangles). Within each stage the fraction goes from 0 at its start to 1
// at its end, never down, reported at most once per hundredth of the stage,
// always from the thread that called Init or Run. When the callback returns
// false the call stops within about a hundredth of the stage's work,
// releases everything Init made (call Init again to go on), returns false,
// and WasCancelled() is true.
//
// Robust surfaces
// ---------------
// Scans are noisy, hold stray points and miss regions. With
// SetRobustSurface(true) before Init, the analyzer hands out a surface that a
// solid modeller accepts, whatever the points:
//
//   - Init leaves out stray points (GetOutliersRemoved counts them): a
//     point whose isolation (mean distance to its 8 nearest points) is
//     above 3 times the median isolation of these 8 points and above twice
//     the median isolation of all points; a point whose distance to the
//     least-squares plane of its 16 nearest points is above 1.5 times the
//     median isolation of its 8 nearest and above 8 times the root mean
//     square distance of the 16 to their plane; and a point whose
//     isolation is above 6 times the median that is not reached from the
//     points of isolation at most twice the median, where a point joins
//     once 2 of its 8 nearest have joined with at least a quarter of its
//     isolation (points the two other rules leave out neither join nor
//     help others join). With SetDenoise, Init first smooths a copy of
//     the points (the host's array is not changed) by fitting a quadratic
//     height function over each point's neighbours;
//   - Run then relabels the space inside and outside so that the surface is
//     closed (every edge in exactly two triangles), has one fan of
//     triangles around every vertex and is consistently oriented outward;
//     when the points were smoothed the labelling is also regularised (a
//     minimum cut that weighs the implicit function against the surface's
//     area), so that
//     noise does not make bubbles, tunnels or folds; pieces enclosing less
//     than a hundredth of the largest piece's volume are dropped
//     (GetComponentsDropped) unless SetKeepSmallComponents(true).
//
// Where the plain run's surface is already such a surface and nothing is
// dropped, the robust run returns the same triangles in the same order.
//
// An open scan (a cap of a sphere, a tube open at its ends, a box with one
// face unscanned) is closed across its openings: the surface is the
// scanned part plus a bridge of large flat triangles between the samples
// around each opening. Where the labelling above would keep under a
// quarter of the plain run's triangles (the opening is too wide for it to
// close), or closes the opening only along a detour (more handles or area
// than the bridged surface), Run tetrahedralises the points again without
// the bounding points around them and takes that tetrahedralisation's
// closed surface, on the same points and indices. The detour is not
// looked into when the points show noise (the test of SetDenoise's
// automatic choice): there the second tetrahedralisation cost more than
// the rest of the robust mode and did not do better. A single view of an object is
// left as the labelling closes it: the bridge there would span the whole
// unseen back.
//
// Whether the result is such a surface is checked at the end of every
// robust Run: when it is not, the message stream says "==> the surface
// could not be made manifold: N irregular vertices", and
// GetSurfaceIsManifold is false, and the plain run's surface (open, or none) is
// returned. That happens without four non-coplanar usable points (all of
// them on one plane, say), where not even the second tetrahedralisation
// holds a tetrahedron of points alone.
// GetTriangleConfidence tells, per triangle, how well samples support it:
// across regions no sample reached (an opening's bridge among them) the
// surface is bridged with large triangles of low confidence.
//
// With robust mode on, the progress callback also hears "outliers" (first
// in Init), "denoise" (with SetDenoise, after "outliers", before
// "tetrahedralisation") and "robust" (last in Run); they stop the call like
// the others.
#pragma once

#include "zormesh/ZOR3DDelaunayMesh.h"
#include "zormesh/ZORExport.h"

namespace zormesh {
class implicitFunc;
class SurfaceMesher;
}  // namespace zormesh

class ZOR_EXPORT IFCmdlAnalyzerNoVisu {
 public:
  /// An analyzer without progress callback.
  IFCmdlAnalyzerNoVisu();
  /// An analyzer that calls fctOnStep (may be null) during Run.
  explicit IFCmdlAnalyzerNoVisu(void (*fctOnStep)());
  /// Releases the function and the mesher (not the arrays already returned).
  ~IFCmdlAnalyzerNoVisu();
  IFCmdlAnalyzerNoVisu(const IFCmdlAnalyzerNoVisu&) = delete;
  IFCmdlAnalyzerNoVisu& operator=(const IFCmdlAnalyzerNoVisu&) = delete;

  /// Prepares the reconstruction of `count` points (no normals needed).
  ///
  /// Closes any log file first (messages go to the standard error stream)
  /// and releases what an earlier Init or run made. Points with a
  /// coordinate that is not finite, or outside the box widened by a fifth of
  /// its largest extent on every side, are skipped; one warning line counts
  /// them. A point keeps its position i in the array: GetResult reports it
  /// as the index 3 * i.
  ///
  /// @param points  3 * count floats x, y, z (only read, during the call)
  /// @param count   number of points
  /// @param boxMin  x, y, z of the lower corner of a box holding the points
  /// @param boxMax  x, y, z of the upper corner (not below boxMin)
  /// @return true when the reconstruction is ready to run; false when an
  ///         array is null, count is negative, the box is not finite or is
  ///         inverted, no point is usable, memory ran out, or the progress
  ///         callback stopped it (WasCancelled() is then true); nothing is
  ///         kept then, and every exception is caught
  bool Init(float* points, int count, float* boxMin, float* boxMax);

  /// The same for the points i whose mask[i] is non-zero (all points when
  /// mask is null); a point keeps its position i counted over all points:
  /// GetResult reports it as 3 * i.
  bool Init(float* const boxMin, float* const boxMax, int count, float* points, unsigned char* mask);

  /// Extracts the surface. A run that finds no triangle still succeeds
  /// (the message stream says "==> no triangle found!").
  /// @return false before a successful Init, when memory ran out (every
  ///         exception is caught), or when the progress callback stopped it
  ///         (WasCancelled() is then true and what Init made is released)
  bool Run();

  /// Copies the triangles of the last run out, newest first.
  ///
  /// Releases, with free(), the array `indices` holds on entry (pass null or
  /// the array of a previous call). Then `count` = 3 * the number of
  /// triangles and `indices` = a new array of `count` ints allocated with
  /// malloc, which belongs to the caller: indices[3t + c] is corner c of
  /// triangle t, as 3 * (the point's position in the Init array), or, after
  /// a file-driven run, as the point's number in the file (0, 1, ...).
  /// Without triangles `count` is 0 and `indices` null.
  ///
  /// @return false, with count -1 and indices null, before Init or a file
  ///         run; true otherwise
  /// @throws std::bad_alloc when the array cannot be allocated
  bool GetResult(int& count, int*& indices);

  /// The same, with the adjacency of each corner in a second array of
  /// `count` ints (released on entry and allocated like `indices`). The
  /// library does not link adjacent triangles: every entry is 0.
  bool GetResult(int& count, int*& indices, int*& adjacency);

  /// Sets the progress callback (may be null), for the next Run.
  void SetFctOnStep(void (*fctOnStep)());

  /// The order in which Init inserts the points into the tetrahedralisation:
  /// ZOR_INSERT_IN_INPUT_ORDER (the default: one point after the other, as
  /// given) or ZOR_INSERT_SPATIALLY_SORTED (a fixed pseudo-random division
  /// into rounds, each sorted along a space-filling curve: several times
  /// faster on large clouds). For points in general position (no five on a
  /// common sphere) both give the same triangles; they may come out in
  /// another order. A point keeps its index either way. Takes effect at the
  /// next Init; any other value is ignored (the order stays as it was).
  void SetInsertOrder(ZOR3DDelaunayInsertOrder order);

  /// How many threads the stages of Init and Run may use: 1 (the default),
  /// N > 1, or 0 for one per hardware thread of the machine (at least 1). A
  /// negative count is ignored (the setting stays as it was). A count above
  /// the larger of 16 and four per hardware thread is lowered to it: more
  /// threads than the machine runs at once would only wait, and a huge
  /// count would make the run fail when the system refuses to start them.
  /// The triangles are the same, in the same order, for every count. Takes
  /// effect at the next Init or Run.
  void SetThreadCount(int threads);

  /// The progress callback of Init and Run (null, the default, for none):
  /// callback(stage, fraction, user) with the stage names listed at the top
  /// of this header, fraction in [0, 1], and `user` as given here. Return
  /// true to go on, false to stop the call (see WasCancelled). `stage`
  /// points to a constant string of the library. The callback must not call
  /// the analyzer. Takes effect at the next Init or Run; set it before Init
  /// to hear (and be able to stop) the tetrahedralisation and the normals.
  void SetProgress(bool (*callback)(const char* stage, double fraction, void* user), void* user);

  /// Whether the last Init or Run stopped because the progress callback
  /// returned false. Then that call returned false and the analyzer holds
  /// nothing: Run and GetResult fail until the next successful Init.
  bool WasCancelled() const;

  /// Turns the robust surface mode (see the top of this header) on or off
  /// (off, the default: Init and Run behave exactly as without this call).
  /// Takes effect at the next Init.
  void SetRobustSurface(bool on);

  /// Smoothing of the points before the reconstruction, in robust mode:
  /// `noiseScale` 0 (the default) for none; a positive value is the standard
  /// deviation of the noise, in the points' units, and sets how many
  /// neighbours each fit spans by the rule below, with s = noiseScale; a
  /// negative value for the automatic choice: points that show no noise
  /// (their median distance to their neighbours' least-squares plane is
  /// below a tenth of their spacing) are left as they are; for the others the noise is
  /// measured and sets the neighbours of each fit. The noise's standard
  /// deviation s is estimated from how far points lie off quadratic fits
  /// over their 96 nearest points (a median over about 10000 of the points,
  /// each point's distance scaled by what the fit itself absorbs of it),
  /// the spacing h is the median over the points of the mean distance to
  /// their 8 nearest, and with r = s / h a fit spans
  /// min(64, 24 + 400 max(0, r - 0.65)) + 320 max(0, r - 1.05) neighbours,
  /// rounded, at most 96: 24 for noise up to about two thirds of the
  /// spacing, 64 around the spacing, more beyond (the noise widens the
  /// measured spacing too, so r stays near 1 for strong noise). Every
  /// choice fits twice, each pass over the positions of the pass before.
  /// Not a number is taken as 0. Takes effect at the next Init; ignored
  /// outside robust mode.
  void SetDenoise(float noiseScale);

  /// In robust mode, keep the small pieces of surface that are otherwise
  /// dropped (default false). Takes effect at the next Run.
  void SetKeepSmallComponents(bool keep);

  /// Whether the surface of the last Run is non-empty, closed (every edge in
  /// exactly two triangles), with one fan of triangles at every vertex,
  /// consistently oriented, without degenerate or repeated triangles.
  /// Checked on the triangles GetResult returns, in plain mode too. False
  /// before a successful Run.
  bool GetSurfaceIsManifold() const;

  /// Points the last robust Init left out as outliers (0 otherwise).
  int GetOutliersRemoved() const;

  /// Pieces of surface the last robust Run dropped as too small (0
  /// otherwise).
  int GetComponentsDropped() const;

  /// The confidence of each triangle of the last Run, in GetResult's order:
  /// min(1, 2 s / L), with L the triangle's longest edge and s the mean,
  /// over its corners, of the local sample spacing there (the mean distance
  /// from the corner to its 8 nearest other vertices of the surface).
  /// Triangles of sampled regions get values near 1; triangles bridging an
  /// unsampled region get values well below 0.5. Computed on the threads of
  /// SetThreadCount.
  ///
  /// Releases, with free(), the array `confidence` holds on entry (pass null
  /// or the array of a previous call). Then `count` = the number of
  /// triangles and `confidence` = a new array of `count` floats allocated
  /// with malloc, which belongs to the caller (null when count is 0).
  ///
  /// @return false, with count -1 and confidence null, before Init or a
  ///         file run; true otherwise
  /// @throws std::bad_alloc when the array cannot be allocated
  bool GetTriangleConfidence(int& count, float*& confidence);

  /// The positions the last Init reconstructed from, for the points of
  /// GetResult: with SetDenoise in robust mode the smoothed positions (the
  /// surface lies over these, not over the host's noisy points), otherwise
  /// the host's own. `count` = the number of points given to Init and `xyz`
  /// = a new array of 3 * count floats allocated with malloc, which belongs
  /// to the caller (point i at xyz[3i .. 3i + 2]; a point Init did not use
  /// keeps its given position). Releases, with free(), the array `xyz`
  /// holds on entry.
  ///
  /// @return false, with count -1 and xyz null, before a successful Init;
  ///         true otherwise
  /// @throws std::bad_alloc when the array cannot be allocated
  bool GetPoints(int& count, float*& xyz);

  /// Reads a command line: "-f<file>" the point file, "-stl", "-bin",
  /// "-vrml" the output formats, "-l<file>" a log file for the messages,
  /// "-h" the usage. argv[0] is not examined; each option is one argument,
  /// its value following directly. Texts go to the standard error stream.
  ///
  /// The strings of argv must stay alive until runApplication has returned.
  ///
  /// @return 1 when the run can go ahead (the log file, if any, is open);
  ///         0 when it cannot: no point file, an unrecognized argument, or
  ///         "-h"; the usage has then been printed
  char ParseCommandLine(int argc, char* const* argv);

  /// Reconstructs the surface of the point file of the last
  /// ParseCommandLine and writes the requested files, named from the point
  /// file's name: "data.xyz" gives "data-V4-nti-asc.stl",
  /// "data-V4-nti-bin.stl" and "data-V4-nti.wrl" (every '/' of the name
  /// becomes '_', and the name ends at its first '.'). Releases what an
  /// earlier Init or run made. A file run inserts in file order on one
  /// thread and reports no progress, whatever the setters above say.
  /// @throws std::bad_alloc when memory runs out
  void allModel();

  /// allModel, then closes the log file.
  /// @throws std::bad_alloc when memory runs out (the log file stays open)
  void runApplication();

  /// The outcome of the last allModel or runApplication: 0 when the point
  /// file was read and every requested file was written; 1 when the point
  /// file could not be opened or read; 2 when a requested file could not be
  /// written; -1 before any file run.
  int GetRunStatus() const;

 private:
  /// Deletes the function and the mesher.
  void release();
  /// Keeps a copy of the count points at xyz for GetPoints.
  void keepPoints(const float* xyz, int count);
  /// Both Init forms (a null mask uses every point).
  bool initFrom(const float* boxMin, const float* boxMax, int count, const float* points,
                const unsigned char* mask);

  zormesh::implicitFunc* func;      ///< owned
  zormesh::SurfaceMesher* mesher;   ///< owned
  void (*fctOnStep)();
  int dumpAsciiStl;
  int dumpBinaryStl;
  int dumpVrml;
  int runStatus;
  int insertOrder;    ///< a ZOR3DDelaunayInsertOrder
  int threadCount;    ///< as given to SetThreadCount (0: hardware threads)
  bool (*progressCallback)(const char* stage, double fraction, void* user);
  void* progressUser;
  bool cancelled;
  bool robust;            ///< SetRobustSurface
  float denoiseScale;     ///< SetDenoise
  bool keepSmallComponents;
  bool smoothed;          ///< the last robust Init smoothed the points
  bool noisyPoints;       ///< the last robust Init's points showed noise
  int outliersRemoved;
  int componentsDropped;
  float* initPoints;      ///< owned (malloc): the positions of the last Init
  int initPointCount;
};
