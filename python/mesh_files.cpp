// zormesh.read_points, write_mesh and check_mesh: the file readers, writers
// and the quality report of io/, over NumPy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "io/io_error.h"
#include "io/mesh_report.h"
#include "io/mesh_writer.h"
#include "io/point_reader.h"
#include "python/bindings.h"
#include "python/point_arrays.h"
#if defined(ZORMESH_HAVE_PAGE)
#include "view/mesh_page.h"
#endif

namespace zormesh::python {

namespace {

/// A path given as str, bytes or os.PathLike, in the file system's encoding.
std::string pathText(const py::object& path) {
  // fsdecode raises TypeError for an object that is no path, and that error reaches the Python
  // caller unchanged. This calls into Python, so callers convert their path before they release
  // the GIL.
  return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

py::tuple readPoints(const py::object& path) {
  const std::string name = pathText(path);
  // Declared outside the block below because it is filled without the GIL, while the arrays made
  // from it need the GIL.
  io::PointSet points;
  {
    py::gil_scoped_release unlocked;
    points = io::readPoints(name);
  }
  py::object normals = py::none();
  // hasNormals() must be asked before the normals are moved out. A file without normals leaves the
  // None set above, so the caller can tell that case from an empty array.
  if (points.hasNormals()) normals = adoptRows(std::move(points.normals), 3);
  return py::make_tuple(adoptRows(std::move(points.xyz), 3), normals);
}

/// The mesh of a vertex and a triangle array.
io::TriangleMesh meshOf(const py::object& vertices, const py::object& triangles, Corners corners) {
  io::TriangleMesh mesh;
  // The coordinates go in first, because the next line asks the mesh for its vertex count to hand
  // to triangleRows. Both conversions read Python objects, so the GIL must be held here.
  mesh.xyz = coordinateRows(vertices, "vertices", mesh.doubles);
  mesh.triangles = triangleRows(triangles, mesh.vertexCount(), corners);
  return mesh;
}

/// Gives `mesh` the per-triangle `confidence` unless it is None.
void takeConfidence(io::TriangleMesh& mesh, const py::object& confidence) {
  // None leaves faceConfidence as it was, which for a mesh fresh from meshOf means without values
  // from Python.
  if (confidence.is_none()) return;
  // The length is matched against the mesh's triangle count, so the triangles must already be in
  // place. Non-finite values are let through.
  const FloatRows values = valueRows(confidence, "confidence", mesh.triangleCount(), NonFinite::Allow);
  // The values are copied into the mesh, so it does not depend on the local rows once this
  // returns.
  mesh.faceConfidence.assign(values.data, values.data + values.rows);
}

void writeMesh(const py::object& path, const py::object& vertices, const py::object& triangles, bool ascii,
               const py::object& confidence) {
  const std::string name = pathText(path);
  // A writer needs corners that name existing vertices, hence InRange here, where checkMesh and
  // the page accept any int32 index and count the bad ones.
  io::TriangleMesh mesh = meshOf(vertices, triangles, Corners::InRange);
  takeConfidence(mesh, confidence);
  io::MeshWriteOptions options;
  options.ascii = ascii;
  // From here to the end of the function only C++ objects are used. If writing throws, unwinding
  // destroys this guard and so retakes the GIL before the exception translator sets the Python
  // error.
  py::gil_scoped_release unlocked;
  io::writeMesh(name, mesh, options);
}

py::dict checkMesh(const py::object& vertices, const py::object& triangles) {
  // Corners outside the vertices must get through the conversion, since counting them is part of
  // the report.
  const io::TriangleMesh mesh = meshOf(vertices, triangles, Corners::AnyInt32);
  std::string report;
  {
    py::gil_scoped_release unlocked;
    // The census, its JSON form and the text are all made without the GIL; only the finished
    // string leaves the block, to be parsed with the GIL held again.
    report = io::meshReportJson(io::meshCensus(mesh)).dump();
  }
  // The report's JSON text, read by Python's own parser, is the dict.
  return py::module_::import("json").attr("loads")(report);
}

#if defined(ZORMESH_HAVE_PAGE)
void writePage(const py::object& path, const py::object& vertices, const py::object& triangles,
               const py::object& title, const py::object& confidence) {
  const std::string name = pathText(path);
  // As in checkMesh, a triangle with a corner outside the vertices is accepted, because the page's
  // report counts it.
  io::TriangleMesh mesh = meshOf(vertices, triangles, Corners::AnyInt32);
  takeConfidence(mesh, confidence);
  // Without a title the heading is what follows the last slash: "out/part.html" has it at 3, so
  // the text from 4 on, "part.html", is used. With no slash, npos + 1 wraps to 0 and the whole
  // name is kept. An empty title is not None and stays empty.
  const std::string heading = title.is_none() ? name.substr(name.find_last_of('/') + 1) : title.cast<std::string>();
  // The title had to be cast before this point, as that reads a Python object; the mesh and both
  // strings are plain C++ data.
  py::gil_scoped_release unlocked;
  // The page information is computed from the same mesh that is written, after the confidence was
  // taken, so that both see the same values.
  view::writeMeshPage(name, mesh, view::meshPageInfo(mesh, heading));
}
#endif

}  // namespace

void defineMeshFiles(py::module_& module) {
  // A file that cannot be read or written is an OSError to Python, with the
  // reader's one-line message (file, place, problem).
  py::register_local_exception_translator([](std::exception_ptr raised) {
    // Only io::IoError is caught. Any other exception leaves this function, and pybind11 offers it
    // to its next translator, so std::bad_alloc, for one, still becomes MemoryError.
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const io::IoError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    }
  });

