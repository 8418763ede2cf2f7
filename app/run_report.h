// The facts of a run beside the mesh census: points read and used, time per
// stage, peak memory; as JSON and as lines for a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/progress_display.h"

namespace zormesh_app {

struct PointInput;

/// {"read", "used", "skipped", "non_finite", "duplicates"} of an input.
nlohmann::json pointCountsJson(const PointInput& input);

/// [{"name", "seconds"}, ...] in order.
nlohmann::json stagesJson(const std::vector<StageTime>& stages);

/// "stages: reading 0.02 s, tetrahedralisation 1.10 s; peak memory 80 MiB"
std::string stagesLine(const std::vector<StageTime>& stages, std::uint64_t peakBytes);

/// Writes `report` (indented, with a final line end) to `path`, or to the
/// standard output for "-". A file is written under a temporary name beside
/// it and renamed into place.
/// @throws CommandError (input/output status) when it cannot be written
void writeJsonReport(const std::string& path, const nlohmann::json& report);

}  // namespace zormesh_app
