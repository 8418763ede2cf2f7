// Fuzz target of one point reader: the input is a whole file of the format
// the build names (ZORMESH_FUZZ_POINT_FORMAT: Ply, Xyz, Obj, Off, PointFile,
// or Auto for detection by contents), read from memory.
//
// Checked: the reader either returns points or throws IoError, nothing
// else; a message is one line that starts with the file's name and a colon;
// the points come in triples with normals empty or one triple per point and
// the format named as asked; the filter for the library accounts for every
// point (used, non-finite or repeated), keeps input order and leaves only
// finite, distinct float points.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "fuzz/fuzz_input.h"
#include "io/io_error.h"
#include "io/point_reader.h"

#ifndef ZORMESH_FUZZ_POINT_FORMAT
#define ZORMESH_FUZZ_POINT_FORMAT Auto
#endif

namespace {

using zormesh::io::PointFormat;

constexpr PointFormat kFormat = PointFormat::ZORMESH_FUZZ_POINT_FORMAT;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string name = "scan.in";
  zormesh::io::PointSet points;
  try {
    points = zormesh::io::readPointsFromMemory(reinterpret_cast<const char*>(data), size, name, kFormat);
  } catch (const zormesh::io::IoError& e) {
    const std::string message = e.what();
    ZORMESH_FUZZ_CHECK(message.compare(0, name.size() + 1, name + ":") == 0, "message '%s'", message.c_str());
    ZORMESH_FUZZ_CHECK(message.find('\n') == std::string::npos, "message of several lines '%s'", message.c_str());
    ZORMESH_FUZZ_CHECK(message.size() > name.size() + 2, "empty message");
    return 0;
  }
  const std::size_t n = points.size();
  ZORMESH_FUZZ_CHECK(n > 0, "no point and no error");
  ZORMESH_FUZZ_CHECK(points.xyz.size() == 3 * n, "%zu coordinates", points.xyz.size());
  ZORMESH_FUZZ_CHECK(points.normals.empty() || points.normals.size() == 3 * n, "%zu normal components for %zu points",
                     points.normals.size(), n);
  if (kFormat != PointFormat::Auto) {
    ZORMESH_FUZZ_CHECK(points.format == zormesh::io::pointFormatName(kFormat), "format %s", points.format.c_str());
  }
  ZORMESH_FUZZ_CHECK(points.format == "points" || points.box.empty(), "a box from %s", points.format.c_str());

  const zormesh::io::UsablePoints usable = zormesh::io::usablePoints(points);
  ZORMESH_FUZZ_CHECK(usable.size() + usable.nonFinite + usable.duplicates == n, "%zu + %zu + %zu of %zu points",
                     usable.size(), usable.nonFinite, usable.duplicates, n);
  ZORMESH_FUZZ_CHECK(usable.xyz.size() == 3 * usable.size(), "usable coordinates");
  ZORMESH_FUZZ_CHECK(usable.normals.size() == (points.normals.empty() ? 0 : 3 * usable.size()), "usable normals");
  struct Hash {
    std::size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
  };
  std::unordered_set<std::string, Hash> seen;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const int32_t input = usable.inputIndex[i];
    ZORMESH_FUZZ_CHECK(input >= 0 && static_cast<std::size_t>(input) < n, "input index %d", input);
    ZORMESH_FUZZ_CHECK(i == 0 || usable.inputIndex[i - 1] < input, "input order");
    float key[3];
    for (int k = 0; k < 3; ++k) {
      const float v = usable.xyz[3 * i + k];
      ZORMESH_FUZZ_CHECK(std::isfinite(v), "non-finite usable point");
      ZORMESH_FUZZ_CHECK(v == static_cast<float>(points.xyz[3 * input + k]), "usable point differs from its input");
      key[k] = v + 0.0f;
    }
    ZORMESH_FUZZ_CHECK(seen.emplace(reinterpret_cast<const char*>(key), sizeof key).second, "repeated usable point");
  }
  return 0;
}
