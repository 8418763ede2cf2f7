// zormesh.delaunay: the exact Delaunay tetrahedralisation of a point array.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "python/bindings.h"
#include "python/point_arrays.h"
#include "zormesh/ZOR3DDelaunayMesh.h"

namespace zormesh::python {

namespace {

/// The tetrahedra's rows as (T, 4) int32, cube corners left out. Runs
/// without the GIL.
std::vector<int32_t> tetrahedraOf(const FloatRows& points, ZOR3DDelaunayInsertOrder order) {
  // Row i and identifier i + 1 stay paired throughout: the points go in under these names, and the
  // corners that come back become rows again by taking 1 off.
  const int count = static_cast<int>(points.rows);
  // The factory takes one pointer per point and an identifier per point.
  // Identifier 0 hides a point's tetrahedra, so row i is named i + 1.
  std::vector<float*> rows(points.rows);
  std::vector<int> ids(points.rows);
  for (int i = 0; i < count; ++i) {
    // Coordinates lie packed, three floats a row, so row 2 starts at data + 6. The index is
    // widened first so that the product is formed in std::size_t, not in int.
    rows[i] = const_cast<float*>(points.data + 3 * static_cast<std::size_t>(i));  // only read
    ids[i] = i + 1;
  }
  // Declared after rows and ids, so the mesh is destroyed before the arrays it was built from.
  std::unique_ptr<ZOR3DDelaunayMesh> mesh(
      ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(rows.data(), ids.data(), count, order));
  // pybind11 turns std::bad_alloc into MemoryError.
  if (mesh == nullptr) throw std::bad_alloc();

  // The list and each tetrahedron in it are separate allocations that this function must release
  // with std::free: the tetrahedra first, since only the list holds their addresses.
  int** tetrahedra = nullptr;
  int listed = 0;
  mesh->GetTetrahedra(&tetrahedra, &listed);
  std::vector<int32_t> corners;
  // Reserving memory can throw, and no destructor frees the C arrays, so the handler releases them
  // before passing the exception on.
  try {
    // An upper bound of four corners per listed tetrahedron, so the pushes below never reallocate;
    // skipped tetrahedra just leave capacity unused.
    corners.reserve(4 * static_cast<std::size_t>(listed));
    for (int k = 0; k < listed; ++k) {
      const int* t = tetrahedra[k];
      // A cube corner is -1: such tetrahedra lie outside the points' hull.
      if (t[0] > 0 && t[1] > 0 && t[2] > 0 && t[3] > 0) {
        // Identifiers 1, 5, 3, 2 become rows 0, 4, 2, 1; the corner order is kept because it
        // carries the orientation.
        for (int c = 0; c < 4; ++c) corners.push_back(t[c] - 1);
      }
    }
  } catch (...) {
    for (int k = 0; k < listed; ++k) std::free(tetrahedra[k]);
    std::free(tetrahedra);
    throw;
  }
  for (int k = 0; k < listed; ++k) std::free(tetrahedra[k]);
  std::free(tetrahedra);
  return corners;
}

py::array_t<int32_t> delaunay(const py::object& pointsObject, const std::string& order) {
  // Each branch below sets this or throws, and does so before the points are converted, so an
  // unknown order is reported first.
  ZOR3DDelaunayInsertOrder insertOrder;
  if (order == "sorted") {
    insertOrder = ZOR_INSERT_SPATIALLY_SORTED;
  } else if (order == "input") {
    insertOrder = ZOR_INSERT_IN_INPUT_ORDER;
  } else {
    throw py::value_error("order must be \"sorted\" or \"input\", got \"" + order + "\"");
  }
  const FloatRows points = pointRows(pointsObject, "points", 4, NonFinite::Refuse);
  std::vector<int32_t> corners;
  {
    // No Python object may be touched in this block. The guard takes the GIL back on leaving it,
    // also when an exception passes through.
    py::gil_scoped_release unlocked;
    corners = tetrahedraOf(points, insertOrder);
  }
  // Creating the array needs the GIL. 20 corners give shape (5, 4), and no tetrahedra give (0, 4);
  // the flat list already has the array's row-major layout.
  py::array_t<int32_t> result({static_cast<py::ssize_t>(corners.size() / 4), static_cast<py::ssize_t>(4)});
  std::copy(corners.begin(), corners.end(), result.mutable_data());
  return result;
}

}  // namespace

void defineDelaunay(py::module_& module) {
  module.def("delaunay", &delaunay, py::arg("points"), py::kw_only(), py::arg("order") = "sorted",
             R"doc(delaunay(points, *, order="sorted") -> tetrahedra

The exact Delaunay tetrahedralisation of points.

points: (N, 3) array of float32 or float64, N >= 4, every coordinate
    finite (converted to float32 like reconstruct's points).
order: "sorted" inserts the points along a space-filling curve (fast);
    "input" one after the other in row order. Both give the same
    tetrahedra except where five or more points lie exactly on one sphere,
    where either answer is Delaunay.

Returns a (T, 4) int32 array of row indices, each tetrahedron positively
oriented: det(p1 - p0, p2 - p0, p3 - p0) > 0. The library tetrahedralises
the points together with the eight corners of an enclosing cube (of
half-size about twice the power of two bounding the points' box widened by
a tenth); the tetrahedra touching a corner are left out. Every tetrahedron
returned is a Delaunay tetrahedron of the points alone, and they fill the
convex hull except for a thin layer on it: a flat Delaunay tetrahedron on
the hull whose circumsphere holds a cube corner is not among them.

Coordinates are snapped to a grid of 2^-22 times the power of two that
bounds them before the exact tests: points that snap together are one
vertex, named by the last of their rows, and orientation is exact on the
snapped positions. The GIL is released while the library works.

Raises TypeError / ValueError for bad arrays (see reconstruct) or an
unknown order, MemoryError when memory runs out.)doc");
}

}  // namespace zormesh::python
