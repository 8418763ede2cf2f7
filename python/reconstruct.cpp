// zormesh.reconstruct: the surface of a point array, through the exported
// reconstruction classes exactly as a C++ host calls them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/mesh_report.h"
#include "python/bindings.h"
#include "python/point_arrays.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

namespace zormesh::python {

namespace {

/// Thrown once the library reports that the host's callback stopped the run;
/// Python sees zormesh.Cancelled.
struct RunWasCancelled : std::runtime_error {
  RunWasCancelled() : std::runtime_error("the progress callback stopped the run") {}
};

/// The library's progress callback, relayed to Python.
///
/// The library calls it on the thread that runs the reconstruction, which
/// has released the GIL: each call takes the GIL back for as long as Python
/// runs. Besides the caller's callable it lets Ctrl-C stop a run started
/// from the main thread: the signal handler only sets a flag that Python
/// code would look at, and none runs while the library works, so the relay
/// checks for pending signals itself (at most ten times a second when there
/// is no callable, so an idle relay costs next to nothing even when other
/// Python threads keep the GIL busy).
class ProgressRelay {
 public:
  explicit ProgressRelay(py::object callable)
      : callable(std::move(callable)),
        mainThread(py::module_::import("threading").attr("current_thread")().is(
            py::module_::import("threading").attr("main_thread")())) {}

  /// Whether the relay needs to hear the library at all.
  bool active() const { return !callable.is_none() || mainThread; }

  /// The function the library calls, with `user` this relay.
  static bool report(const char* stage, double fraction, void* user) {
    return static_cast<ProgressRelay*>(user)->relay(stage, fraction);
  }

  /// After a stopped run: the Python exception raised by the callable or by
  /// a signal handler, if any (call with the GIL held).
  void rethrowPythonError() {
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }

