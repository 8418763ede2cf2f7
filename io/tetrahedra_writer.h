// Writing tetrahedralisations: VTK unstructured grid (.vtu) and a plain
// index list (.tet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zormesh::io {

struct TetrahedraWriteOptions {
  /// .vtu: the arrays as appended raw binary data (encoding="raw", no
  /// base64) instead of ASCII.
  bool binary = false;
};

/// Writes the tetrahedra `tets` (four 0-based indices into the points each)
/// over the points `xyz` (three coordinates each) to `path`:
///  - .vtu: a VTK XML UnstructuredGrid (one piece, VTK_TETRA cells) that
///    ParaView reads; points as Float64 when `doubles`, else Float32;
///  - .tet: one line per tetrahedron, its four indices separated by spaces.
/// Written atomically like writeMesh.
///
/// @throws IoError for another extension, an index out of range, or a file
///         that cannot be written.
void writeTetrahedra(const std::string& path, const std::vector<double>& xyz, bool doubles,
                     const std::vector<int32_t>& tets, const TetrahedraWriteOptions& options = {});

}  // namespace zormesh::io
