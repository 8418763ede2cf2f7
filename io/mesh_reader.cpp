/*
 * Loads a triangle mesh by bringing the whole file into memory, choosing a format and handing the
 * bytes to that format's parser. A format found from the extension is final; the contents are
 * examined only when the extension gives none. The parsed Geometry is then moved into the mesh
 * returned.
 */
#include "io/mesh_reader.h"

#include <cstring>
#include <string_view>

#include "io/file_bytes.h"
#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/point_reader.h"
#include "io/text_scanner.h"

namespace zormesh::io {

namespace {

// Vertex normals in `g` are not carried over.
TriangleMesh toMesh(Geometry&& g) {
  TriangleMesh mesh;
  mesh.xyz = std::move(g.xyz);
  mesh.triangles = std::move(g.triangles);
  mesh.faceConfidence = std::move(g.faceConfidence);
  mesh.doubles = g.doubles;
  return mesh;
}

TriangleMesh readAs(MeshFormat format, const char* data, std::size_t size, const std::string& name) {
  switch (format) {
    case MeshFormat::Ply:
      return toMesh(readPly(data, size, name, Want::Triangles));
    case MeshFormat::Obj:
      return toMesh(readObj(data, size, name, Want::Triangles));
    case MeshFormat::Off:
      return toMesh(readOff(data, size, name, Want::Triangles));
    case MeshFormat::Stl:
      return toMesh(readStl(data, size, name));
    case MeshFormat::Vrml:
      throw IoError(name + ": VRML meshes cannot be read, only written");
    case MeshFormat::Unknown:
      break;
  }
  throw IoError(name + ": not a mesh file of a known format (PLY, OBJ, OFF, STL)");
}

MeshFormat meshFormatFromContents(const char* data, std::size_t size) {
  if (looksLikePly(data, size)) return MeshFormat::Ply;
  if (looksLikeOff(data, size)) return MeshFormat::Off;
  // A binary STL is an 80-byte header, a 4-byte little-endian count and 50 bytes per triangle, so
  // 12 triangles make exactly 684 bytes. This is tested before "solid" because a binary header may
  // begin with that word too.
  if (size >= 84) {
    uint32_t count;
    std::memcpy(&count, data + 80, 4);
    if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) count = __builtin_bswap32(count);
    // The 64-bit product cannot wrap, whatever count the bytes hold.
    if (84 + 50 * static_cast<uint64_t>(count) == size) return MeshFormat::Stl;
  }
  std::size_t i = 0;
  while (i < size && (isSpace(data[i]) || data[i] == '\n')) ++i;
  if (size - i >= 5 && std::memcmp(data + i, "solid", 5) == 0) return MeshFormat::Stl;
  // Any other point format falls through to Unknown, which readAs turns into an error.
  if (pointFormatFromContents(data, size) == PointFormat::Obj) return MeshFormat::Obj;
  return MeshFormat::Unknown;
}

}  // namespace

TriangleMesh readMesh(const std::string& path) {
  const FileBytes bytes = FileBytes::load(path);
  const MeshFormat format = meshFormatFromExtension(path);
  if (format == MeshFormat::Unknown) return readMeshFromMemory(bytes.data(), bytes.size(), displayName(path));
  return readAs(format, bytes.data(), bytes.size(), displayName(path));
}

TriangleMesh readMeshFromMemory(const char* data, std::size_t size, const std::string& name) {
  // FileBytes::load already rejects empty files; this covers direct callers.
  if (size == 0) throw IoError(name + ": the file is empty");
  return readAs(meshFormatFromContents(data, size), data, size, name);
}

}  // namespace zormesh::io
