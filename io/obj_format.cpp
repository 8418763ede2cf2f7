// The Wavefront OBJ reader: `v x y z [w | r g b]` vertices, `vn` normals
// (kept when there is one per vertex) and, for meshes, `f` polygons whose
// corners are `v`, `v/vt`, `v//vn` or `v/vt/vn`, 1-based or negative
// (counted back from the last vertex so far). Every other statement is
// skipped.

#include <limits>
#include <string>
#include <string_view>

#include "io/format_readers.h"
#include "io/text_scanner.h"

namespace zormesh::io {

Geometry readObj(const char* data, std::size_t size, const std::string& name, Want want) {
  Geometry g;
  g.doubles = true;
  std::vector<float> normals;
  std::vector<int32_t> polygon;
  TextScanner lines(data, size, name);
  std::string_view line, keyword, field;
  while (lines.nextLine(line)) {
    std::string_view rest = withoutComment(line);
    if (!nextField(rest, keyword, false)) continue;
    const bool vertex = keyword == "v", normal = keyword == "vn";
    if (vertex || normal) {
      double v[3];
      std::size_t n = 0;
      while (nextField(rest, field, false)) {
        double value;
        if (!parseDouble(field, value)) lines.fail(quoted(field) + " is not a number");
        if (n < 3) v[n] = value;
        ++n;
      }
      // A vertex may carry a weight or a colour after its position.
      if (vertex ? n < 3 : n != 3) {
        lines.fail(std::string("expected 3 numbers after '") + std::string(keyword) + "', found " + std::to_string(n));
      }
      if (vertex) {
        if (g.xyz.size() / 3 >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
          lines.fail("more than 2147483647 vertices");
        }
        g.xyz.insert(g.xyz.end(), v, v + 3);
      } else {
        for (double c : v) normals.push_back(static_cast<float>(c));
      }
    } else if (keyword == "f" && want == Want::Triangles) {
      polygon.clear();
      const int64_t vertices = static_cast<int64_t>(g.xyz.size() / 3);
      while (nextField(rest, field, false)) {
        const std::size_t slash = field.find('/');
        const std::string_view index = field.substr(0, slash);
        int64_t i = 0;
        if (!parseInteger(index, i) || i == 0) lines.fail("bad vertex index " + quoted(field));
        const int64_t zeroBased = i > 0 ? i - 1 : vertices + i;
        if (zeroBased < 0 || zeroBased >= vertices) {
          lines.fail("vertex index " + std::string(index) + " is not one of the " + std::to_string(vertices) +
                     " vertices so far");
        }
        polygon.push_back(static_cast<int32_t>(zeroBased));
      }
      if (polygon.size() < 3) lines.fail("a face of " + std::to_string(polygon.size()) + " corners");
      appendFan(polygon.data(), polygon.size(), g.triangles);
    }
  }
  if (normals.size() == g.xyz.size()) g.normals = std::move(normals);
  return g;
}

}  // namespace zormesh::io
