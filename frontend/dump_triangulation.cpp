// The triangulation dumps: ASCII STL, binary STL and VRML 1.0 writers.

#include "frontend/dump_triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/message_stream.h"

namespace zormesh {

namespace {

// The binary STL layout stores IEEE single-precision floats; the writer
// copies the bits of a float into a uint32 and lays them out byte by byte.
static_assert(sizeof(float) == 4, "binary STL needs 32-bit floats");
static_assert(std::numeric_limits<float>::is_iec559, "binary STL needs IEEE 754 floats");

constexpr std::size_t kStlHeaderBytes = 80;
constexpr std::size_t kStlTriangleBytes = 50;

/// Whether the dumps write t at all: hidden triangles are left out.
bool isVisible(const SurfaceTriangle* t) { return t->hidden == 0; }

/// Whether the STL writers write t: visible, with three corners.
bool isWrittenToStl(const SurfaceTriangle* t) {
  return isVisible(t) && t->corner[0] != nullptr && t->corner[1] != nullptr &&
         t->corner[2] != nullptr;
}

/// An output file being written, with the first failure remembered: the
/// writers keep going after a failed write (the stream stays in its error
/// state) and report once, after the close.
class OutputFile {
 public:
  /// Opens `name` with `openMode`; file() is null when that fails.
  OutputFile(const std::string& name, const char* openMode)
      : file_(std::fopen(name.c_str(), openMode)) {}
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* file() const { return file_; }

  /// Records the result of a PrintTo call on file(): negative means failed.
  void printed(int result) {
    if (result < 0) failed_ = true;
  }

  /// Writes `count` bytes; a short write counts as a failure.
  void write(const void* bytes, std::size_t count) {
    if (std::fwrite(bytes, 1, count, file_) != count) failed_ = true;
  }

