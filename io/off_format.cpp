// The OFF reader: a keyword line (OFF, or NOFF with normals, COFF with
// colours, CNOFF with both), the numbers of vertices, faces and edges, one
// vertex a line, then one face a line (`n i1 ... in [colour]`). `#` starts
// a comment; blank lines are skipped.

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/text_scanner.h"

namespace zormesh::io {

namespace {

struct Variant {
  const char* keyword;
  bool normals;
};
constexpr Variant kVariants[] = {{"OFF", false}, {"COFF", false}, {"NOFF", true}, {"CNOFF", true}};

}  // namespace

bool looksLikeOff(const char* data, std::size_t size) {
  for (const Variant& v : kVariants) {
    const std::size_t n = std::strlen(v.keyword);
    if (size >= n && std::memcmp(data, v.keyword, n) == 0 && (size == n || isSpace(data[n]) || data[n] == '\n')) {
      return true;
    }
  }
  return false;
}

Geometry readOff(const char* data, std::size_t size, const std::string& name, Want want) {
  Geometry g;
  g.doubles = true;
  TextScanner lines(data, size, name);
  std::string_view line, field;
  // The next line with a field, comments removed.
  auto nextDataLine = [&](std::string_view& rest) {
    while (lines.nextLine(line)) {
      rest = withoutComment(line);
      std::string_view probe = rest;
      if (nextField(probe, field, false)) return true;
    }
    return false;
  };

  std::string_view rest;
  if (!nextDataLine(rest)) throw IoError(name + ": no OFF keyword");
  nextField(rest, field, false);
  bool normals = false, known = false;
  for (const Variant& v : kVariants) {
    if (field == v.keyword) {
      normals = v.normals;
      known = true;
    }
  }
  if (!known) lines.fail("not an OFF keyword: " + quoted(field));

  // The three counts, on the keyword's line or the next.
  int64_t counts[3] = {};
  std::size_t found = 0;
  for (;;) {
    while (found < 3 && nextField(rest, field, false)) {
      if (!parseInteger(field, counts[found]) || counts[found] < 0) {
        lines.fail("expected the numbers of vertices, faces and edges, found " + quoted(field));
      }
      ++found;
    }
    // The number of edges may be left out.
    if (found >= 2) break;
    if (!nextDataLine(rest)) throw IoError(name + ": ends before the numbers of vertices, faces and edges");
  }
  if (counts[0] > std::numeric_limits<int32_t>::max()) lines.fail("too many vertices");
  const int64_t vertexCount = counts[0], faceCount = counts[1];
  const std::size_t perVertex = normals ? 6 : 3;
  // A vertex line needs at least six bytes ("0 0 0\n").
  g.xyz.reserve(3 * static_cast<std::size_t>(std::min<int64_t>(vertexCount, static_cast<int64_t>(size / 6 + 1))));

  for (int64_t i = 0; i < vertexCount; ++i) {
    if (!nextDataLine(rest)) {
      throw IoError(name + ": ends after " + std::to_string(i) + " of " + std::to_string(vertexCount) + " vertices");
    }
    double v[6];
    std::size_t n = 0;
    while (nextField(rest, field, false)) {
      double value;
      if (!parseDouble(field, value)) lines.fail(quoted(field) + " is not a number");
      if (n < perVertex) v[n] = value;
      ++n;
    }
    if (n < perVertex) lines.fail("expected " + std::to_string(perVertex) + " numbers, found " + std::to_string(n));
    g.xyz.insert(g.xyz.end(), v, v + 3);
    if (normals) {
      for (int k = 3; k < 6; ++k) g.normals.push_back(static_cast<float>(v[k]));
    }
  }
  if (want == Want::Points) return g;

  std::vector<int32_t> polygon;
  for (int64_t f = 0; f < faceCount; ++f) {
    if (!nextDataLine(rest)) {
      throw IoError(name + ": ends after " + std::to_string(f) + " of " + std::to_string(faceCount) + " faces");
    }
    int64_t corners = 0;
    nextField(rest, field, false);
    if (!parseInteger(field, corners) || corners < 0) lines.fail("bad corner count " + quoted(field));
    if (corners < 3) lines.fail("a face of " + std::to_string(corners) + " corners");
    polygon.clear();
    for (int64_t k = 0; k < corners; ++k) {
      int64_t index = 0;
      if (!nextField(rest, field, false)) {
        lines.fail("expected " + std::to_string(corners) + " vertex indices, found " + std::to_string(k));
      }
      if (!parseInteger(field, index)) lines.fail("bad vertex index " + quoted(field));
      if (index < 0 || index >= vertexCount) {
        lines.fail("vertex index " + std::to_string(index) + " is not one of the " + std::to_string(vertexCount) +
                   " vertices");
      }
      polygon.push_back(static_cast<int32_t>(index));
    }
    appendFan(polygon.data(), polygon.size(), g.triangles);
  }
  return g;
}

}  // namespace zormesh::io
