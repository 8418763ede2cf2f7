// The implicit surface function of a set of samples.
//
// An implicitFunc owns the Delaunay tetrahedralisation of its samples inside
// a shell of bounding points. After `compute` has estimated and oriented a
// normal at every sample, the function gives a value at any point whose sign
// separates inside (positive, behind the oriented tangent planes of the
// samples) from outside (negative); the surface is where it changes sign.
// The surface extraction evaluates it at the circumcentre of every
// tetrahedron; natural-neighbour interpolation uses its simulated
// insertions.
//
// One implicitFunc serves one caller at a time: evaluation writes scratch
// state into the mesh (its query fields, the natural-neighbour list and
// weights) and caches values in the tetrahedra. The exception is evaluateAt
// with a scratch of the caller's, which writes nothing and may run on
// several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "platform/progress.h"

class ZORCldResMeshExtClassifier;

namespace zormesh {

class NormalEstimator;
class NaturalNeighbourScratch;

/// The order in which an implicitFunc built from arrays inserts its data
/// points after the bounding shell.
enum class InsertionOrder {
  /// One point after the other, in the order of the arrays.
  Input,
  /// In the order of sortedInsertionOrder (BRIO rounds, each along a Hilbert
  /// curve): the same tetrahedralisation of points in general position, in a
  /// fraction of the time for large inputs.
  SpatiallySorted,
};

/// How an implicitFunc builds its mesh and runs its stages; the defaults are
/// the historical behaviour (input order, one thread, no report).
struct BuildOptions {
  InsertionOrder order = InsertionOrder::Input;
  /// Threads the stages may use (copied into implicitFunc::threads; values
  /// below 1 count as 1).
  int threads = 1;
  /// Where the stages report, from the construction on (copied into
  /// implicitFunc::progress); null for the function's silent one. Not owned:
  /// it must outlive every stage that reports to it.
  Progress* progress = nullptr;
};

/// The thread count a host's setting stands for: 0 gives one per hardware
/// thread (at least 1), a positive count itself but at most
/// ThreadPool::maximumThreads(), anything else 1.
int threadsForSetting(int setting);

/// The options of a front end's call: spatially sorted or input order, the
/// threads of the host's setting (threadsForSetting), and the call's
/// progress.
BuildOptions frontEndOptions(bool sorted, int threadSetting, Progress* progress);

/// Names of the stages a reconstruction reports to its Progress, in the
/// order they run.
constexpr const char* kStageTetrahedralisation = "tetrahedralisation";
constexpr const char* kStageNormals = "normals";
constexpr const char* kStageOrientation = "orientation";
constexpr const char* kStageEvaluation = "evaluation";
constexpr const char* kStageExtraction = "extraction";
constexpr const char* kStageRepair = "repair";

/// The data points of an array constructor: which of them to use, their
/// indices, and what to do with the vertex each one reached.
struct DataPoints {
  const float* xyz = nullptr;  ///< count x, y, z triples in the caller's frame
  int count = 0;
  virtual ~DataPoints() = default;
  /// Whether point i is to be inserted at all (not counted as skipped
  /// when not).
  virtual bool use(int) const { return true; }
  /// The index point i gives its vertex.
  virtual int32_t index(int i) const { return 3 * i; }
  /// Called for every inserted point, in increasing i, with its vertex
  /// (kind and index already set): a vertex met again is one that a later
  /// point coincides with.
  virtual void inserted(int, TetVertex*) {}
};

/// The implicit function of a set of samples over their tetrahedralisation.
///
/// Samples (data vertices) get `kind` 2 and an `index` that the front ends
/// return as triangle corners: the caller's identifier, or the offset 3 * i
/// of the point's x in the caller's array, or the running number of the
/// point in a point file. The bounding shell's vertices get `kind` 13.
class implicitFunc {
 public:
  /// Reads a point file (see loadFile) and builds the function's mesh from
  /// it. When the file cannot be opened, or its header cannot be read, the
  /// function has no mesh.
  explicit implicitFunc(const char* path);

