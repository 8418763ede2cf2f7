// Reading "x y z value" lines.

#include "app/value_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/exit_status.h"

namespace zormesh_app {

namespace {

// Reads sites line by line into two parallel arrays: site k has its coordinates at xyz[3k] to
// xyz[3k + 2] and its value at values[k]. Separators are skipped before each number, and a line is
// stored only once it has proved to hold exactly four. The first bad line throws, so no partial
// table is returned.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

}  // namespace

ValueTable readValueTable(const std::string& path) {
  const std::string name = path == "-" ? "standard input" : path;
  std::ifstream file;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) throw CommandError(kExitInputOutput, name + ": cannot open: " + std::strerror(errno));
  }
  std::istream& in = path == "-" ? std::cin : file;
  ValueTable table;
  std::string line;
  long lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::size_t i = 0;
    while (i < line.size() && isSeparator(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;
    double numbers[4];
    int found = 0;
    while (i < line.size()) {
      const char* begin = line.c_str() + i;
      char* end = nullptr;
      const double value = std::strtod(begin, &end);
      // strtod stops at the first character it cannot use, so 1.5abc ends at the a and is refused.
      if (end == begin || (end != line.c_str() + line.size() && !isSeparator(*end))) {
        throw CommandError(kExitInputOutput, name + ":" + std::to_string(lineNumber) + ": not a number: '" +
                                                 std::string(begin, std::strcspn(begin, " \t,\r")) + "'");
      }
      // Numbers past the fourth are counted but not stored: 1 2 3 4 5 reports 5 found without
      // overrunning the array.
      if (found < 4) numbers[found] = value;
      ++found;
      i = static_cast<std::size_t>(end - line.c_str());
      while (i < line.size() && isSeparator(line[i])) ++i;
    }
    if (found != 4) {
      throw CommandError(kExitInputOutput, name + ":" + std::to_string(lineNumber) +
                                               ": expected 4 numbers (x y z value), found " + std::to_string(found));
    }
    table.xyz.insert(table.xyz.end(), numbers, numbers + 3);
    table.values.push_back(numbers[3]);
  }
  // getline also stops on a read error, which would otherwise pass a cut-off table as whole.
  if (in.bad()) throw CommandError(kExitInputOutput, name + ": read error");
  if (table.values.empty()) throw CommandError(kExitInputOutput, name + ": no site (x y z value lines)");
  return table;
}

}  // namespace zormesh_app
