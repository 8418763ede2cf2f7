// The project's point file: the number of points, the six numbers of a box
// (lower corner, upper corner), then x y z per point, all separated by any
// white space, as the library's own loader reads it. Unlike that loader,
// every departure is an error that names its line: a count that is not a
// count, a box that is cut short or inverted, a point with fewer than three
// numbers, fewer points than announced. More points than announced are
// read, as the library does.

#include <cmath>
#include <string>
#include <string_view>

#include "io/format_readers.h"
#include "io/io_error.h"
#include "io/text_scanner.h"

namespace zormesh::io {

Geometry readPointFile(const char* data, std::size_t size, const std::string& name, std::vector<double>& box) {
  Geometry g;
  g.doubles = true;
  TextScanner lines(data, size, name);
  std::string_view rest, token;
  auto nextToken = [&]() {
    while (!nextField(rest, token, false)) {
      if (!lines.nextLine(rest)) return false;
    }
    return true;
  };

  if (!nextToken()) throw IoError(name + ": no point count");
  int64_t announced = 0;
  if (!parseInteger(token, announced)) lines.fail("the point count " + quoted(token) + " is not an integer");
  if (announced < 0) lines.fail("negative point count " + std::to_string(announced));

  box.assign(6, 0.0);
  for (int k = 0; k < 6; ++k) {
    if (!nextToken()) {
      throw IoError(name + ": ends in the box, after " + std::to_string(k) + " of its 6 numbers");
    }
    if (!parseDouble(token, box[k])) lines.fail("the box number " + quoted(token) + " is not a number");
  }
  for (double b : box) {
    if (!std::isfinite(b)) lines.fail("the box is not finite");
  }
  if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5]) {
    lines.fail("the box's lower corner lies above its upper corner");
  }

  // Three numbers take at least six bytes.
  const std::size_t room = size / 6 + 1;
  g.xyz.reserve(3 * std::min<std::size_t>(room, static_cast<std::size_t>(announced)));
  for (;;) {
    double p[3];
    int k = 0;
    for (; k < 3; ++k) {
      if (!nextToken()) break;
      if (!parseDouble(token, p[k])) lines.fail(quoted(token) + " is not a number");
    }
    if (k == 0) break;
    if (k < 3) {
      lines.fail("the last point has " + std::to_string(k) + " of its 3 numbers");
    }
    g.xyz.insert(g.xyz.end(), p, p + 3);
  }
  const std::size_t read = g.xyz.size() / 3;
  if (read < static_cast<std::size_t>(announced)) {
    throw IoError(name + ": " + std::to_string(announced) + (announced == 1 ? " point" : " points") +
                  " announced, " + std::to_string(read) + " read");
  }
  return g;
}

}  // namespace zormesh::io
