// The sites of an interpolation: a text file of "x y z value" lines.
#pragma once

#include <string>
#include <vector>

namespace zormesh_app {

/// Sites with their values, as read.
struct ValueTable {
  std::vector<double> xyz;     ///< three per site
  std::vector<double> values;  ///< one per site
};

/// Reads `path` ("-" standard input): one site a line, four numbers
/// separated by white space or commas; empty lines and lines whose first
/// non-blank character is '#' are skipped.
///
/// @throws CommandError (input/output status) naming the file and line of
///         the first problem: a file that cannot be opened, a line without
///         four numbers, a file without a site
ValueTable readValueTable(const std::string& path);

}  // namespace zormesh_app
