// zormesh reconstruct: the surface of a point set, written as meshes, with
// its quality report.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "app/commands.h"
#include "app/exit_status.h"
#include "app/library_messages.h"
#include "app/library_runs.h"
#include "app/memory_budget.h"
#include "app/point_input.h"
#include "app/progress_display.h"
#include "app/run_report.h"
#include "io/io_error.h"
#include "io/mesh_report.h"
#include "io/mesh_writer.h"

namespace zormesh_app {

namespace {

namespace fs = std::filesystem;

/// INPUT's stem + "-mesh.ply" in INPUT's directory.
std::string defaultOutput(const std::string& input) {
  // Standard input has no directory or stem from which a name could be built.
  if (input == "-") {
    throw CommandError(kExitUsage, "reconstruct: reading standard input needs an output name (-o OUTPUT)");
  }
  const fs::path path(input);
  // "scans/cat.xyz" becomes "scans/cat-mesh.ply"; only the last extension is dropped.
  return (path.parent_path() / (path.stem().string() + "-mesh.ply")).string();
}

/// True when `a` and `b` name the same file (existing or not).
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // Two existing files are compared by identity, so a link to the input counts as the input even
  // under another name.
  if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
  // An output often does not exist yet. This resolves the part of the path that exists and
  // normalises the rest, so different spellings of one path compare equal.
  const fs::path ca = fs::weakly_canonical(a, error);
  const fs::path cb = fs::weakly_canonical(b, error);
  return !error && ca == cb;
}

/// The robust mode's lines of the terminal report.
std::string robustLines(const SurfaceFacts& facts, double bridgedPercent) {
  char bridged[64];
  std::snprintf(bridged, sizeof bridged, "zormesh: bridged area: %.1f %% of the surface", bridgedPercent);
  // The two lines go out as one note, which adds the final newline itself.
  return "zormesh: robust surface: " + std::to_string(facts.outliersRemoved) + " outliers removed, " +
         std::to_string(facts.componentsDropped) + " small components dropped; " +
         (facts.manifold ? "the surface is manifold" : "the surface is NOT manifold") + "\n" + bridged;
}

nlohmann::json robustJson(const SurfaceFacts& facts, double bridgedPercent, bool denoised) {
  return {{"outliers_removed", facts.outliersRemoved},
          {"components_dropped", facts.componentsDropped},
          {"bridged_area_percent", bridgedPercent},
          {"manifold", facts.manifold},
          {"denoised", denoised}};
}

}  // namespace

