/*
 * Loads a point set from a path or from memory and, as a separate later step, reduces it to
 * distinct finite float points. A format named by the caller wins, then the path's extension, and
 * the contents decide when both leave it at Auto. The reader for that format fills a Geometry,
 * whose arrays are moved into the PointSet. usablePoints then narrows the coordinates, using
 * PointSetIndex to find repeats; the index looks points up in the growing output array, so each
 * candidate is appended there before it is tested.
 */
#include "io/point_reader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "io/file_bytes.h"
#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/text_scanner.h"

namespace zormesh::io {

namespace {

/// The first line of `data` that holds a field once comments are removed
/// (`comments`) or at all; empty when there is none in the first 64 KiB.
std::string_view firstDataLine(const char* data, std::size_t size, bool comments) {
  const std::size_t limit = std::min<std::size_t>(size, 1 << 16);
  std::size_t pos = 0;
  while (pos < limit) {
    const char* begin = data + pos;
    const char* end = static_cast<const char*>(std::memchr(begin, '\n', limit - pos));
    // A line that runs past the limit is cut there, so its last field may be incomplete.
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - begin) : limit - pos;
    std::string_view line(begin, length);
    if (comments) line = withoutComment(line);
    std::string_view probe = line, field;
    if (nextField(probe, field, false)) return line;
    // The extra 1 steps over the line end; after an unterminated line it takes `pos` past the
    // limit and ends the loop.
    pos += length + 1;
  }
  return std::string_view();
}

bool isObjKeyword(std::string_view word) {
  for (const char* k : {"v", "vn", "vt", "vp", "f", "o", "g", "s", "l", "p", "mtllib", "usemtl"}) {
    if (word == k) return true;
  }
  return false;
}

/// An open-addressing set of point numbers keyed by their float
/// coordinates: no allocation per point, a probe or two per lookup.
class PointSetIndex {
 public:
  explicit PointSetIndex(std::size_t points) {
    // A power of two, so that the mask can replace a remainder, and at least twice the number of
    // points. 100 points give 256 slots. At least half the slots thus stay empty, and every probe
    // in insert comes to an end.
    std::size_t capacity = 16;
    while (capacity < 2 * points) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
  }

  /// Adds point `i` of `xyz` unless a point at the same place is in already;
  /// true when it was added.
  bool insert(const float* xyz, int32_t i) {
    const float* p = xyz + 3 * static_cast<std::size_t>(i);
    std::size_t s = hash(p) & mask_;
    for (;;) {
      const int32_t j = slots_[s];
      if (j == kEmpty) {
        slots_[s] = i;
        return true;
      }
      const float* q = xyz + 3 * static_cast<std::size_t>(j);
      // Equal hashes do not prove equal places, so the coordinates decide. A NaN equals nothing,
      // not even itself, so such points have to be dropped beforehand.
      if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) return false;
      s = (s + 1) & mask_;
    }
  }

