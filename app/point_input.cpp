// Reading and filtering the points of an input.

#include "app/point_input.h"

#include <new>

#include "app/exit_status.h"
#include "app/progress_display.h"
#include "io/io_error.h"

namespace zormesh_app {

// Loads the points of an input and turns failures to read them into CommandError with a matching
// exit status. readPointInput reads, then filters, then passes the counts to checkUsable, which
// prints the skipped points and enforces the minimum.
std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

void checkUsable(const zormesh::io::UsablePoints& usable, std::size_t read, const std::string& path,
                 const std::string& noun, ProgressDisplay& display) {
  const std::size_t skipped = usable.nonFinite + usable.duplicates;
  // Printed before the minimum is tested, so a refused input still shows where its points went.
  if (skipped > 0) {
    display.note("zormesh: skipped " + std::to_string(skipped) + " of " + std::to_string(read) + " " + noun + ": " +
                 std::to_string(usable.nonFinite) + " not finite, " + std::to_string(usable.duplicates) +
                 " duplicate");
  }
  if (usable.size() < 4) {
    throw CommandError(kExitInputOutput, inputName(path) + ": " + std::to_string(usable.size()) + " usable " +
                                             noun + ", at least 4 are needed");
  }
}

PointInput readPointInput(const std::string& path, ProgressDisplay& display, zormesh::io::PointFormat format) {
  PointInput input;
  // Reading and filtering are timed together; the stage stays open until the next beginStage or
  // finish.
  display.beginStage("reading");
  try {
    input.read = zormesh::io::readPoints(path, format);
    input.usable = zormesh::io::usablePoints(input.read);
  } catch (const zormesh::io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while reading " + inputName(path));
  }
  checkUsable(input.usable, input.read.size(), path, "points", display);
  return input;
}

}  // namespace zormesh_app
