/*
 * Writes an indexed triangle mesh as PLY, OBJ, OFF, STL or VRML, and builds such a mesh from a
 * point list and corner indices. writeMesh picks the format from the extension, validates the
 * mesh, opens the output, lets one format writer fill it and commits last. The format writers
 * index the arrays without tests of their own, so they rely on that validation having run. They
 * gather output in a text or binary buffer that passes full chunks to the file, and each must
 * flush its buffer before it returns.
 */
#include "io/mesh_writer.h"

#include <cmath>
#include <cstring>

#include "io/atomic_output.h"
#include "io/file_bytes.h"
#include "io/io_error.h"

namespace zormesh::io {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr bool kBigEndianMachine = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

/// Text gathered in a chunk and handed to the file when it is full.
class TextOut {
 public:
  // The size is tested only after a whole line, so the text can run past kChunk; the extra 256
  // bytes usually absorb that last line without a reallocation.
  explicit TextOut(AtomicOutput& out) : out_(out) { text_.reserve(kChunk + 256); }
  std::string& text() { return text_; }
  void line() {
    // Callers may hold the reference from text() across this call: a flush empties the string but
    // does not replace it.
    text_ += '\n';
    if (text_.size() >= kChunk) flush();
  }
  // There is no flush on destruction, so text still gathered when a writer returns without this
  // call is lost.
  void flush() {
    out_.write(text_);
    text_.clear();
  }

