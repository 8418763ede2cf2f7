// The XYZ reader: one point a line, `x y z` or `x y z nx ny nz`, fields
// separated by spaces, tabs or commas; `#` starts a comment; blank lines
// are skipped. The first point's line decides whether normals are given.

#include <algorithm>
#include <string>
#include <string_view>

#include "io/format_readers.h"
#include "io/text_scanner.h"

namespace zormesh::io {

Geometry readXyz(const char* data, std::size_t size, const std::string& name) {
  Geometry g;
  g.doubles = true;
  TextScanner lines(data, size, name);
  // One point a line at most: counting the line ends (a fast scan) bounds
  // the points without growing the array as it fills.
  const std::size_t lineCount = static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1;
  g.xyz.reserve(3 * lineCount);
  std::size_t perLine = 0;  // 3 or 6 once the first point is read
  std::size_t firstLine = 0;
  std::string_view line, field;
  double v[6];
  while (lines.nextLine(line)) {
    std::string_view rest = withoutComment(line);
    std::size_t n = 0;
    while (nextField(rest, field, true)) {
      double value;
      if (!parseDouble(field, value)) lines.fail(quoted(field) + " is not a number");
      if (n < 6) v[n] = value;
      ++n;
    }
    if (n == 0) continue;
    if (perLine == 0) {
      if (n != 3 && n != 6) lines.fail("expected 3 or 6 numbers, found " + std::to_string(n));
      perLine = n;
      firstLine = lines.lineNumber();
    } else if (n != perLine) {
      if (n != 3 && n != 6) lines.fail("expected 3 or 6 numbers, found " + std::to_string(n));
      lines.fail("expected " + std::to_string(perLine) + " numbers as on line " + std::to_string(firstLine) +
                 ", found " + std::to_string(n));
    }
    g.xyz.insert(g.xyz.end(), v, v + 3);
    if (n == 6) {
      for (int k = 3; k < 6; ++k) g.normals.push_back(static_cast<float>(v[k]));
    }
  }
  return g;
}

}  // namespace zormesh::io