  /// Closes the file; true when neither a write nor the close failed.
  bool close() {
    if (std::ferror(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
  }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

/// Whether the writer's output file is open; when it is not, reports the
/// failure on MessageStream, after the writer's banner.
bool opened(const OutputFile& out, const std::string& name) {
  if (out.file() != nullptr) return true;
  PrintTo(MessageStream, "Error when opening the file %s\n", name.c_str());
  return false;
}

/// Closes the output file and ends the writer's message line: ")-\n" when
/// everything was written, the error line otherwise.
bool finished(OutputFile& out, const std::string& name) {
  if (!out.close()) {
    PrintTo(MessageStream, "Error when writing the file %s\n", name.c_str());
    return false;
  }
  PrintTo(MessageStream, ")-\n");
  return true;
}

/// Stores the little-endian bytes of v at bytes[0..3].
void putUint32(unsigned char* bytes, uint32_t v) {
  bytes[0] = static_cast<unsigned char>(v & 0xFFu);
  bytes[1] = static_cast<unsigned char>((v >> 8) & 0xFFu);
  bytes[2] = static_cast<unsigned char>((v >> 16) & 0xFFu);
  bytes[3] = static_cast<unsigned char>((v >> 24) & 0xFFu);
}

/// Stores the IEEE single-precision bits of f, little-endian, at bytes[0..3].
void putFloat(unsigned char* bytes, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  putUint32(bytes, bits);
}

/// The position of a corner in the coordinates of the mesh's owner (the
/// host's points), through the mesh's frame.
void position(const SurfaceTriangulation& tri, const TetVertex* v, float out[3]) {
  const float p[3] = {v->x, v->y, v->z};
  if (tri.mesh != nullptr) {
    tri.mesh->frame.vertexToCaller(p, out);
  } else {
    for (int k = 0; k < 3; ++k) out[k] = p[k];
  }
}

/// The unit normal of the triangle (p0, p1, p2) in single precision. Every
/// product and sum is a statement of its own, stored as a float, so that no
/// compiler fuses a multiply and an add and the written bytes are the same
/// on every host.
void unitNormal(const float* p0, const float* p1, const float* p2, float n[3]) {
  const float ux = p1[0] - p0[0];
  const float uy = p1[1] - p0[1];
  const float uz = p1[2] - p0[2];
  const float wx = p2[0] - p0[0];
  const float wy = p2[1] - p0[1];
  const float wz = p2[2] - p0[2];
  const float yz = uy * wz;
  const float zy = uz * wy;
  const float zx = uz * wx;
  const float xz = ux * wz;
  const float xy = ux * wy;
  const float yx = uy * wx;
  const float mx = yz - zy;
  const float my = zx - xz;
  const float mz = xy - yx;
  const float sx = mx * mx;
  const float sy = my * my;
  const float sz = mz * mz;
  const float sxy = sx + sy;
  const float sum = sxy + sz;
  const float length = static_cast<float>(std::sqrt(static_cast<double>(sum)));
  // A zero-area triangle divides zero by zero: NaN components, by design.
  n[0] = mx / length;
  n[1] = my / length;
  n[2] = mz / length;
}

}  // namespace

bool DumpTriangulation::Dump(const SurfaceTriangulation& tri, const char* baseName, int mode) {
  switch (mode) {
    case 0:
      return DumpSTLAscii(tri, baseName);
    case 1:
      return DumpSTLBinary(tri, baseName);
    case 2:
      return DumpVRML(tri, baseName);
    default:
      return true;
  }
}

bool DumpTriangulation::DumpSTLAscii(const SurfaceTriangulation& tri, const char* baseName) {
  PrintTo(MessageStream, "-DumpTriangulation::DumpSTLAscii(");
  const std::string name = OutputName(baseName, "-asc.stl");
  OutputFile out(name, "w");
  if (!opened(out, name)) return false;
  std::FILE* f = out.file();

  out.printed(PrintTo(f, "solid\n"));
  for (const SurfaceTriangle* t = tri.head->next; t != tri.tail; t = t->next) {
    if (!isWrittenToStl(t)) continue;
    out.printed(PrintTo(f, "  facet\n"));
    out.printed(PrintTo(f, "    outer loop\n"));
    for (int k = 0; k < 3; ++k) {
      float p[3];
      position(tri, t->corner[k], p);
      out.printed(PrintTo(f, "      vertex %f %f %f\n", static_cast<double>(p[0]), static_cast<double>(p[1]),
                          static_cast<double>(p[2])));
    }
    out.printed(PrintTo(f, "    endloop\n"));
    out.printed(PrintTo(f, "  endfacet\n"));
  }
  out.printed(PrintTo(f, "endsolid\n"));
  return finished(out, name);
}

bool DumpTriangulation::DumpSTLBinary(const SurfaceTriangulation& tri, const char* baseName) {
  PrintTo(MessageStream, "-DumpTriangulation::DumpSTLBinary(");
  const std::string name = OutputName(baseName, "-bin.stl");
  OutputFile out(name, "wb");
  if (!opened(out, name)) return false;

  // The count comes first in the file, so the list is walked twice with the
  // same rule: once to count, once to write.
  uint32_t count = 0;
  for (const SurfaceTriangle* t = tri.head->next; t != tri.tail; t = t->next) {
    if (isWrittenToStl(t)) ++count;
  }

  unsigned char header[kStlHeaderBytes + 4] = {};
  static constexpr char kTitle[] = "STL File";
  std::memcpy(header, kTitle, sizeof kTitle - 1);
  putUint32(header + kStlHeaderBytes, count);
  out.write(header, sizeof header);

  for (const SurfaceTriangle* t = tri.head->next; t != tri.tail; t = t->next) {
    if (!isWrittenToStl(t)) continue;
    unsigned char record[kStlTriangleBytes] = {};  // the trailing uint16 stays 0
    float p[3][3];
    for (int k = 0; k < 3; ++k) position(tri, t->corner[k], p[k]);
    float n[3];
    unitNormal(p[0], p[1], p[2], n);
    for (int c = 0; c < 3; ++c) putFloat(record + 4 * c, n[c]);
    for (int k = 0; k < 3; ++k) {
      putFloat(record + 12 + 12 * k, p[k][0]);
      putFloat(record + 16 + 12 * k, p[k][1]);
      putFloat(record + 20 + 12 * k, p[k][2]);
    }
    out.write(record, sizeof record);
  }
  return finished(out, name);
}

bool DumpTriangulation::DumpVRML(const SurfaceTriangulation& tri, const char* baseName) {
  PrintTo(MessageStream, "-DumpTriangulation::DumpVRML(");
  const std::string name = OutputName(baseName, ".wrl");
  OutputFile out(name, "w");
  if (!opened(out, name)) return false;
  std::FILE* f = out.file();

  out.printed(PrintTo(f, "#VRML V1.0 ascii\n"));
  out.printed(PrintTo(f, "Separator {\n"));
  out.printed(PrintTo(f, "  Material {\n"));
  out.printed(PrintTo(f, "    ambientColor 0.698 0.698 0.698\n"));
  out.printed(PrintTo(f, "    diffuseColor 0.7 0.7 0.7\n"));
  out.printed(PrintTo(f, "    specularColor 0.9 0.9 0.9\n"));
  out.printed(PrintTo(f, "    shininess 0.4\n"));
  out.printed(PrintTo(f, "    transparency 0\n"));
  out.printed(PrintTo(f, "  } \n"));
  out.printed(PrintTo(f, "  Coordinate3 {\n"));
  out.printed(PrintTo(f, "    point [\n"));

  // Point numbers by record identity: a vertex shared by several triangles
  // is one point of the file.
  std::unordered_map<const TetVertex*, int> number;
  for (const SurfaceTriangle* t = tri.head->next; t != tri.tail; t = t->next) {
    if (!isVisible(t)) continue;
    for (int k = 0; k < 3; ++k) {
      const TetVertex* v = t->corner[k];
      if (v == nullptr) continue;
      const int next = static_cast<int>(number.size());
      if (!number.emplace(v, next).second) continue;
      out.printed(next == 0 ? PrintTo(f, "  ") : PrintTo(f, ", "));
      float p[3];
      position(tri, v, p);
      out.printed(PrintTo(f, "    %f %f %f\n", static_cast<double>(p[0]), static_cast<double>(p[1]),
                          static_cast<double>(p[2])));
    }
  }

  out.printed(PrintTo(f, "    ]\n"));
  out.printed(PrintTo(f, "  }\n"));
  out.printed(PrintTo(f, "  IndexedFaceSet {\n"));
  out.printed(PrintTo(f, "    coordIndex [\n"));

  bool firstFace = true;
  for (const SurfaceTriangle* t = tri.head->next; t != tri.tail; t = t->next) {
    if (!isVisible(t)) continue;
    int index[3];
    for (int k = 0; k < 3; ++k) {
      index[k] = t->corner[k] == nullptr ? -1 : number.at(t->corner[k]);
    }
    out.printed(firstFace ? PrintTo(f, "  ") : PrintTo(f, ", "));
    firstFace = false;
    out.printed(PrintTo(f, "    %d, %d, %d, -1\n", index[0], index[1], index[2]));
  }

  out.printed(PrintTo(f, "    ] } }\n\n"));
  return finished(out, name);
}

std::string DumpTriangulation::OutputName(const char* baseName, const char* suffix) {
  std::string name(baseName != nullptr ? baseName : "");
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  std::replace(name.begin(), name.end(), '/', '_');
  name += "-V4";
  name += "-nti";
  if (suffix != nullptr) name += suffix;
  return name;
}

}  // namespace zormesh
