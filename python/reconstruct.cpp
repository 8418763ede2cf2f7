// zormesh.reconstruct: the surface of a point array, through the exported
// reconstruction classes exactly as a C++ host calls them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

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

/// The settings both reconstruction classes take before they work.
template <typename Reconstruction>
void configure(Reconstruction& reconstruction, int threads, ProgressRelay& progress) {
  // Spatially sorted insertion gives the same surface as input order for
  // points in general position, several times faster on large clouds.
  reconstruction.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
  reconstruction.SetThreadCount(threads);
  if (progress.active()) reconstruction.SetProgress(&ProgressRelay::report, &progress);
}

/// What a run that failed means: cancelled by the callback or memory gone.
template <typename Reconstruction>
[[noreturn]] void failed(const Reconstruction& reconstruction) {
  if (reconstruction.WasCancelled()) throw RunWasCancelled();
  throw std::bad_alloc();
}

/// The triangles of a run without normals. Runs without the GIL.
/// @return the malloc'ed corner array (point rows) and its length through
///         `corners`; throws RunWasCancelled when the callback stopped the
///         run, std::bad_alloc when the library ran out of memory
int* reconstructUnoriented(const FloatRows& points, int threads, ProgressRelay& progress, int& corners) {
  IFCmdlAnalyzerNoVisu analyzer;
  configure(analyzer, threads, progress);
  // Init only reads the arrays, whatever their declared constness.
  float* xyz = const_cast<float*>(points.data);
  float boxMin[3] = {points.boxMin[0], points.boxMin[1], points.boxMin[2]};
  float boxMax[3] = {points.boxMax[0], points.boxMax[1], points.boxMax[2]};
  // The arguments were checked: finite, at least four points, a count that
  // fits in an int. A failure left is a cancellation or memory running out.
  if (!analyzer.Init(xyz, static_cast<int>(points.rows), boxMin, boxMax) || !analyzer.Run()) failed(analyzer);
  int* indices = nullptr;
  corners = 0;
  analyzer.GetResult(corners, indices);
  // The analyzer names a point by 3 * its position; the array names it by
  // its row.
  for (int k = 0; k < corners; ++k) indices[k] /= 3;
  return indices;
}

/// The triangles of a run with normals (the oriented-point mesher). Runs
/// without the GIL.
int* reconstructOriented(const FloatRows& points, const FloatRows& normals, int threads, ProgressRelay& progress,
                         int& corners) {
  ZORCldMeshPtCldWithNormal mesher(points.boxMin, points.boxMax);
  configure(mesher, threads, progress);
  mesher.SetPointCloud(static_cast<unsigned int>(points.rows), points.data, normals.data);
  if (mesher.Run() != 0) failed(mesher);
  int triangles = 0;
  int* indices = nullptr;
  mesher.GetResult(triangles, indices);
  corners = 3 * triangles;
  return indices;
}

py::tuple reconstruct(const py::object& pointsObject, const py::object& normalsObject, int threads,
                      const py::object& progress) {
  if (threads < 0) {
    throw py::value_error("threads must be 0 (one per hardware thread) or a positive count, got " +
                          std::to_string(threads));
  }
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be None or a callable progress(stage, fraction)");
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
  int corners = 0;
  int* indices = nullptr;
  try {
    py::gil_scoped_release unlocked;
    indices = normalsObject.is_none() ? reconstructUnoriented(points, threads, relay, corners)
                                      : reconstructOriented(points, normals, threads, relay, corners);
  } catch (const RunWasCancelled&) {
    // A callable that raised, or Ctrl-C, stopped the run: that exception is
    // the one to see, not the cancellation it caused.
    relay.rethrowPythonError();
    throw;
  }
  py::array_t<int32_t> triangles = adoptIntRows(indices, static_cast<std::size_t>(corners) / 3, 3);
  return py::make_tuple(points.array, triangles);
}

}  // namespace

void defineReconstruct(py::module_& module) {
  py::register_local_exception<RunWasCancelled>(module, "Cancelled").attr("__doc__") =
      "Raised by reconstruct when its progress callback returned False.";
  module.def("reconstruct", &reconstruct, py::arg("points"), py::arg("normals") = py::none(), py::kw_only(),
             py::arg("threads") = 0, py::arg("progress") = py::none(),
             R"doc(reconstruct(points, normals=None, *, threads=0, progress=None) -> (vertices, triangles)

Reconstructs the closed surface through a cloud of points.

points: (N, 3) array of float32 or float64, C- or Fortran-ordered, N >= 4,
    every coordinate finite. A C-contiguous float32 array is read in place;
    any other layout is converted once to float32.
normals: None, or an (N, 3) float array of normals, one per point (any
    length, not normalised; a zero normal votes for neither side). Without
    normals the library estimates and orients them itself; with them it
    meshes the oriented points directly and does not repair edges shared by
    more than two triangles.
threads: how many threads the run may use; 0 (the default) one per
    hardware thread. The triangles are the same, in the same order, for
    every count.
progress: None, or a callable progress(stage: str, fraction: float) called
    on the calling thread (with the GIL) as the run goes through its stages,
    the fraction of each going from 0 to 1, at most once per hundredth.
    Without normals the stages are "tetrahedralisation", "normals",
    "orientation", "evaluation", "extraction", "repair", "extraction";
    with normals "tetrahedralisation", "evaluation", "extraction".
    Returning False stops the run within about a hundredth of a stage and
    reconstruct raises zormesh.Cancelled; None or True lets it go on. An
    exception raised by progress stops the run and propagates. Ctrl-C
    (KeyboardInterrupt) stops a run on the main thread the same way.

Returns (vertices, triangles): vertices the (N, 3) float32 coordinates the
library meshed, row for row those of points (points itself when it was
already C-contiguous float32); triangles an (M, 3) int32 array of row
indices, each triangle's right-hand normal pointing out of the object.
Points the surface does not pass through appear in no triangle.

The box of the reconstruction is the points' bounding box. The GIL is
released while the library works.

Raises TypeError for an argument that is not a float32/float64 array,
ValueError for a wrong shape, fewer than 4 points or a NaN or infinite
value, MemoryError when memory runs out.)doc");
}

}  // namespace zormesh::python