// Runs the command from start to end: checks the output names, reads the points, compares the
// memory estimate with the limit, reconstructs, maps the corners back to the file's points, writes
// the meshes and the page, then reports. Failures leave as CommandError; the only normal return is
// kExitSuccess.
int runReconstruct(const ReconstructOptions& options) {
  namespace io = zormesh::io;
  std::vector<std::string> outputs = options.outputs;
  if (outputs.empty()) outputs.push_back(defaultOutput(options.input));
  // All names are checked before the input is read, so a bad one does not surface after a long run
  // with some outputs already written.
  for (const std::string& output : outputs) {
    if (io::meshFormatFromExtension(output) == io::MeshFormat::Unknown) {
      throw CommandError(kExitUsage, output + ": unknown mesh format (the name must end in .ply, .obj, .off, .stl or .wrl)");
    }
    if (options.input != "-" && sameFile(output, options.input)) {
      throw CommandError(kExitUsage, output + ": the output would overwrite the input");
    }
  }
  if (!options.html.empty()) {
    // Here a known mesh extension is the error, the reverse of the test on the outputs.
    if (io::meshFormatFromExtension(options.html) != io::MeshFormat::Unknown) {
      throw CommandError(kExitUsage, options.html + ": the page would be written over a mesh file (name it .html)");
    }
    if (options.input != "-" && sameFile(options.html, options.input)) {
      throw CommandError(kExitUsage, options.html + ": the page would overwrite the input");
    }
    requirePages(options.html);
  }
  const std::uint64_t available = memoryAvailable(options.common);

  // Must be declared before display, which writes to messages.user(). Destruction runs in reverse,
  // so display erases its line while the stream's owner still exists.
  LibraryMessages messages(options.common.log);
  ProgressDisplay display(messages.user(), progressModeFor(messages.user(), options.common.quiet));
  PointInput input = readPointInput(options.input, display);
  const bool hasNormals = !input.usable.normals.empty();
  // Only "given" insists on normals; with other settings an input without them falls through to
  // estimation.
  if (options.normals == "given" && !hasNormals) {
    throw CommandError(kExitInputOutput, inputName(options.input) + ": the points carry no normals (--normals given)");
  }
  // Smoothed points no longer sit where their normals were measured: with
  // --denoise the normals are estimated unless the user insists on them.
  const bool oriented =
      hasNormals && options.normals != "estimate" && !(options.normals == "auto" && !options.denoise.empty());
  const std::size_t used = input.usable.size();
  // The point count is known only after reading, so this is the earliest place for the estimate,
  // still ahead of the library's run. It counts usable points, not those read.
  checkMemory("the reconstruction of " + std::to_string(used) + " points", used, kReconstructBytesPerPoint,
              available);

  RunSettings settings;
  settings.threads = options.threads;
  settings.robust = !options.asSpecified;
  // An empty option leaves denoise at 0, no smoothing; "auto" becomes a negative value, which the
  // library takes as automatic.
  if (!options.denoise.empty()) settings.denoise = options.denoise == "auto" ? -1.0f : std::stof(options.denoise);
  settings.keepSmall = options.keepSmall;
  if (options.asSpecified && (!options.denoise.empty() || options.keepSmall)) {
    throw CommandError(kExitUsage, "reconstruct: --denoise and --keep-small belong to the robust mode, which "
                                   "--as-specified turns off");
  }
  // With "auto" or "estimate", oriented is already false when smoothing is asked for, so this
  // catches an explicit demand for the given normals.
  if (oriented && !options.denoise.empty()) {
    throw CommandError(kExitUsage, "reconstruct: --denoise estimates the normals of the smoothed points "
                                   "(not with --normals given)");
  }
  const FloatBox box = boundingBox(input.usable.xyz);
  SurfaceFacts facts;
  std::vector<std::int32_t> corners =
      oriented
          ? reconstructOriented(input.usable.xyz, input.usable.normals, box, settings, display, messages, &facts)
          : reconstructUnoriented(input.usable.xyz, box, settings, display, messages, &facts);
  // Stops before any output is opened, so no empty mesh is written.
  if (corners.empty()) {
    throw CommandError(kExitInputOutput, inputName(options.input) + ": the reconstruction found no triangle");
  }
  // Back from positions among the usable points to positions in the file.
  for (std::int32_t& corner : corners) corner = input.usable.inputIndex[static_cast<std::size_t>(corner)];

  io::TriangleMesh mesh;
  zormesh::SurfaceCensus census;
  try {
    // Without smoothing, or when the run returned no complete set of positions, the mesh uses the
    // coordinates as read.
    if (settings.denoise != 0 && facts.points.size() == input.usable.xyz.size()) {
      // Smoothed points: the surface lies over their new positions.
      std::vector<double> moved = input.read.xyz;
      // facts.points is ordered by usable point, moved by file point. If file point 1 was skipped,
      // usable point 1 is file point 2, so floats 3 to 5 go to coordinates 6 to 8. Skipped points
      // keep their coordinates, which keeps the corner indices valid.
      for (std::size_t i = 0; i < input.usable.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(input.usable.inputIndex[i]);
        for (int k = 0; k < 3; ++k) moved[3 * at + k] = facts.points[3 * i + k];
      }
      mesh = io::meshOverPoints(moved, input.read.doubles, corners);
    } else {
      mesh = io::meshOverPoints(input.read.xyz, input.read.doubles, corners);
    }
    // Confidence is matched to triangles by position alone, so it is attached only when the counts
    // agree. It has to be set before the writers get the mesh.
    if (settings.robust && facts.confidence.size() == mesh.triangleCount()) mesh.faceConfidence = facts.confidence;
    display.beginStage("writing");
    io::MeshWriteOptions writeOptions;
    writeOptions.ascii = options.ascii;
    for (const std::string& output : outputs) io::writeMesh(output, mesh, writeOptions);
    // Starting this stage closes "writing", so the census is timed apart from the file output.
    display.beginStage("report");
    census = io::meshCensus(mesh);
    if (!options.html.empty()) {
      display.beginStage("page");
      writePage(options.html, mesh, census, options.input);
    }
  } catch (const io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while writing the mesh");
  }
  // stages() holds only ended stages, so the last one must be closed before the times are
  // reported. It also keeps the notes below from redrawing a progress line.
  display.finish();
  // Read once, so the terminal and the JSON report give the same figure.
  const std::uint64_t peak = peakResidentBytes();
  const double bridged = settings.robust ? io::bridgedAreaPercent(mesh, facts.confidence) : 0;

  if (!options.common.quiet) {
    std::string lines = "zormesh: " + std::to_string(input.read.size()) + " points read, " +
                        std::to_string(used) + " used, " + std::to_string(input.read.size() - used) +
                        " skipped (" + (oriented ? "given normals" : "normals estimated") + "); wrote";
    for (const std::string& output : outputs) lines += " " + output;
    if (!options.html.empty()) lines += " " + options.html;
    display.note(lines);
    std::string text = io::meshReportText(census);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    display.note(text);
    if (settings.robust) display.note(robustLines(facts, bridged));
    display.note(stagesLine(display.stages(), peak));
  }
  // Independent of quiet, which silences only the terminal lines.
  if (!options.report.empty()) {
    // The census supplies the base object; the keys below add the facts of this run.
    nlohmann::json report = io::meshReportJson(census);
    report["input"] = options.input;
    report["input_format"] = input.read.format;
    report["outputs"] = outputs;
    report["normals"] = oriented ? "given" : "estimated";
    report["points"] = pointCountsJson(input);
    report["stages"] = stagesJson(display.stages());
    report["peak_memory_bytes"] = peak;
    report["robust"] = settings.robust;
    // The key is absent after a plain reconstruction, where these facts would only be defaults.
    if (settings.robust) report["robust_surface"] = robustJson(facts, bridged, settings.denoise != 0);
    writeJsonReport(options.report, report);
  }
  return kExitSuccess;
}

}  // namespace zormesh_app