  // The path is passed as a plain object so that pathText can accept each of its forms.
  module.def("read_points", &readPoints, py::arg("path"),
             R"doc(read_points(path) -> (points, normals)

Reads the points of a file: PLY, XYZ, OBJ, OFF or the point file of the
bundled example (a count, a box, then x y z per point), chosen by extension,
then by contents.

Returns points, an (N, 3) float64 array with the coordinates exactly as
read, and normals, an (N, 3) float32 array when the file has normals, else
None.

Raises OSError for a missing, unreadable, malformed or truncated file (the
message names the file and the place).)doc");

  // Arguments after kw_only must be given by name, so a call cannot mistake confidence for ascii.
  // The None default makes takeConfidence do nothing.
  module.def("write_mesh", &writeMesh, py::arg("path"), py::arg("vertices"), py::arg("triangles"), py::kw_only(),
             py::arg("ascii") = false, py::arg("confidence") = py::none(),
             R"doc(write_mesh(path, vertices, triangles, *, ascii=False, confidence=None)

Writes a triangle mesh in the format of the path's extension: .ply, .obj,
.off, .stl or .wrl. PLY and STL are binary unless ascii. float64 vertices
are written with 17 significant digits (PLY double), float32 with 9.

vertices: (N, 3) float32/float64 array; triangles: (M, 3) integer array
of vertex indices in [0, N). confidence: None, or an (M,) float array of
one value per triangle (reconstruct's report["confidence"]), written as
the float face property "confidence" of a PLY file, as zormesh reconstruct
writes it; the other formats have no place for it and leave it out.

The file is written under a temporary name and renamed into place: path
holds either its old contents or the whole new mesh.

Raises TypeError/ValueError for bad arrays or indices, OSError for an
unknown extension or a file that cannot be written.)doc");

  // Takes arrays rather than a path, so a mesh can be checked without being written first.
  module.def("check_mesh", &checkMesh, py::arg("vertices"), py::arg("triangles"),
             R"doc(check_mesh(vertices, triangles) -> dict

The quality report of a triangle mesh, as the zormesh program writes it:
counts of vertices and triangles; "closed", "watertight" and
"consistently_oriented"; "border_edges", "non_manifold_edges",
"non_manifold_vertices", "misoriented_edges", "degenerate_triangles",
"duplicate_triangles", "invalid_triangles" (a corner outside the
vertices); "signed_volume", "area", "bounding_box"; and "components", one
dict per connected piece with its "euler" characteristic and "genus"
(None unless the piece is closed, orientable and manifold).

vertices: (N, 3) float array; triangles: (M, 3) integer array (indices
outside [0, N) are counted as invalid triangles, not refused).)doc");

#if defined(ZORMESH_HAVE_PAGE)
  // Defined only in builds with ZORMESH_HAVE_PAGE; in others the module has no write_page
  // attribute, so scripts can test for it with hasattr.
  module.def("write_page", &writePage, py::arg("path"), py::arg("vertices"), py::arg("triangles"), py::kw_only(),
             py::arg("title") = py::none(), py::arg("confidence") = py::none(),
             R"doc(write_page(path, vertices, triangles, *, title=None, confidence=None)

Writes one self-contained HTML page that shows the mesh in any browser,
from disk, with no server and no network: orbit (drag), pan (right-drag),
zoom (wheel), smooth or flat shading (F), front faces blue-grey and back
faces orange (holes and flipped parts show), border and non-manifold edges
in red, and the check_mesh report beside the picture. title (default: the
file name) heads the page. confidence: None, or an (M,) float array of one
value per triangle (reconstruct's report["confidence"]): triangles below
0.5, bridging regions no sample reached, are then drawn yellow-green (a
checkbox hides the tint) and the report lists the bridged part of the area.

vertices: (N, 3) float array; triangles: (M, 3) integer array (triangles
with a corner outside the vertices are counted in the report, not drawn).
About 24 bytes of page per triangle of a closed surface, plus 0.9 MB of
three.js. Written under a temporary name and renamed into place.

Raises TypeError/ValueError for bad arrays, OSError when the file cannot
be written.)doc");
#endif
}

}  // namespace zormesh::python