 private:
  AtomicOutput& out_;
  std::string text_;
};

/// Binary values in little-endian order, gathered in a chunk.
class BinaryOut {
 public:
  explicit BinaryOut(AtomicOutput& out) : out_(out) { bytes_.reserve(kChunk + 64); }
  template <class T>
  void put(T value) {
    // The number of bytes written is the size of T, which is deduced from the argument. Callers
    // therefore cast to the exact type the file format declares.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    if (kBigEndianMachine) {
      // Reverses the bytes by swapping from both ends; a one-byte value has no pair and stays as
      // it is.
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    }
    bytes_.insert(bytes_.end(), b, b + sizeof(T));
    if (bytes_.size() >= kChunk) flush();
  }
  void flush() {
    out_.write(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  AtomicOutput& out_;
  std::vector<unsigned char> bytes_;
};

// Rejects a mesh that the format writers could not index without leaving its arrays. An empty mesh
// passes.
void check(const std::string& path, const TriangleMesh& mesh) {
  if (mesh.xyz.size() % 3 != 0) throw IoError(path + ": the mesh's coordinates are not triples");
  if (mesh.triangles.size() % 3 != 0) throw IoError(path + ": the mesh's corners are not triples");
  // Held in 64 bits so that the comparison with a signed 32-bit index is neither unsigned nor
  // narrowed.
  const int64_t vertices = static_cast<int64_t>(mesh.vertexCount());
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    const int32_t v = mesh.triangles[i];
    if (v < 0 || v >= vertices) {
      // Corner i belongs to triangle i / 3, so a bad corner 7 is reported as triangle 2.
      throw IoError(path + ": triangle " + std::to_string(i / 3) + " names vertex " + std::to_string(v) +
                    ", the mesh has " + std::to_string(vertices));
    }
  }
  if (!mesh.faceConfidence.empty() && mesh.faceConfidence.size() != mesh.triangleCount()) {
    throw IoError(path + ": " + std::to_string(mesh.faceConfidence.size()) + " face values for " +
                  std::to_string(mesh.triangleCount()) + " triangles");
  }
}

void appendPoint(std::string& s, const double* p, bool doubles, char separator = ' ') {
  for (int k = 0; k < 3; ++k) {
    if (k > 0) s += separator;
    appendNumber(s, p[k], doubles);
  }
}

// The header fixes the layout of what follows: all vertices, then all faces, with the property
// types in the order declared. A change to a property here needs the same change in both the text
// and the binary branch.
void writePly(AtomicOutput& file, const TriangleMesh& mesh, bool ascii) {
  const char* scalar = mesh.doubles ? "double" : "float";
  const bool confidence = !mesh.faceConfidence.empty();
  std::string header = "ply\nformat ";
  header += ascii ? "ascii" : "binary_little_endian";
  header += " 1.0\ncomment written by zormesh\nelement vertex ";
  appendInteger(header, static_cast<long long>(mesh.vertexCount()));
  header += "\n";
  for (const char* axis : {"x", "y", "z"}) header += std::string("property ") + scalar + " " + axis + "\n";
  header += "element face ";
  appendInteger(header, static_cast<long long>(mesh.triangleCount()));
  header += "\nproperty list uchar int vertex_indices\n";
  if (confidence) header += "property float confidence\n";
  header += "end_header\n";
  // Goes straight to the file, before either buffer exists, so it precedes all buffered data.
  file.write(header);

  const std::size_t nv = mesh.vertexCount(), nt = mesh.triangleCount();
  if (ascii) {
    TextOut out(file);
    for (std::size_t v = 0; v < nv; ++v) {
      appendPoint(out.text(), &mesh.xyz[3 * v], mesh.doubles);
      out.line();
    }
    for (std::size_t t = 0; t < nt; ++t) {
      std::string& s = out.text();
      s += "3";
      for (int k = 0; k < 3; ++k) {
        s += ' ';
        appendInteger(s, mesh.triangles[3 * t + k]);
      }
      if (confidence) {
        s += ' ';
        // The property is declared float whatever the type of the coordinates, hence the constant
        // false.
        appendNumber(s, mesh.faceConfidence[t], false);
      }
      out.line();
    }
    out.flush();
    return;
  }
  BinaryOut out(file);
  for (std::size_t i = 0; i < 3 * nv; ++i) {
    if (mesh.doubles) {
      out.put(mesh.xyz[i]);
    } else {
      out.put(static_cast<float>(mesh.xyz[i]));
    }
  }
  for (std::size_t t = 0; t < nt; ++t) {
    // The cast makes this the single byte declared as uchar; a plain 3 would be written as a
    // four-byte int. A face takes 1 + 3 * 4 = 13 bytes, or 17 with confidence.
    out.put(static_cast<uint8_t>(3));
    for (int k = 0; k < 3; ++k) out.put(mesh.triangles[3 * t + k]);
    if (confidence) out.put(mesh.faceConfidence[t]);
  }
  out.flush();
}

/// Formats without a declared number type (OBJ, OFF, ASCII STL, VRML) are
/// read back as doubles by most tools, so their coordinates are printed as
/// the shortest text of the double they hold: a float-valued mesh comes
/// back bit for bit too, at the cost of a few more digits. PLY declares
/// float and prints the shortest text of the float.
constexpr bool kUntypedText = true;

void writeObj(AtomicOutput& file, const TriangleMesh& mesh) {
  TextOut out(file);
  out.text() += "# written by zormesh";
  out.line();
  for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
    out.text() += "v ";
    appendPoint(out.text(), &mesh.xyz[3 * v], kUntypedText);
    out.line();
  }
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    out.text() += 'f';
    for (int k = 0; k < 3; ++k) {
      out.text() += ' ';
      // OBJ counts vertices from 1, so index 0 is written as 1. Adding a long long keeps the
      // largest 32-bit index from overflowing.
      appendInteger(out.text(), mesh.triangles[3 * t + k] + 1LL);
    }
    out.line();
  }
  out.flush();
}

void writeOff(AtomicOutput& file, const TriangleMesh& mesh) {
  TextOut out(file);
  std::string& s = out.text();
  s += "OFF\n";
  appendInteger(s, static_cast<long long>(mesh.vertexCount()));
  s += ' ';
  appendInteger(s, static_cast<long long>(mesh.triangleCount()));
  // The third count is the number of edges, which is not computed here; readOff accepts any
  // non-negative value and does not use it. A cube of 12 triangles starts with "8 12 0".
  s += " 0";
  out.line();
  for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
    appendPoint(out.text(), &mesh.xyz[3 * v], kUntypedText);
    out.line();
  }
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    out.text() += '3';
    for (int k = 0; k < 3; ++k) {
      out.text() += ' ';
      appendInteger(out.text(), mesh.triangles[3 * t + k]);
    }
    out.line();
  }
  out.flush();
}

