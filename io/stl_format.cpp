// The STL reader, ASCII or binary. STL repeats every corner in each facet;
// corners at exactly the same coordinates are welded into one vertex (in
// order of first appearance), which gives back the indexed mesh.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/text_scanner.h"

namespace zormesh::io {

namespace {

/// The vertices of a mesh by exact position. -0 and +0 are the same
/// position (they compare equal); each key is the bit pattern of the three
/// coordinates with -0 made +0.
class Welder {
 public:
  explicit Welder(Geometry& g) : g_(g) {}

  // Returns the index of the vertex at p, appending its coordinates to the geometry the first time
  // the position is seen. The index is the number of triples already stored, so nothing else may
  // append to xyz while welding. For corners A, B, A it returns 0, 1, 0.
  int32_t vertexAt(const double p[3]) {
    Key key;
    for (int k = 0; k < 3; ++k) {
      const double v = p[k] + 0.0;  // -0 + 0 is +0
      std::memcpy(&key.bits[k], &v, sizeof v);
    }
    // When the key is already present, emplace changes nothing and the candidate index is dropped;
    // it->second is then the index given at the first appearance.
    const auto [it, added] = index_.emplace(key, static_cast<int32_t>(g_.xyz.size() / 3));
    // The coordinates go in as read, so a first corner holding -0 keeps its sign although its key
    // does not.
    if (added) g_.xyz.insert(g_.xyz.end(), p, p + 3);
    return it->second;
  }

 private:
  struct Key {
    uint64_t bits[3];
    bool operator==(const Key& o) const { return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2]; }
  };
  struct Hash {
    // Floats widened to double have at least 29 zero low bits, and multiplying by an odd number
    // keeps them zero. The right shifts bring the high bits down, without which many keys would
    // share the low bits of their hash.
    std::size_t operator()(const Key& k) const {
      uint64_t h = k.bits[0] * 0x9E3779B97F4A7C15ull;
      h ^= (h >> 29) ^ (k.bits[1] * 0xBF58476D1CE4E5B9ull);
      h ^= (h >> 31) ^ (k.bits[2] * 0x94D049BB133111EBull);
      return static_cast<std::size_t>(h ^ (h >> 32));
    }
  };
  Geometry& g_;
  std::unordered_map<Key, int32_t, Hash> index_;
};

bool startsWithSolid(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && (isSpace(data[i]) || data[i] == '\n')) ++i;
  // The loop stops at size at the latest, so size - i cannot wrap.
  return size - i >= 5 && std::memcmp(data + i, "solid", 5) == 0;
}

// Does no bounds check of its own: the caller must have found the size to be exactly 84 + 50 *
// count bytes.
Geometry readBinaryStl(const char* data) {
  uint32_t count;
  std::memcpy(&count, data + 80, 4);
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) count = __builtin_bswap32(count);
  Geometry g;
  Welder welder(g);
  g.triangles.reserve(3 * static_cast<std::size_t>(count));
  for (uint32_t t = 0; t < count; ++t) {
    const char* facet = data + 84 + 50 * static_cast<std::size_t>(t);
    for (int c = 0; c < 3; ++c) {
      double p[3];
      for (int k = 0; k < 3; ++k) {
        uint32_t u;
        // A facet's first 12 bytes, its normal, and its last 2 bytes are not read. Coordinate y of
        // the third corner (c = 2, k = 1) is at 12 + 24 + 4 = 40.
        std::memcpy(&u, facet + 12 + 12 * c + 4 * k, 4);
        if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) u = __builtin_bswap32(u);
        float f;
        std::memcpy(&f, &u, 4);
        p[k] = f;
      }
      g.triangles.push_back(welder.vertexAt(p));
    }
  }
  return g;
}

// Walks the lines as a small state machine: facet sets corners to 0, each vertex adds one, and
// endfacet demands 3 and goes back to -1.
Geometry readAsciiStl(const char* data, std::size_t size, const std::string& name) {
  Geometry g;
  g.doubles = true;
  Welder welder(g);
  TextScanner lines(data, size, name);
  std::string_view line, keyword, field;
  int corners = -1;  // in the open facet; -1 outside a facet
  bool ended = false;
  while (lines.nextLine(line)) {
    std::string_view rest = line;
    if (!nextField(rest, keyword, false)) continue;
    if (ended) lines.fail("text after endsolid");
    if (keyword == "solid") continue;
    if (keyword == "endsolid") {
      if (corners >= 0) lines.fail("endsolid inside a facet");
      ended = true;
    } else if (keyword == "facet") {
      if (corners >= 0) lines.fail("facet inside a facet");
      corners = 0;
    } else if (keyword == "outer" || keyword == "endloop") {
      // Loop lines are only checked to lie inside a facet; the vertex count alone decides whether
      // the facet is complete.
      if (corners < 0) lines.fail(quoted(keyword) + " outside a facet");
    } else if (keyword == "vertex") {
      if (corners < 0) lines.fail("vertex outside a facet");
      double p[3];
      int n = 0;
      while (nextField(rest, field, false)) {
        // Must come before the parse, which would otherwise write past p[2] on a fourth number.
        if (n == 3) lines.fail("a vertex of more than 3 numbers");
        if (!parseDouble(field, p[n])) lines.fail(quoted(field) + " is not a number");
        ++n;
      }
      if (n != 3) lines.fail("a vertex of " + std::to_string(n) + " numbers");
      if (corners == 3) lines.fail("a facet of more than 3 vertices");
      g.triangles.push_back(welder.vertexAt(p));
      ++corners;
    } else if (keyword == "endfacet") {
      if (corners != 3) lines.fail("a facet of " + std::to_string(std::max(corners, 0)) + " vertices");
      corners = -1;
    } else {
      lines.fail("unexpected " + quoted(keyword));
    }
  }
  // A text that stops without endsolid is accepted as long as no facet is open.
  if (corners >= 0) throw IoError(name + ": ends inside a facet");
  return g;
}

}  // namespace

Geometry readStl(const char* data, std::size_t size, const std::string& name) {
  // 80 header bytes and a 4-byte count are the least a binary file holds; a count of 2 then needs
  // 184 bytes in all.
  if (size >= 84) {
    uint32_t count;
    std::memcpy(&count, data + 80, 4);
    if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) count = __builtin_bswap32(count);
    // Binary files may begin with "solid" too: the size decides.
    if (84 + 50 * static_cast<uint64_t>(count) == size) return readBinaryStl(data);
    // With a size that does not fit the count, a leading "solid" sends the file to the ASCII
    // reader; without it the mismatch is reported as a binary file of the wrong length.
    if (!startsWithSolid(data, size)) {
      throw IoError(name + ": binary STL of " + std::to_string(count) + " triangles needs " +
                    std::to_string(84 + 50 * static_cast<uint64_t>(count)) + " bytes, the file has " +
                    std::to_string(size));
    }
  } else if (!startsWithSolid(data, size)) {
    throw IoError(name + ": not an STL file (too short for binary, no 'solid' for ASCII)");
  }
  return readAsciiStl(data, size, name);
}

}  // namespace zormesh::io
