// The points of an input file as the library takes them.
#pragma once

#include <string>

#include "io/point_reader.h"

namespace zormesh_app {

class ProgressDisplay;

/// An input file's points as read and the usable ones among them.
struct PointInput {
  zormesh::io::PointSet read;
  zormesh::io::UsablePoints usable;
};

/// Reads `path` ("-" standard input), filters its usable points and says in
/// one line how many were skipped (when any).
///
/// @param format  the reader's format (Auto: by extension, then contents)
/// @throws CommandError (input/output status) for a file the reader refuses
///         (its message as it is) or fewer than 4 usable points; (out of
///         memory status) when the points do not fit in memory
PointInput readPointInput(const std::string& path, ProgressDisplay& display,
                          zormesh::io::PointFormat format = zormesh::io::PointFormat::Auto);

/// Says in one line how many of `read` points (`noun`: "points", "sites")
/// `usable` skipped, when any, and refuses fewer than 4 usable points.
/// @throws CommandError (input/output status) naming `path` for fewer than 4
void checkUsable(const zormesh::io::UsablePoints& usable, std::size_t read, const std::string& path,
                 const std::string& noun, ProgressDisplay& display);

/// The name of `path` in messages: "standard input" for "-".
std::string inputName(const std::string& path);

}  // namespace zormesh_app