/// The unit normal of a triangle by the right-hand rule over its corners,
/// zero when it has no area.
void facetNormal(const TriangleMesh& mesh, std::size_t t, double n[3]) {
  const double* a = &mesh.xyz[3 * static_cast<std::size_t>(mesh.triangles[3 * t])];
  const double* b = &mesh.xyz[3 * static_cast<std::size_t>(mesh.triangles[3 * t + 1])];
  const double* c = &mesh.xyz[3 * static_cast<std::size_t>(mesh.triangles[3 * t + 2])];
  // Both edges start at the first corner, so their cross product follows the corner order, and
  // swapping two corners flips the normal.
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // The finite test covers coordinates that are NaN or so large that the product overflows:
  // perpendicular edges of length 1e200 give an infinite length, and the normal becomes zero
  // instead of NaN.
  for (int k = 0; k < 3; ++k) n[k] = length > 0 && std::isfinite(length) ? n[k] / length : 0.0;
}

void writeStl(AtomicOutput& file, const TriangleMesh& mesh, bool ascii) {
  const std::size_t nt = mesh.triangleCount();
  if (ascii) {
    TextOut out(file);
    out.text() += "solid zormesh";
    out.line();
    for (std::size_t t = 0; t < nt; ++t) {
      double n[3];
      facetNormal(mesh, t, n);
      std::string& s = out.text();
      s += "  facet normal ";
      // Normals are printed as floats, while the vertices below keep the digits of their doubles.
      appendPoint(s, n, false);
      s += "\n    outer loop\n";
      for (int k = 0; k < 3; ++k) {
        s += "      vertex ";
        appendPoint(s, &mesh.xyz[3 * static_cast<std::size_t>(mesh.triangles[3 * t + k])], kUntypedText);
        s += '\n';
      }
      s += "    endloop\n  endfacet";
      out.line();
    }
    out.text() += "endsolid zormesh";
    out.line();
    out.flush();
    return;
  }
  // The count field of binary STL is 32 bits wide. Throwing here, before anything is written, also
  // keeps the cast below from wrapping.
  if (nt > 0xFFFFFFFFu) throw IoError("binary STL holds at most 4294967295 triangles");
  // The 80-byte header must not begin with "solid", or readers take the
  // file for ASCII.
  char header[80] = {};
  const char text[] = "binary STL written by zormesh";
  // Copies the text without its terminating zero; the rest of the 80 bytes stays zero.
  std::memcpy(header, text, sizeof text - 1);
  file.write(header, sizeof header);
  BinaryOut out(file);
  out.put(static_cast<uint32_t>(nt));
  // Each record is 12 floats and a 16-bit field, 50 bytes. With the 80-byte header and the 4-byte
  // count, 2 triangles make a file of 84 + 2 * 50 = 184 bytes.
  for (std::size_t t = 0; t < nt; ++t) {
    double n[3];
    facetNormal(mesh, t, n);
    for (double c : n) out.put(static_cast<float>(c));
    for (int k = 0; k < 3; ++k) {
      const double* p = &mesh.xyz[3 * static_cast<std::size_t>(mesh.triangles[3 * t + k])];
      for (int i = 0; i < 3; ++i) out.put(static_cast<float>(p[i]));
    }
    // The attribute byte count that ends every STL record. It must be two bytes, or all later
    // records would be shifted.
    out.put(static_cast<uint16_t>(0));
  }
  out.flush();
}

/// VRML 1.0 with the material and layout of the library's own writer, but
/// one Coordinate3 point per mesh vertex.
void writeVrml(AtomicOutput& file, const TriangleMesh& mesh) {
  TextOut out(file);
  out.text() +=
      "#VRML V1.0 ascii\n"
      "Separator {\n"
      "  Material {\n"
      "    ambientColor 0.698 0.698 0.698\n"
      "    diffuseColor 0.7 0.7 0.7\n"
      "    specularColor 0.9 0.9 0.9\n"
      "    shininess 0.4\n"
      "    transparency 0\n"
      "  } \n"
      "  Coordinate3 {\n"
      "    point [\n";
  for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
    std::string& s = out.text();
    // The comma leads each entry but the first, so no comma is left after the last point. The
    // faces below use the same scheme.
    s += v == 0 ? "      " : "    , ";
    appendPoint(s, &mesh.xyz[3 * v], kUntypedText);
    out.line();
  }
  out.text() +=
      "    ]\n"
      "  }\n"
      "  IndexedFaceSet {\n"
      "    coordIndex [\n";
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    std::string& s = out.text();
    s += t == 0 ? "      " : "    , ";
    for (int k = 0; k < 3; ++k) {
      appendInteger(s, mesh.triangles[3 * t + k]);
      s += ", ";
    }
    // In an IndexedFaceSet, -1 ends a face, so a triangle reads "0, 1, 2, -1".
    s += "-1";
    out.line();
  }
  out.text() += "    ] } }\n";
  out.flush();
}

}  // namespace