 private:
  static constexpr int32_t kEmpty = -1;
  static std::size_t hash(const float* p) {
    uint64_t h = 0;
    for (int k = 0; k < 3; ++k) {
      const float v = p[k] + 0.0f;  // -0 and +0 are the same place
      uint32_t u;
      std::memcpy(&u, &v, 4);
      h = (h ^ u) * 0x9E3779B97F4A7C15ull;
    }
    // Folds high bits into the low ones, which are all that the mask keeps.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  std::vector<int32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

const char* pointFormatName(PointFormat format) {
  switch (format) {
    case PointFormat::Ply:
      return "ply";
    case PointFormat::Xyz:
      return "xyz";
    case PointFormat::Obj:
      return "obj";
    case PointFormat::Off:
      return "off";
    case PointFormat::PointFile:
      return "points";
    case PointFormat::Auto:
      break;
  }
  return "";
}

// Auto means that the extension does not settle the format.
PointFormat pointFormatFromExtension(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (ext == ".ply") return PointFormat::Ply;
  if (ext == ".xyz") return PointFormat::Xyz;
  if (ext == ".obj") return PointFormat::Obj;
  if (ext == ".off") return PointFormat::Off;
  return PointFormat::Auto;
}

// Tests the distinctive signatures first and falls back to Xyz, so it does not return Auto.
PointFormat pointFormatFromContents(const char* data, std::size_t size) {
  if (looksLikePly(data, size)) return PointFormat::Ply;
  if (looksLikeOff(data, size)) return PointFormat::Off;
  std::string_view line = firstDataLine(data, size, true), field;
  if (nextField(line, field, false) && isObjKeyword(field)) return PointFormat::Obj;
  // The point file: its first line is the count alone, or the count and
  // the six numbers of the box.
  line = firstDataLine(data, size, false);
  std::size_t fields = 0;
  bool integerFirst = false;
  while (nextField(line, field, false)) {
    int64_t count;
    if (fields == 0) integerFirst = parseInteger(field, count);
    ++fields;
  }
  // A first line "5" means a point file, while "1 2 3" has three fields and is read as Xyz.
  if (integerFirst && (fields == 1 || fields == 7)) return PointFormat::PointFile;
  return PointFormat::Xyz;
}

PointSet readPoints(const std::string& path, PointFormat format) {
  const FileBytes bytes = FileBytes::load(path);
  if (format == PointFormat::Auto) format = pointFormatFromExtension(path);
  return readPointsFromMemory(bytes.data(), bytes.size(), displayName(path), format);
}

PointSet readPointsFromMemory(const char* data, std::size_t size, const std::string& name, PointFormat format) {
  if (size == 0) throw IoError(name + ": the file is empty");
  if (format == PointFormat::Auto) format = pointFormatFromContents(data, size);
  PointSet points;
  Geometry g;
  switch (format) {
    case PointFormat::Ply:
      g = readPly(data, size, name, Want::Points);
      break;
    case PointFormat::Obj:
      g = readObj(data, size, name, Want::Points);
      break;
    case PointFormat::Off:
      g = readOff(data, size, name, Want::Points);
      break;
    case PointFormat::PointFile:
      g = readPointFile(data, size, name, points.box);
      break;
    case PointFormat::Xyz:
    case PointFormat::Auto:
      // Makes the name stored below "xyz" even if Auto arrived here.
      format = PointFormat::Xyz;
      g = readXyz(data, size, name);
      break;
  }
  if (g.xyz.empty()) throw IoError(name + ": no point in the file");
  points.xyz = std::move(g.xyz);
  points.normals = std::move(g.normals);
  points.doubles = g.doubles;
  points.format = pointFormatName(format);
  return points;
}

// Keeps the first of several equal points, in input order. If input 1 is not finite and input 2
// repeats input 0, four points give inputIndex {0, 3}.
UsablePoints usablePoints(const PointSet& points) {
  UsablePoints out;
  const std::size_t n = points.size();
  const bool normals = points.hasNormals();
  out.xyz.reserve(3 * n);
  out.inputIndex.reserve(n);
  if (normals) out.normals.reserve(3 * n);
  PointSetIndex seen(n);
  for (std::size_t i = 0; i < n; ++i) {
    float p[3];
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      p[k] = static_cast<float>(points.xyz[3 * i + k]);
      // Tested after narrowing, so a double such as 1e300, too large for a float, counts as
      // non-finite.
      finite = finite && std::isfinite(p[k]);
    }
    if (normals) {
      for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(points.normals[3 * i + k]);
    }
    if (!finite) {
      ++out.nonFinite;
      continue;
    }
    // The point's number in the output, not in the input, because the index reads coordinates from
    // out.xyz.
    const int32_t next = static_cast<int32_t>(out.inputIndex.size());
    out.xyz.insert(out.xyz.end(), p, p + 3);
    if (!seen.insert(out.xyz.data(), next)) {
      // Takes back the trial append, so that xyz, normals and inputIndex stay in step.
      out.xyz.resize(out.xyz.size() - 3);
      ++out.duplicates;
      continue;
    }
    out.inputIndex.push_back(static_cast<int32_t>(i));
    if (normals) out.normals.insert(out.normals.end(), &points.normals[3 * i], &points.normals[3 * i] + 3);
  }
  return out;
}

}  // namespace zormesh::io
