// zormesh view: a self-contained HTML page that shows a mesh file; and the
// page of a reconstruction (reconstruct --html).

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "app/commands.h"
#include "app/exit_status.h"
#include "io/io_error.h"
#include "io/mesh_reader.h"
#include "io/mesh_report.h"
#if defined(ZORMESH_HAVE_PAGE)
#include "view/mesh_page.h"
#endif

namespace zormesh_app {

namespace {

namespace fs = std::filesystem;

/// MESH's stem + ".html" in MESH's directory.
std::string defaultPage(const std::string& mesh) {
  if (mesh == "-") throw CommandError(kExitUsage, "view: reading standard input needs a page name (-o PAGE)");
  const fs::path path(mesh);
  return (path.parent_path() / (path.stem().string() + ".html")).string();
}

}  // namespace

void requirePages(const std::string& page) {
#if !defined(ZORMESH_HAVE_PAGE)
  throw CommandError(kExitUsage, page + ": this zormesh was built without three.js and cannot write pages");
#else
  (void)page;
#endif
}

void writePage(const std::string& page, const zormesh::io::TriangleMesh& mesh,
               const zormesh::SurfaceCensus& census, const std::string& source) {
#if defined(ZORMESH_HAVE_PAGE)
  // The page is headed by the file's name alone: it may be sent on, and
  // the folders it came from are nobody's business there.
  const std::string title = source == "-" ? "standard input" : fs::path(source).filename().string();
  try {
    zormesh::view::writeMeshPage(page, mesh, {title, zormesh::io::meshReportJson(census)});
  } catch (const zormesh::io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while writing the page " + page);
  }
#else
  (void)mesh;
  (void)census;
  (void)source;
  requirePages(page);
#endif
}

int runView(const ViewOptions& options) {
  namespace io = zormesh::io;
  const std::string page = options.output.empty() ? defaultPage(options.mesh) : options.output;
  if (io::meshFormatFromExtension(page) != io::MeshFormat::Unknown) {
    throw CommandError(kExitUsage, page + ": the page would be written over a mesh file (name it .html)");
  }
  requirePages(page);
  io::TriangleMesh mesh;
  zormesh::SurfaceCensus census;
  try {
    mesh = io::readMesh(options.mesh);
    census = io::meshCensus(mesh);
  } catch (const io::IoError& error) {
    throw CommandError(kExitInputOutput, error.what());
  } catch (const std::bad_alloc&) {
    throw CommandError(kExitOutOfMemory, "out of memory while reading " + options.mesh);
  }
  writePage(page, mesh, census, options.mesh);
  if (!options.quiet) {
    std::printf("zormesh: wrote %s (%zu triangles)\n", page.c_str(), mesh.triangleCount());
  }
  return kExitSuccess;
}

}  // namespace zormesh_app
