// zormesh info: the quality report of a mesh file.

#include <new>
#include <string>

#include "app/commands.h"
#include "app/exit_status.h"
#include "app/run_report.h"
#include "app/text_output.h"
#include "io/io_error.h"
#include "io/mesh_reader.h"
#include "io/mesh_report.h"

namespace zormesh_app {

int runInfo(const InfoOptions& options) {
  namespace io = zormesh::io;
  zormesh::SurfaceCensus census;
  try {
    const io::TriangleMesh mesh = io::readMesh(options.mesh);
    census = io::meshCensus(mesh);
  } catch (const io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while reading " + options.mesh);
  }
  // The report is what was asked for: the lines go to the standard output,
  // unless the JSON goes there.
  if (options.report != "-") writeTextFile("-", io::meshReportText(census), "the report");
  if (!options.report.empty()) {
    nlohmann::json report = io::meshReportJson(census);
    report["input"] = options.mesh;
    writeJsonReport(options.report, report);
  }
  return kExitSuccess;
}

}  // namespace zormesh_app
