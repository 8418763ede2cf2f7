// zormesh delaunay: the tetrahedralisation of a point set, written as a VTK
// unstructured grid or an index list.

#include <new>
#include <string>

#include "app/commands.h"
#include "app/exit_status.h"
#include "app/library_messages.h"
#include "app/library_runs.h"
#include "app/memory_budget.h"
#include "app/point_input.h"
#include "app/progress_display.h"
#include "app/run_report.h"
#include "io/io_error.h"
#include "io/tetrahedra_writer.h"

namespace zormesh_app {

namespace {

// `end` must be lower-case, since only the characters of `text` are folded, by setting bit 0x20.
// For "out.VTU" against ".vtu" the comparison starts at index 7 - 4 = 3: '.' (0x2E) already has
// the bit, and 'V' (0x56) becomes 'v' (0x76).
bool endsWith(const std::string& text, const std::string& end) {
  // Keeps the unsigned subtraction below from wrapping around.
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if (static_cast<char>(c | 0x20) != end[i]) return false;
  }
  return true;
}

}  // namespace

int runDelaunay(const DelaunayOptions& options) {
  namespace io = zormesh::io;
  // Checked before the input is read, so that a bad name does not cost a whole run.
  if (!endsWith(options.output, ".vtu") && !endsWith(options.output, ".tet")) {
    throw CommandError(kExitUsage, options.output + ": unknown tetrahedra format (the name must end in .vtu or .tet)");
  }
  const std::uint64_t available = memoryAvailable(options.common);
  // Declared before the display, which writes to its stream: destruction runs in reverse, so the
  // stream outlives the display.
  LibraryMessages messages(options.common.log);
  ProgressDisplay display(messages.user(), progressModeFor(messages.user(), options.common.quiet));
  PointInput input = readPointInput(options.input, display);
  const std::size_t used = input.usable.size();
  // The estimate needs the number of usable points, so it can only follow the reading; it still
  // precedes the tetrahedralisation.
  checkMemory("the tetrahedralisation of " + std::to_string(used) + " points", used, kDelaunayBytesPerPoint,
              available);

  RunSettings settings;
  settings.order = options.order == "input" ? ZOR_INSERT_IN_INPUT_ORDER : ZOR_INSERT_SPATIALLY_SORTED;
  const Tetrahedralisation tetrahedralisation = tetrahedralise(input.usable.xyz, settings, display, messages);
  const std::vector<std::int32_t>& tets = tetrahedralisation.tets;
  // tetrahedralise() leaves out the tetrahedra that touch the enclosing cube, so the list can be
  // empty although the library listed some.
  if (tets.empty()) {
    throw CommandError(kExitInputOutput, inputName(options.input) + ": the points span no tetrahedron (all in one plane?)");
  }
  try {
    display.beginStage("writing");
    // One vertex per usable point, with its coordinates as read.
    std::vector<double> xyz;
    xyz.reserve(3 * used);
    // The corners in `tets` number the usable points, so the vertices must follow that order. If
    // input point 1 was skipped, inputIndex starts 0, 2 and vertex 1 takes its coordinates from
    // read.xyz[6] to [8].
    for (const std::int32_t index : input.usable.inputIndex) {
      for (int axis = 0; axis < 3; ++axis) xyz.push_back(input.read.xyz[3 * static_cast<std::size_t>(index) + axis]);
    }
    io::TetrahedraWriteOptions writeOptions;
    writeOptions.binary = !options.ascii;
    io::writeTetrahedra(options.output, xyz, input.read.doubles, tets, writeOptions);
  } catch (const io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while writing the tetrahedra");
  }
  display.finish();
  // Four corner indices make one tetrahedron, so 20 entries are reported as 5.
  display.note("zormesh: " + std::to_string(tets.size() / 4) + " tetrahedra over " + std::to_string(used) +
               " points (" + std::to_string(tetrahedralisation.touchingCube) +
               " more touch the enclosing cube and are left out); wrote " + options.output);
  display.note(stagesLine(display.stages(), peakResidentBytes()));
  return kExitSuccess;
}

}  // namespace zormesh_app