MeshFormat meshFormatFromExtension(const std::string& path) {
  // lowerExtension folds the case, so the comparisons below need only lower-case names.
  const std::string ext = lowerExtension(path);
  if (ext == ".ply") return MeshFormat::Ply;
  if (ext == ".obj") return MeshFormat::Obj;
  if (ext == ".off") return MeshFormat::Off;
  if (ext == ".stl") return MeshFormat::Stl;
  if (ext == ".wrl") return MeshFormat::Vrml;
  return MeshFormat::Unknown;
}

void writeMesh(const std::string& path, const TriangleMesh& mesh, const MeshWriteOptions& options) {
  const MeshFormat format = meshFormatFromExtension(path);
  if (format == MeshFormat::Unknown) {
    throw IoError(path + ": unknown mesh format (the name must end in .ply, .obj, .off, .stl or .wrl)");
  }
  // Runs before the output is opened, so a mesh that is refused leaves no file behind, not even a
  // temporary one.
  check(path, mesh);
  AtomicOutput file(path);
  switch (format) {
    case MeshFormat::Ply:
      writePly(file, mesh, options.ascii);
      break;
    case MeshFormat::Obj:
      writeObj(file, mesh);
      break;
    case MeshFormat::Off:
      writeOff(file, mesh);
      break;
    case MeshFormat::Stl:
      writeStl(file, mesh, options.ascii);
      break;
    case MeshFormat::Vrml:
      writeVrml(file, mesh);
      break;
    // Already refused above; the case is listed so that the switch names every enumerator.
    case MeshFormat::Unknown:
      break;
  }
  // Reached only when the format writer returned normally. An exception skips it, and the target
  // keeps its previous contents.
  file.commit();
}

// Renumbers in three passes: mark the points in use, number them in input order, then translate
// the corners. For 5 points and corners 4, 1, 2, the table becomes -1, 0, 1, -1, 2, the mesh keeps
// points 1, 2 and 4, and the triangle is 2, 0, 1. The result's faceConfidence is left empty.
TriangleMesh meshOverPoints(const std::vector<double>& inputXyz, bool doubles, const std::vector<int32_t>& corners) {
  const int64_t points = static_cast<int64_t>(inputXyz.size() / 3);
  // One entry per input point: -1 while unused, 0 once marked, and finally its index in the new
  // mesh.
  std::vector<int32_t> number(static_cast<std::size_t>(points), -1);
  for (int32_t c : corners) {
    if (c < 0 || c >= points) {
      throw IoError("a triangle corner names point " + std::to_string(c) + " of " + std::to_string(points));
    }
    // Only a mark; the real number follows below. A point named by several corners is marked again
    // without effect and so becomes one vertex.
    number[c] = 0;
  }
  TriangleMesh mesh;
  mesh.doubles = doubles;
  int32_t next = 0;
  for (int64_t i = 0; i < points; ++i) {
    // Must be tested before the entry is overwritten, since only the sign tells used points from
    // unused ones.
    if (number[i] < 0) continue;
    number[i] = next++;
    mesh.xyz.insert(mesh.xyz.end(), &inputXyz[3 * i], &inputXyz[3 * i] + 3);
  }
  mesh.triangles.reserve(corners.size());
  // Corner order is kept, so every triangle retains its orientation and its position in the list.
  for (int32_t c : corners) mesh.triangles.push_back(number[c]);
  return mesh;
}

}  // namespace zormesh::io
