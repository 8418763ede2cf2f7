// The parts of the zormesh Python module, each defined in its own file and
// added to the module by zormesh_module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace zormesh::python {

namespace py = pybind11;

/// zormesh.reconstruct and the exception zormesh.Cancelled.
void defineReconstruct(py::module_& module);
/// zormesh.delaunay.
void defineDelaunay(py::module_& module);
/// The class zormesh.NaturalNeighbours.
void defineNaturalNeighbours(py::module_& module);
/// zormesh.read_points, write_mesh and check_mesh.
void defineMeshFiles(py::module_& module);

}  // namespace zormesh::python