  /// Builds the mesh over the caller's box and inserts the points in the
  /// order options.order gives, reporting the stage "tetrahedralisation"
  /// (units: the points given) to options.progress.
  ///
  /// @param points  count x, y, z triples (only read)
  /// @param count   number of points
  /// @param boxMin  lower corner of a box holding the points
  /// @param boxMax  upper corner
  /// @param ids     null, or count identifiers: point i gets index ids[i];
  ///                without identifiers it gets 3 * i
  ///
  /// A point with a coordinate that is not finite, or outside the domain
  /// box (the caller's box widened by a fifth of its largest extent on every
  /// side: inside the bounding shell), is skipped and counted, and one
  /// warning line on the message stream says how many were skipped. A null `points`, a negative
  /// count, a null box corner, a box corner that is not finite or a lower
  /// corner above the upper one give no mesh, with one error line.
  ///
  /// Whatever the order, a point keeps its index, and of points that
  /// coincide (after snapping) the vertex takes the index of the last one in
  /// the arrays.
  ///
  /// @throws RunCancelled when the progress asks to stop (nothing is kept)
  implicitFunc(const float* points, int count, const float* boxMin, const float* boxMax,
               const unsigned int* ids, const BuildOptions& options = BuildOptions());

  /// The same, with a mask: point i is used only when `mask` is null or
  /// mask[i] is non-zero; its index is 3 * i counted over all points,
  /// skipped ones included.
  implicitFunc(const float* boxMin, const float* boxMax, int count, const float* points,
               const unsigned char* mask, const BuildOptions& options = BuildOptions());

  /// An empty function without mesh, for derived functions that build their
  /// own.
  implicitFunc();

  /// Destroys the mesh and the normal estimator.
  virtual ~implicitFunc();

  implicitFunc(const implicitFunc&) = delete;
  implicitFunc& operator=(const implicitFunc&) = delete;

  // The virtual operations, in this order. -------------------------------------

  /// Sets the host's inside/outside classifier (classifier-driven functions
  /// only; the base function ignores it).
  virtual void setClassifier(ZORCldResMeshExtClassifier* classifier);
  /// Announces that `count` tetrahedra are about to be evaluated, one
  /// evaluateCached each (classifier-driven functions only).
  virtual void beginTetrahedra(int count);
  /// Hands the recorded queries to the classifier; 0 on success. The base
  /// function has nothing to classify and returns 0.
  virtual int classifyBatch();
  /// Takes the classifier's answer to query `position` as t's cached value
  /// (classifier-driven functions only).
  virtual void takeTetrahedronValue(Tetrahedron* t, int position);
  /// Estimates a normal at every sample from its Voronoi poles and orients
  /// the normals consistently; samples the orientation does not reach get no
  /// normal. Does nothing without a mesh, and on a function whose normals
  /// were computed already. Reports the stages "normals" (units: the data
  /// vertices) and "orientation" (units: the orientation passes' visits).
  /// @throws RunCancelled when the progress asks to stop (the function
  ///         must then be released)
  virtual void compute();
  /// Inserts p and stores n (unchanged, not normalised) as the normal of the
  /// vertex that now stands at p. A normal whose squared length is exactly
  /// 0 is refused with a message and nothing is inserted.
  /// @return the vertex, or null (no mesh, zero normal, point refused)
  virtual TetVertex* addPointWithNormal(const float point[3], const float normal[3]);
  /// Inserts p (in the caller's coordinates) into the mesh. kind, index and
  /// pointCount are not touched.
  /// @return the vertex now at p (an existing one when p coincides with it
  ///         after snapping), or null when there is no mesh or the mesh
  ///         refuses p (not finite, outside the coordinate bound)
  virtual TetVertex* addPoint(const float point[3]);
  /// The natural neighbours found by the last simulated insertion (owned by
  /// the mesh), each once; their nnWeight holds their coordinate. Null
  /// without a mesh. evaluateAt with a scratch leaves them alone (its
  /// neighbours are in the scratch).
  virtual const std::vector<TetVertex*>* naturalNeighbours();
  /// The value at p from its natural neighbours.
  ///
  /// @param status  null, or receives 0 (p outside the coordinate bound or
  ///                not a number: the result is the lowest float), 1 (p on a
  ///                sample: the result is 0) or 2 (computed)
  /// @return the value; 0 without a mesh (status untouched)
  virtual float evaluateAt(const float point[3], int* status);
  /// The same value, computed with the caller's scratch and without writing
  /// into the function or its mesh (the neighbours and coordinates are left
  /// in the scratch, not in the mesh): several threads may evaluate one
  /// function at the same time, each with its own scratch, while nobody
  /// modifies it.
  float evaluateAt(const float point[3], int* status, NaturalNeighbourScratch& scratch) const;
  /// The value at the circumcentre held in `centre` (t's own block), cached
  /// in the block: computed once by evaluateInTetrahedron, then read back.
  virtual float evaluateCached(CentreValue* centre, Tetrahedron* t, int* status);
  /// The value at p from the four corners of t: the sum over the corners
  /// with a normal n and spread s of ((corner - p) . n)^3 / max(0.001, s).
  ///
  /// @param status  null, or receives 0 (p outside the coordinate bound or
  ///                not a number) or 2
  /// @param flag    0 in every call of the library
  /// @return the value; the lowest float for status 0; 0 when t has a null
  ///         corner or fewer than three data corners, or without a mesh
  virtual float evaluateInTetrahedron(const float point[3], Tetrahedron* t, int* status, int flag);

