// Writing indexed triangle meshes: PLY, OBJ, OFF, STL and VRML 1.0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zormesh::io {

/// An indexed triangle mesh.
struct TriangleMesh {
  std::vector<double> xyz;         ///< three coordinates per vertex
  std::vector<int32_t> triangles;  ///< three 0-based vertex indices per triangle
  /// The coordinates need double precision (PLY and VTK declare double);
  /// otherwise they are floats held in doubles (PLY float, the shortest
  /// text of the float in ASCII PLY). Formats without a declared type (OBJ,
  /// OFF, ASCII STL, VRML) print the shortest text that reads back to the
  /// same double either way; binary STL holds floats only.
  bool doubles = false;
  /// Empty, or one value per triangle, written as the PLY face property
  /// `confidence` (other formats leave it out).
  std::vector<float> faceConfidence;

  std::size_t vertexCount() const { return xyz.size() / 3; }
  std::size_t triangleCount() const { return triangles.size() / 3; }
};

/// The mesh file formats, chosen by extension.
enum class MeshFormat { Unknown, Ply, Obj, Off, Stl, Vrml };

/// The format of `path`'s extension (case-insensitive: .ply, .obj, .off,
/// .stl, .wrl), Unknown otherwise.
MeshFormat meshFormatFromExtension(const std::string& path);

struct MeshWriteOptions {
  /// PLY and STL as text instead of binary (OBJ, OFF and VRML are text only).
  bool ascii = false;
};

/// Writes `mesh` to `path` in the format of its extension. PLY is binary
/// little-endian unless options.ascii; STL is binary unless options.ascii,
/// with facet normals from the corners (zero for a degenerate triangle).
/// Everything else is indexed: one vertex record per mesh vertex.
///
/// The file is written under a temporary name in the target's directory and
/// renamed onto `path` once complete, so `path` is either untouched or the
/// whole new file; the temporary file is removed on failure.
///
/// @pre every triangle index lies in [0, mesh.vertexCount())
/// @throws IoError for an unknown extension, an index out of range, or when
///         the file cannot be created, written or renamed (the message
///         names the file and the system's reason).
void writeMesh(const std::string& path, const TriangleMesh& mesh, const MeshWriteOptions& options = {});

/// The mesh of triangles over the points of `input`: `corners` holds three
/// PointSet indices per triangle. The vertices are the points used, in
/// increasing input order, with their coordinates exactly as read (and
/// `doubles` as the input's).
///
/// @throws IoError when a corner is not an index of `input`.
TriangleMesh meshOverPoints(const std::vector<double>& inputXyz, bool doubles,
                            const std::vector<int32_t>& corners);

}  // namespace zormesh::io
