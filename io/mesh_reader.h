// Reading triangle meshes: PLY, OBJ, OFF and STL.
#pragma once

#include <cstddef>
#include <string>

#include "io/mesh_writer.h"

namespace zormesh::io {

/// Reads the triangle mesh of `path` ("-" for standard input), by extension
/// (.ply, .obj, .off, .stl), then by contents ("ply", "OFF", "solid" with a
/// facet, or binary STL whose size matches its triangle count).
///
/// PLY faces come from the list property vertex_indices or vertex_index of
/// the element face; OBJ from f lines (v, v/vt, v//vn, v/vt/vn, negative
/// indices relative to the end); OFF from its face lines. A polygon of more
/// than three corners is split into a fan from its first corner. A PLY face
/// element's scalar float or double property `confidence` (as writeMesh
/// writes it) gives `faceConfidence`, the face's value for each triangle of
/// its fan; without one, or when it is a list or of an integer type, the
/// property is skipped like any other and `faceConfidence` is empty. STL corners
/// are welded: corners with exactly equal coordinates are one vertex, in
/// order of first appearance. `doubles` is set when the file stored doubles
/// (PLY double) or text coordinates.
///
/// @throws IoError for the same file problems as readPoints, a polygon of
///         fewer than three corners, or a corner index outside the vertices.
TriangleMesh readMesh(const std::string& path);

/// readMesh over a whole file in memory; `name` is used in messages.
TriangleMesh readMeshFromMemory(const char* data, std::size_t size, const std::string& name);

}  // namespace zormesh::io
