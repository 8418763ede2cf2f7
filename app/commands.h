// The subcommands of the program: their options, as the command line gives
// them, and the functions that carry them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/mesh_writer.h"
#include "surface/surface_census.h"

namespace zormesh_app {

/// What every subcommand that runs the library takes.
struct CommonOptions {
  bool quiet = false;     ///< nothing but errors on the standard error stream
  std::string log;        ///< the library's messages go here; empty: nowhere
  std::string maxMemory;  ///< overrides the machine's physical memory; empty: the machine's
};

struct ReconstructOptions {
  CommonOptions common;
  std::string input;
  std::vector<std::string> outputs;  ///< empty: INPUT's stem + "-mesh.ply" beside it
  std::string normals = "auto";      ///< auto, estimate or given
  int threads = 0;                   ///< 0 = one per hardware thread
  std::string report;                ///< JSON report file; empty: none
  bool ascii = false;                ///< PLY and STL as text
  bool asSpecified = false;          ///< --as-specified: the plain reconstruction, no robust mode
  std::string denoise;               ///< --denoise [SCALE]: empty none, "auto" or a noise scale
  bool keepSmall = false;            ///< --keep-small
  std::string html;                  ///< page showing the mesh; empty: none
};

struct DelaunayOptions {
  CommonOptions common;
  std::string input;
  std::string output;
  std::string order = "sorted";  ///< input or sorted
  bool ascii = false;            ///< .vtu arrays as text instead of appended binary
};

struct InterpolateOptions {
  CommonOptions common;
  std::string sites;
  std::string queries;
  std::string output;
};

struct ViewOptions {
  std::string mesh;
  std::string output;  ///< the page; empty: MESH's stem + ".html" beside it
  bool quiet = false;
};

struct InfoOptions {
  std::string mesh;
  std::string report;  ///< JSON report file ("-" standard output); empty: none
};

/// Each runs its subcommand and returns the exit status (ExitStatus).
/// Failures throw CommandError, which main prints.
int runReconstruct(const ReconstructOptions& options);
int runDelaunay(const DelaunayOptions& options);
int runInterpolate(const InterpolateOptions& options);
int runInfo(const InfoOptions& options);
int runView(const ViewOptions& options);

/// Refuses, before any work, a page that this build cannot write.
/// @throws CommandError (usage status) when the program was built without
///         the page (no three.js)
void requirePages(const std::string& page);

/// Writes the page showing `mesh` (with its census as the report), headed
/// by the name of the file `source` it came from ("-": standard input), to
/// `page`.
/// @throws CommandError when it cannot be written, or when the program was
///         built without the page (no three.js)
void writePage(const std::string& page, const zormesh::io::TriangleMesh& mesh, const zormesh::SurfaceCensus& census,
               const std::string& source);

/// The memory the run may take: the --max-memory figure when given,
/// otherwise the machine's physical memory.
/// @throws CommandError (usage status) for a size that cannot be parsed
std::uint64_t memoryAvailable(const CommonOptions& options);

}  // namespace zormesh_app
