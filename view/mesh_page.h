// A page that shows a triangle mesh in any browser: one self-contained HTML
// file, with three.js, the mesh and its quality report inside, that opens
// from disk with no server and no network.
//
// The page draws front faces in blue-grey and back faces in orange, so that
// holes and flipped parts show; edges carried by one triangle (the border)
// or by more than two are drawn in red. When the mesh carries a confidence
// per triangle (io::TriangleMesh::faceConfidence, as reconstruct's robust
// mode gives it and a PLY file's face property `confidence` holds it), the
// front faces of the bridged triangles (confidence below one half: the
// surface spans a region no sample reached) are drawn yellow-green, a
// checkbox turns the tint off and on, and the report lists the bridged part
// of the area (io::bridgedAreaPercent, to one decimal); without one the page
// has neither the tint nor its checkbox, legend or row. It orbits, zooms and
// pans with the mouse, switches between smooth and flat shading, and lists
// the quality report beside the picture.
//
// Once it has drawn the mesh it sets its title to
//   "zormesh page ready: T triangles, B border edges, N non-manifold edges; canvas WxH+X+Y"
// (the edges as the page itself found them, the canvas's place in the
// window), and on any script error to "zormesh page error: MESSAGE", so a
// program driving a browser can tell that it works. Its address may end in
// "#view=X,Y,Z" (the direction the camera looks from, default 1,0.6,1.6),
// "&flat" for flat shading and "&nobridged" to open with the bridged
// triangles untinted.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "io/mesh_writer.h"

namespace zormesh::view {

/// What the page says beside the mesh.
struct MeshPageInfo {
  /// The heading and window title, e.g. the mesh file's name.
  std::string title;
  /// The quality report (io::meshReportJson), listed beside the picture.
  nlohmann::json report;
};

/// The info of a page for `mesh`: `title` and the mesh's quality report.
MeshPageInfo meshPageInfo(const io::TriangleMesh& mesh, const std::string& title);

/// The page showing `mesh`, as one string.
///
/// Only the vertices that triangles use are embedded, as float32 positions
/// relative to the centre of their box (so that a mesh far from the origin
/// keeps its detail), with the triangles as uint32 indices, both base64:
/// 16 bytes of page per vertex and per triangle, about 24 bytes per triangle
/// for a closed surface, beside the 0.9 MB of three.js; a confidence adds a
/// byte (1 where bridged) per triangle and the bridged area's percent,
/// taken over the drawn triangles. It is used when it holds one value per
/// triangle and ignored otherwise. Triangles with a corner outside the
/// vertices are not drawn (the report counts them).
std::string meshPage(const io::TriangleMesh& mesh, const MeshPageInfo& info);

/// Writes meshPage(mesh, info) to `path`, atomically like io::writeMesh.
/// @throws io::IoError when the file cannot be written
void writeMeshPage(const std::string& path, const io::TriangleMesh& mesh, const MeshPageInfo& info);

}  // namespace zormesh::view
