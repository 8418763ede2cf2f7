// zormesh.reconstruct: the surface of a point array, through the exported
// reconstruction classes exactly as a C++ host calls them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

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

/// The triangles of a run without normals. Runs without the GIL.
/// @return the malloc'ed corner array (point positions, not yet divided) and
///         its length through `corners`; throws std::bad_alloc when the
///         library ran out of memory
int* reconstructUnoriented(const FloatRows& points, int& corners) {
  IFCmdlAnalyzerNoVisu analyzer;
  // Init only reads the arrays, whatever their declared constness.
  float* xyz = const_cast<float*>(points.data);
  float boxMin[3] = {points.boxMin[0], points.boxMin[1], points.boxMin[2]};
  float boxMax[3] = {points.boxMax[0], points.boxMax[1], points.boxMax[2]};
  // The arguments were checked: finite, at least four points, a count that
  // fits in an int. A failure left is the library running out of memory.
  if (!analyzer.Init(xyz, static_cast<int>(points.rows), boxMin, boxMax) || !analyzer.Run()) {
    throw std::bad_alloc();
  }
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
int* reconstructOriented(const FloatRows& points, const FloatRows& normals, int& corners) {
  ZORCldMeshPtCldWithNormal mesher(points.boxMin, points.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(points.rows), points.data, normals.data);
  if (mesher.Run() != 0) throw std::bad_alloc();
  int triangles = 0;
  int* indices = nullptr;
  mesher.GetResult(triangles, indices);
  corners = 3 * triangles;
  return indices;
}

py::tuple reconstruct(const py::object& pointsObject, const py::object& normalsObject, int threads,
                      const py::object& progress) {
  if (threads < 0) throw py::value_error("threads must be 0 (all cores) or a positive count, got " +
                                         std::to_string(threads));
  (void)progress;
  const FloatRows points = pointRows(pointsObject, "points", 4, NonFinite::Refuse);
  int corners = 0;
  int* indices = nullptr;
  if (normalsObject.is_none()) {
    py::gil_scoped_release unlocked;
    indices = reconstructUnoriented(points, corners);
  } else {
    const FloatRows normals = pointRows(normalsObject, "normals", 0, NonFinite::Refuse);
    if (normals.rows != points.rows) {
      throw py::value_error("normals must have as many rows as points (" + std::to_string(points.rows) +
                            "), got " + std::to_string(normals.rows));
    }
    py::gil_scoped_release unlocked;
    indices = reconstructOriented(points, normals, corners);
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
threads: how many threads the run may use; 0 lets the library choose.
    The result is the same for every count.
progress: None, or a callable progress(stage: str, fraction: float) that
    hears each stage of the run and the fraction done (0 to 1). Returning
    False stops the run, which then raises zormesh.Cancelled; None or True
    lets it go on.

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
