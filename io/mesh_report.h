// The quality report of a mesh, for people (a few lines) and for programs
// (JSON).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "io/mesh_writer.h"
#include "surface/surface_census.h"
#include "surface/triangle_confidence.h"

namespace zormesh::io {

/// The census of `mesh` (see takeSurfaceCensus).
SurfaceCensus meshCensus(const TriangleMesh& mesh);

/// The census as a JSON object:
///   {"vertices", "triangles", "closed", "border_edges", "non_manifold_edges",
///    "non_manifold_vertices", "consistently_oriented", "misoriented_edges",
///    "watertight", "degenerate_triangles", "duplicate_triangles",
///    "invalid_triangles", "signed_volume", "area",
///    "bounding_box": {"min": [x,y,z], "max": [x,y,z]},
///    "components": [{"vertices", "edges", "triangles", "euler", "genus"
///                    (null when undefined), "closed", "orientable",
///                    "border_edges", "non_manifold_edges",
///                    "non_manifold_vertices", "signed_volume", "area"}]}
/// A caller adds its own facts (points read, times) beside these keys.
nlohmann::json meshReportJson(const SurfaceCensus& census);

/// The census as a few lines for a terminal, each ending in '\n', e.g.
///   mesh: 1234 vertices, 2464 triangles, 1 component
///   closed: yes (0 border edges), non-manifold: 0 edges, 0 vertices, consistently oriented: yes
///   component 0: 1234 vertices, 2464 triangles, euler 2, genus 0, closed
///   volume 0.0123, area 0.567, box [x y z] - [x y z]
/// At most `componentLines` components are listed, then a count of the rest.
std::string meshReportText(const SurfaceCensus& census, std::size_t componentLines = 8);

/// The part of the mesh's area, in percent, carried by triangles whose
/// confidence (one value per triangle, as the library's robust mode gives
/// them) is below one half: where the surface bridges a region no sample
/// reached. 0 when `confidence` does not hold one value per triangle or the
/// mesh has no area.
/// @pre every triangle index lies in [0, mesh.vertexCount())
double bridgedAreaPercent(const TriangleMesh& mesh, const std::vector<float>& confidence);

/// Whether a triangle of this confidence is counted as bridged (below one
/// half; NaN is not).
inline bool isBridged(float confidence) { return confidence < kBridgedConfidence; }

}  // namespace zormesh::io