  // Fields --------------------------------------------------------------------

  int pointCount = 0;       ///< data points inserted (counted per successful insertion)
  TetMesh* mesh = nullptr;  ///< owning; null when it was not created
  float innerMin[3] = {};   ///< the domain box: the caller's box (in the mesh's frame) widened by a margin
  float innerMax[3] = {};
  float outerMin[3] = {};   ///< the domain box scaled by 1.4 about its centre:
  float outerMax[3] = {};   ///< the mesh's box, where the bounding shell lies
  NormalEstimator* estimator = nullptr;  ///< owning; made by compute

  /// The frame of the mesh's coordinates (also mesh->frame): the domain and
  /// outer boxes above, the vertices' positions and every point of the
  /// evaluation operations are in it; the caller's points are mapped into
  /// it as they are inserted.
  CoordinateFrame frame;

  /// Points the constructor skipped because the mesh refused them or, for
  /// the array constructors, because they lie outside the domain box.
  int skippedPoints = 0;
  /// Whether data points outside the domain box are skipped (arrays).
  bool limitToDomain = false;
  /// How many threads the stages of the reconstruction may use (at least 1).
  /// The result is the same for every count.
  int threads = 1;
  /// Where the stages report their progress and learn that the host asked
  /// to stop: the front end's, or the function's own silent one.
  Progress* progress = &silentProgress;
  Progress silentProgress;

  /// Points `progress` back at the silent one: a front end calls it when
  /// the Progress it lent for one call goes out of scope.
  void detachProgress() { progress = &silentProgress; }

 protected:
  /// Builds the domain box, the outer box, the mesh over the outer box and
  /// the bounding shell of 734 points on the outer box's faces. Leaves
  /// `mesh` null when the box is unusable (with an error line naming
  /// `source`) or the mesh cannot be allocated.
  ///
  /// @return whether the mesh exists
  bool buildDomain(const float lo[3], const float hi[3], const char* source);

  /// Inserts one data point: kind 2, the given index, pointCount + 1; a
  /// point the mesh refuses is counted in skippedPoints.
  /// @return the vertex, or null when refused
  TetVertex* insertDataPoint(const float p[3], int32_t index);

  /// Inserts the points of `data` in the order of `order`, as
  /// insertDataPoint does for each (domain test, kind, index, pointCount,
  /// skippedPoints), within the stage "tetrahedralisation" of `progress`.
  /// In sorted order the indices are given afterwards in input order, so
  /// that the last of coinciding points gives its index either way.
  /// @throws RunCancelled when the progress asks to stop
  void insertDataPoints(DataPoints& data, InsertionOrder order);

  /// Copies the threads and progress of `options` into the function.
  void takeOptions(const BuildOptions& options);

  /// The position of p in the mesh's frame, in `out`; whether it may be
  /// inserted as a data point (inside the domain box when limitToDomain;
  /// a NaN fails).
  bool toDomain(const float p[3], float out[3]) const;

  /// Writes the warning line about skipped points when there were any.
  void reportSkippedPoints(const char* source) const;

  /// Reads the point file and builds the mesh from it.
  void loadFile(const char* path);

  /// Releases the mesh and the estimator (destructor, failed constructor).
  void releaseAll();
};

/// Ends a front end's loan of a Progress to its function when the call that
/// lent it ends, however it ends: the function (whichever the pointer then
/// holds, possibly none) must never point at a Progress that is gone.
struct ProgressLoan {
  implicitFunc*& func;
  ~ProgressLoan() {
    if (func != nullptr) func->detachProgress();
  }
};

}  // namespace zormesh
