// The Python module zormesh: the library's reconstruction, tetrahedralisation
// and interpolation over NumPy arrays.

#include <pybind11/pybind11.h>

#include "python/bindings.h"

#ifndef ZORMESH_VERSION
#error "ZORMESH_VERSION (the project's version) must be defined by the build"
#endif

// Runs when Python first imports the module: it sets the docstring and version, then passes the
// same module object to each define function in turn. The macro's first argument must match the
// extension's file name, or the import finds no init function; a C++ exception thrown in here
// reaches Python as ImportError.
PYBIND11_MODULE(zormesh, module) {
  // A raw string, so line breaks and indentation show up in help() exactly as typed.
  module.doc() = R"doc(zormesh: surface reconstruction, exact 3D Delaunay tetrahedralisation and
natural-neighbour interpolation over NumPy arrays.

    import numpy as np, zormesh
    vertices, triangles = zormesh.reconstruct(points)   # points: (N, 3) floats
    vertices, triangles, found = zormesh.reconstruct(points, denoise="auto", report=True)
    tetrahedra = zormesh.delaunay(points)
    values, codes = zormesh.NaturalNeighbours(points, f)(queries)
    points, normals = zormesh.read_points("scan.ply")
    zormesh.write_mesh("mesh.ply", vertices, triangles)
    report = zormesh.check_mesh(vertices, triangles)   # a dict

Every function checks its arrays and raises TypeError or ValueError for a
wrong dtype or shape; the library works without the GIL.)doc";
  // The macro must expand to a value pybind11 can convert, such as a quoted string literal; the
  // check above tests only that it is defined.
  module.attr("__version__") = ZORMESH_VERSION;
  zormesh::python::defineReconstruct(module);
  zormesh::python::defineDelaunay(module);
  zormesh::python::defineNaturalNeighbours(module);
  zormesh::python::defineMeshFiles(module);
}
