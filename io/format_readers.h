// The readers of each file format, shared by the point reader and the mesh
// reader. Each parses a whole file in memory; `name` is used in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zormesh::io {

/// What a file holds: vertices (with normals when the file gives one per
/// vertex) and, when asked for, triangles (with a confidence each when a PLY
/// face element carries one).
struct Geometry {
  std::vector<double> xyz;
  std::vector<float> normals;  ///< empty or three per vertex
  std::vector<int32_t> triangles;
  std::vector<float> faceConfidence;  ///< empty or one per triangle
  bool doubles = false;
};

/// What the caller wants besides the vertices.
enum class Want { Points, Triangles };

/// The ASCII and binary PLY reader (ply_format.cpp).
Geometry readPly(const char* data, std::size_t size, const std::string& name, Want want);
/// x y z [nx ny nz] lines (xyz_format.cpp).
Geometry readXyz(const char* data, std::size_t size, const std::string& name);
/// Wavefront OBJ: v, vn and, when asked for, f lines (obj_format.cpp).
Geometry readObj(const char* data, std::size_t size, const std::string& name, Want want);
/// OFF, NOFF, COFF, CNOFF (off_format.cpp).
Geometry readOff(const char* data, std::size_t size, const std::string& name, Want want);
/// The project's point file: a count, a box, x y z per point
/// (point_file_format.cpp); `box` receives the six numbers of the box.
Geometry readPointFile(const char* data, std::size_t size, const std::string& name, std::vector<double>& box);
/// ASCII or binary STL, corners welded (stl_format.cpp).
Geometry readStl(const char* data, std::size_t size, const std::string& name);

/// Appends the fan of a polygon of `count` corners at `corners` to
/// `triangles` (corner 0 with each later pair).
/// @pre count >= 3
void appendFan(const int32_t* corners, std::size_t count, std::vector<int32_t>& triangles);

/// Whether `data` starts a PLY file ("ply" and a line end).
bool looksLikePly(const char* data, std::size_t size);
/// Whether `data` starts an OFF file (OFF, NOFF, COFF, CNOFF, then white space or the end).
bool looksLikeOff(const char* data, std::size_t size);

}  // namespace zormesh::io
