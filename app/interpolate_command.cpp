// zormesh interpolate: natural-neighbour interpolation of values known at
// sites, at query points, written as CSV.

#include <cstdio>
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
#include "app/text_output.h"
#include "app/value_table.h"
#include "io/atomic_output.h"
#include "io/io_error.h"
#include "io/point_reader.h"

namespace zormesh_app {

int runInterpolate(const InterpolateOptions& options) {
  namespace io = zormesh::io;
  const std::uint64_t available = memoryAvailable(options.common);
  LibraryMessages messages(options.common.log);
  ProgressDisplay display(messages.user(), progressModeFor(messages.user(), options.common.quiet));

  display.beginStage("reading");
  ValueTable table = readValueTable(options.sites);
  // The sites go through the same filter as every point input, so that a
  // non-finite or repeated site is skipped and counted the same way.
  io::PointSet sitePoints;
  sitePoints.xyz = table.xyz;
  sitePoints.doubles = true;
  const io::UsablePoints usable = io::usablePoints(sitePoints);
  checkUsable(usable, sitePoints.size(), options.sites, "sites", display);
  std::vector<float> values;
  values.reserve(usable.size());
  for (const std::int32_t index : usable.inputIndex) values.push_back(static_cast<float>(table.values[index]));

  io::PointSet queries;
  try {
    queries = io::readPoints(options.queries, io::PointFormat::Xyz);
  } catch (const io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while reading " + inputName(options.queries));
  }
  checkMemory("the interpolation over " + std::to_string(usable.size()) + " sites", usable.size(),
              kInterpolateBytesPerPoint, available);
  // The library takes floats; a query beyond the float range becomes an
  // infinity, which the library answers with its "outside" code.
  std::vector<float> queryXyz(queries.xyz.begin(), queries.xyz.end());
  const std::vector<Interpolated> results = interpolate(usable.xyz, values, queryXyz, display, messages);

  display.beginStage("writing");
  std::string text = "x,y,z,value,code\n";
  char number[64];
  for (std::size_t q = 0; q < results.size(); ++q) {
    for (int axis = 0; axis < 3; ++axis) {
      // The shortest text that reads back as the coordinate read, so that
      // 0.9449776 comes back as such and not as 0.94497759999999997.
      io::appendNumber(text, queries.xyz[3 * q + axis], queries.doubles);
      text += ',';
    }
    std::snprintf(number, sizeof number, "%.9g,%d\n", static_cast<double>(results[q].value), results[q].code);
    text += number;
  }
  writeTextFile(options.output, text, "the interpolated values");
  display.finish();
  std::size_t failed = 0;
  for (const Interpolated& r : results) failed += r.code != 0;
  display.note("zormesh: " + std::to_string(results.size()) + " queries over " + std::to_string(usable.size()) +
               " sites, " + std::to_string(failed) + " without a value (code other than 0); wrote " +
               options.output);
  return kExitSuccess;
}

}  // namespace zormesh_app
