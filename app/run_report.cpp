// Facts of a run and the report file.

#include "app/run_report.h"

#include <cstdio>

#include "app/exit_status.h"
#include "app/memory_budget.h"
#include "app/point_input.h"
#include "app/text_output.h"

namespace zormesh_app {

// Turns the point counts and stage times of a run into JSON and a terminal line, and hands the
// finished JSON text to writeTextFile, which reports a failed write as a CommandError.
nlohmann::json pointCountsJson(const PointInput& input) {
  // "skipped" is the sum of the two causes, not read minus used: 3 non-finite and 2 duplicates
  // give 5.
  return {{"read", input.read.size()},
          {"used", input.usable.size()},
          {"skipped", input.usable.nonFinite + input.usable.duplicates},
          {"non_finite", input.usable.nonFinite},
          {"duplicates", input.usable.duplicates}};
}

nlohmann::json stagesJson(const std::vector<StageTime>& stages) {
  nlohmann::json list = nlohmann::json::array();
  for (const StageTime& stage : stages) list.push_back({{"name", stage.name}, {"seconds", stage.seconds}});
  return list;
}

std::string stagesLine(const std::vector<StageTime>& stages, std::uint64_t peakBytes) {
  std::string line = "stages:";
  // snprintf cuts a longer number to 31 characters instead of overrunning.
  char number[32];
  for (std::size_t i = 0; i < stages.size(); ++i) {
    std::snprintf(number, sizeof number, "%.2f s", stages[i].seconds);
    line += (i == 0 ? " " : ", ") + stages[i].name + " " + number;
  }
  line += "; peak memory " + describeBytes(peakBytes);
  return line;
}

void writeJsonReport(const std::string& path, const nlohmann::json& report) {
  writeTextFile(path, report.dump(2) + "\n", "the report");
}

}  // namespace zormesh_app