 private:
  bool relay(const char* stage, double fraction) {
    using Clock = std::chrono::steady_clock;
    if (callable.is_none()) {
      const Clock::time_point now = Clock::now();
      if (now - lastSignalCheck < std::chrono::milliseconds(100)) return true;
      lastSignalCheck = now;
    }
    py::gil_scoped_acquire locked;
    try {
      if (mainThread && PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (callable.is_none()) return true;
      const py::object answer = callable(stage, fraction);
      if (answer.is_none()) return true;
      const int truth = PyObject_IsTrue(answer.ptr());
      if (truth < 0) throw py::error_already_set();
      return truth != 0;
    } catch (...) {
      // The library is C++ all the way up to here and must unwind through
      // its own stop path: the exception waits until it has returned.
      error = std::current_exception();
      return false;
    }
  }

  py::object callable;
  bool mainThread;
  std::chrono::steady_clock::time_point lastSignalCheck{};
  std::exception_ptr error;
};

/// A block the library allocated with malloc, released unless handed on.
template <typename Value>
using LibraryBlock = std::unique_ptr<Value, decltype(&std::free)>;

template <typename Value>
LibraryBlock<Value> libraryBlock(Value* block = nullptr) {
  return LibraryBlock<Value>(block, &std::free);
}

/// What the caller asked of the robust surface mode.
struct RobustOptions {
  bool robust = true;
  /// SetDenoise's value: 0 none, negative automatic, positive the noise's
  /// standard deviation.
  float denoise = 0;
  bool keepSmall = false;
  /// Whether the facts of the report are wanted: the manifold check is a
  /// census of the surface and the confidence a pass over it, both skipped
  /// when nobody reads them.
  bool report = false;
};

/// What a run hands back: the triangles and, beside them, the facts the
/// report gives. Every block belongs to the record until it is handed to
/// NumPy.
struct RunOutcome {
  LibraryBlock<int> corners = libraryBlock<int>();  ///< point rows, 3 per triangle
  int cornerCount = 0;
  /// The positions the surface lies over when the points were smoothed
  /// (3 per input point), else null: the input's own.
  LibraryBlock<float> smoothed = libraryBlock<float>();
  LibraryBlock<float> confidence = libraryBlock<float>();  ///< one per triangle
  int confidenceCount = 0;
  bool manifold = false;
  int outliersRemoved = 0;
  int componentsDropped = 0;
};

/// The settings both reconstruction classes take before they work (all of
/// them before Init, where the robust mode's outlier removal and smoothing
/// take place).
template <typename Reconstruction>
void configure(Reconstruction& reconstruction, int threads, const RobustOptions& robust, ProgressRelay& progress) {
  // Spatially sorted insertion gives the same surface as input order for
  // points in general position, several times faster on large clouds.
  reconstruction.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
  reconstruction.SetThreadCount(threads);
  reconstruction.SetRobustSurface(robust.robust);
  reconstruction.SetKeepSmallComponents(robust.keepSmall);
  if (progress.active()) reconstruction.SetProgress(&ProgressRelay::report, &progress);
}

/// What a run that failed means: cancelled by the callback or memory gone.
template <typename Reconstruction>
[[noreturn]] void failed(const Reconstruction& reconstruction) {
  if (reconstruction.WasCancelled()) throw RunWasCancelled();
  throw std::bad_alloc();
}

/// The surface of a run without normals. Runs without the GIL.
/// @throws RunWasCancelled when the callback stopped the run, std::bad_alloc
///         when the library ran out of memory
RunOutcome reconstructUnoriented(const FloatRows& points, int threads, const RobustOptions& robust,
                                 ProgressRelay& progress) {
  IFCmdlAnalyzerNoVisu analyzer;
  configure(analyzer, threads, robust, progress);
  analyzer.SetDenoise(robust.denoise);
  // Init only reads the arrays, whatever their declared constness.
  float* xyz = const_cast<float*>(points.data);
  float boxMin[3] = {points.boxMin[0], points.boxMin[1], points.boxMin[2]};
  float boxMax[3] = {points.boxMax[0], points.boxMax[1], points.boxMax[2]};
  // The arguments were checked: finite, at least four points, a count that
  // fits in an int. A failure left is a cancellation or memory running out.
  if (!analyzer.Init(xyz, static_cast<int>(points.rows), boxMin, boxMax) || !analyzer.Run()) failed(analyzer);
  RunOutcome outcome;
  int* indices = nullptr;
  analyzer.GetResult(outcome.cornerCount, indices);
  outcome.corners.reset(indices);
  // The analyzer names a point by 3 * its position; the array names it by
  // its row.
  for (int k = 0; k < outcome.cornerCount; ++k) indices[k] /= 3;
  if (robust.robust && robust.denoise != 0) {
    float* smoothed = nullptr;
    int count = 0;
    analyzer.GetPoints(count, smoothed);
    outcome.smoothed.reset(smoothed);
  }
  if (!robust.report) return outcome;
  float* confidence = nullptr;
  analyzer.GetTriangleConfidence(outcome.confidenceCount, confidence);
  outcome.confidence.reset(confidence);
  outcome.manifold = analyzer.GetSurfaceIsManifold();
  outcome.outliersRemoved = analyzer.GetOutliersRemoved();
  outcome.componentsDropped = analyzer.GetComponentsDropped();
  return outcome;
}

/// The surface of a run with normals (the oriented-point mesher). Runs
/// without the GIL.
RunOutcome reconstructOriented(const FloatRows& points, const FloatRows& normals, int threads,
                               const RobustOptions& robust, ProgressRelay& progress) {
  ZORCldMeshPtCldWithNormal mesher(points.boxMin, points.boxMax);
  configure(mesher, threads, robust, progress);
  mesher.SetPointCloud(static_cast<unsigned int>(points.rows), points.data, normals.data);
  if (mesher.Run() != 0) failed(mesher);
  RunOutcome outcome;
  int triangles = 0;
  int* indices = nullptr;
  mesher.GetResult(triangles, indices);
  outcome.corners.reset(indices);
  outcome.cornerCount = 3 * triangles;
  if (!robust.report) return outcome;
  float* confidence = nullptr;
  if (mesher.GetTriangleConfidence(outcome.confidenceCount, confidence) == 0) outcome.confidence.reset(confidence);
  outcome.manifold = mesher.GetSurfaceIsManifold();
  outcome.componentsDropped = mesher.GetComponentsDropped();
  return outcome;
}

/// A flag argument: True or False (NumPy's bool too).
/// @throws py::type_error naming the argument for anything else
bool flagArgument(const py::object& value, const char* name) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_"))) return value.cast<bool>();
  throw py::type_error(std::string(name) + " must be True or False, got " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

/// SetDenoise's value for the `denoise` argument: None 0 (no smoothing),
/// "auto" -1, a positive finite number (a float32 above 0) itself.
/// @throws py::type_error or py::value_error naming the argument
float denoiseArgument(const py::object& denoise) {
  const char* expected =
      "denoise must be None, \"auto\" or a positive number (the noise's standard deviation in the points' units)";
  if (denoise.is_none()) return 0;
  if (py::isinstance<py::str>(denoise)) {
    if (denoise.cast<std::string>() == "auto") return -1;
    throw py::value_error(std::string(expected) + ", got " + std::string(py::repr(denoise)));
  }
  const bool real = py::isinstance(denoise, py::module_::import("numbers").attr("Real"));
  if (!real || PyBool_Check(denoise.ptr()) ||
      py::isinstance(denoise, py::module_::import("numpy").attr("bool_"))) {
    throw py::type_error(std::string(expected) + ", got " +
                         std::string(py::str(denoise.get_type().attr("__name__"))));
  }
  const double scale = py::float_(denoise);
  // A value that rounds to 0 as a float32 would turn the smoothing off
  // without a word, and one beyond the float range would be infinite.
  const float rounded = static_cast<float>(scale);
  if (!(scale > 0) || !std::isfinite(scale) || !(rounded > 0) || !std::isfinite(rounded)) {
    throw py::value_error(std::string(expected) + ", got " + std::string(py::repr(denoise)));
  }
  return rounded;
}

py::object reconstruct(const py::object& pointsObject, const py::object& normalsObject, int threads,
                       const py::object& progress, const py::object& robustObject, const py::object& denoiseObject,
                       const py::object& keepSmallObject, const py::object& reportObject) {
  if (threads < 0) {
    throw py::value_error("threads must be 0 (one per hardware thread) or a positive count, got " +
                          std::to_string(threads));
  }
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be None or a callable progress(stage, fraction)");
  }
  RobustOptions robust;
  robust.robust = flagArgument(robustObject, "robust");
  robust.denoise = denoiseArgument(denoiseObject);
  robust.keepSmall = flagArgument(keepSmallObject, "keep_small");
  const bool report = flagArgument(reportObject, "report");
  robust.report = report;
  if (!robust.robust && (robust.denoise != 0 || robust.keepSmall)) {
    throw py::value_error("denoise and keep_small belong to the robust mode, which robust=False turns off");
  }
  if (robust.denoise != 0 && !normalsObject.is_none()) {
    throw py::value_error(
        "denoise smooths the points and estimates their normals afresh: pass normals=None with it");
  }
  const FloatRows points = pointRows(pointsObject, "points", 4, NonFinite::Refuse);
  FloatRows normals;
  if (!normalsObject.is_none()) {
    normals = pointRows(normalsObject, "normals", 0, NonFinite::Refuse);
    if (normals.rows != points.rows) {
      throw py::value_error("normals must have as many rows as points (" + std::to_string(points.rows) +
                            "), got " + std::to_string(normals.rows));
    }
  }
  ProgressRelay relay(progress);
  RunOutcome outcome;
  try {
    py::gil_scoped_release unlocked;
    outcome = normalsObject.is_none() ? reconstructUnoriented(points, threads, robust, relay)
                                      : reconstructOriented(points, normals, threads, robust, relay);
  } catch (const RunWasCancelled&) {
    // A callable that raised, or Ctrl-C, stopped the run: that exception is
    // the one to see, not the cancellation it caused.
    relay.rethrowPythonError();
    throw;
  }
  const std::size_t triangleCount = static_cast<std::size_t>(outcome.cornerCount) / 3;
  py::array_t<int32_t> triangles = adoptIntRows(outcome.corners.release(), triangleCount, 3);
  py::array_t<float> vertices =
      outcome.smoothed ? adoptFloatBlock(outcome.smoothed.release(), {static_cast<py::ssize_t>(points.rows), 3})
                       : points.array;
  if (!report) return py::make_tuple(vertices, triangles);

  py::array_t<float> confidence =
      adoptFloatBlock(outcome.confidence.release(), {static_cast<py::ssize_t>(outcome.confidenceCount)});
  io::TriangleMesh mesh;
  const float* xyz = vertices.data();
  mesh.xyz.assign(xyz, xyz + 3 * points.rows);
  const int32_t* corners = triangles.data();
  mesh.triangles.assign(corners, corners + 3 * triangleCount);
  const std::vector<float> values(confidence.data(), confidence.data() + confidence.size());
  py::dict facts;
  facts["robust"] = robust.robust;
  facts["manifold"] = outcome.manifold;
  facts["outliers_removed"] = outcome.outliersRemoved;
  facts["components_dropped"] = outcome.componentsDropped;
  facts["denoised"] = robust.denoise != 0;
  facts["bridged_area_percent"] = io::bridgedAreaPercent(mesh, values);
  facts["confidence"] = confidence;
  return py::make_tuple(vertices, triangles, facts);
}

}  // namespace

void defineReconstruct(py::module_& module) {
  py::register_local_exception<RunWasCancelled>(module, "Cancelled").attr("__doc__") =
      "Raised by reconstruct when its progress callback returned False.";
  module.def("reconstruct", &reconstruct, py::arg("points"), py::arg("normals") = py::none(), py::kw_only(),
             py::arg("threads") = 0, py::arg("progress") = py::none(), py::arg("robust") = true,
             py::arg("denoise") = py::none(), py::arg("keep_small") = false, py::arg("report") = false,
             R"doc(reconstruct(points, normals=None, *, threads=0, progress=None, robust=True, denoise=None, keep_small=False, report=False) -> (vertices, triangles) or (vertices, triangles, report)

Reconstructs the closed surface through a cloud of points.

points: (N, 3) array of float32 or float64, C- or Fortran-ordered, N >= 4,
    every coordinate finite. A C-contiguous float32 array is read in place;
    any other layout is converted once to float32.
normals: None, or an (N, 3) float array of normals, one per point (any
    length, not normalised; a zero normal votes for neither side). Without
    normals the library estimates and orients them itself; with them it
    meshes the oriented points directly (and, with robust=False, does not
    repair edges shared by more than two triangles).
threads: how many threads the run may use; 0 (the default) one per
    hardware thread. The triangles are the same, in the same order, for
    every count.
progress: None, or a callable progress(stage: str, fraction: float) called
    on the calling thread (with the GIL) as the run goes through its stages,
    the fraction of each going from 0 to 1, at most once per hundredth.
    Without normals the stages are "outliers", "tetrahedralisation",
    "normals", "orientation", "evaluation", "extraction", "repair",
    "extraction", "robust" ("denoise" after "outliers" with denoise; with
    robust=False neither "outliers" nor "robust"); with normals
    "tetrahedralisation", "evaluation", "extraction", "robust" (without
    "robust" when robust=False).
    Returning False stops the run within about a hundredth of a stage and
    reconstruct raises zormesh.Cancelled; None or True lets it go on. An
    exception raised by progress stops the run and propagates. Ctrl-C
    (KeyboardInterrupt) stops a run on the main thread the same way.
robust: True (the default) for the robust surface mode: stray points far
    from the rest are left out (without normals), and the inside of the
    surface is relabelled so that it is closed, every edge in exactly two
    triangles, one fan of triangles at every vertex, consistently oriented
    outward (a surface that already is such comes out triangle for
    triangle); pieces enclosing under a hundredth of the largest piece's
    volume are dropped. False gives the plain reconstruction, which may
    leave holes, edges in more than two triangles and pinched vertices on
    noisy or partial scans.
denoise: None (the default) for no smoothing; "auto", or the noise's
    standard deviation in the points' units (a positive number), to smooth
    the points first (a quadratic fit over each point's neighbours) and
    regularise the inside/outside labelling, so that noise does not make
    bubbles, tunnels or folds. Needs robust=True and normals=None. The
    vertices returned are then the smoothed points.
keep_small: True keeps the small pieces the robust mode otherwise drops.
report: True returns a third item, a dict of what the run found:
    "robust" (bool), "manifold" (the surface is non-empty, closed, with one
    fan at every vertex, consistently oriented), "outliers_removed" and
    "components_dropped" (ints), "denoised" (bool), "confidence" (an (M,)
    float32 array, one value per triangle: min(1, 2 s / L), s the local
    sample spacing, L the triangle's longest edge; values well below 0.5
    mark triangles that bridge a region no sample reached) and
    "bridged_area_percent" (the part of the area in triangles of confidence
    below 0.5).

Returns (vertices, triangles), or (vertices, triangles, report) with
report=True: vertices the (N, 3) float32 coordinates the library meshed,
row for row those of points (points itself when it was already
C-contiguous float32; a new array of the smoothed positions with denoise);
triangles an (M, 3) int32 array of row indices, each triangle's right-hand
normal pointing out of the object. Points the surface does not pass
through (outliers among them) appear in no triangle.

The box of the reconstruction is the points' bounding box. The GIL is
released while the library works.

Raises TypeError for an argument that is not a float32/float64 array, a
robust, keep_small or report that is not a bool, or a denoise of another
type; ValueError for a wrong shape, fewer than 4 points, a NaN or infinite
value, a denoise that is not "auto" or a positive finite number, denoise or
keep_small with robust=False, or denoise with normals; MemoryError when
memory runs out.)doc");
}

}  // namespace zormesh::python
