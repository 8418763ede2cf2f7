/*
 * Turns a surface census into a JSON object or a few lines of text, and measures how much of a
 * mesh's area is bridged. The census is taken once from the mesh's flat arrays, and both report
 * functions read only that result, so they never touch the mesh and agree on every number they
 * share. The bridged share is independent of the census: it walks the triangles again with one
 * confidence value for each.
 */
#include "io/mesh_report.h"

#include <cmath>
#include <cstdio>

namespace zormesh::io {

SurfaceCensus meshCensus(const TriangleMesh& mesh) {
  return takeSurfaceCensus(mesh.xyz.data(), mesh.vertexCount(), mesh.triangles.data(), mesh.triangleCount());
}

nlohmann::json meshReportJson(const SurfaceCensus& c) {
  // nlohmann::json keeps object keys sorted, so the printed order is alphabetical and not the
  // order of these assignments.
  nlohmann::json j;
  j["vertices"] = c.vertices;
  j["triangles"] = c.triangles;
  j["closed"] = c.closed();
  j["border_edges"] = c.borderEdges;
  j["non_manifold_edges"] = c.nonManifoldEdges;
  j["non_manifold_vertices"] = c.nonManifoldVertices;
  j["consistently_oriented"] = c.consistentlyOriented();
  j["misoriented_edges"] = c.misorientedEdges;
  j["watertight"] = c.watertight();
  j["degenerate_triangles"] = c.degenerateTriangles;
  j["duplicate_triangles"] = c.duplicateTriangles;
  j["invalid_triangles"] = c.invalidTriangles;
  j["signed_volume"] = c.signedVolume;
  j["area"] = c.area;
  j["bounding_box"] = {{"min", c.boxMin}, {"max", c.boxMax}};
  // Made an array explicitly, so that a mesh without components yields [] and not null.
  nlohmann::json components = nlohmann::json::array();
  for (const CensusComponent& k : c.components) {
    nlohmann::json e;
    e["vertices"] = k.vertices;
    e["edges"] = k.edges;
    e["triangles"] = k.triangles;
    e["euler"] = k.euler;
    // A negative genus marks an undefined one. JSON gets null for it, where the text report prints
    // "undefined".
    e["genus"] = k.genus >= 0 ? nlohmann::json(k.genus) : nlohmann::json(nullptr);
    e["closed"] = k.closed;
    e["orientable"] = k.orientable;
    e["border_edges"] = k.borderEdges;
    e["non_manifold_edges"] = k.nonManifoldEdges;
    e["non_manifold_vertices"] = k.nonManifoldVertices;
    e["signed_volume"] = k.signedVolume;
    e["area"] = k.area;
    components.push_back(std::move(e));
  }
  j["components"] = std::move(components);
  return j;
}

namespace {

std::string format(const char* pattern, double value) {
  // The longest result of %.6g is about 13 characters, such as -1.23457e-308, so 64 bytes leave
  // ample room.
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

std::string count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string meshReportText(const SurfaceCensus& c, std::size_t componentLines) {
  std::string s;
  s += "mesh: " + count(c.vertices, "vertex", "vertices") + ", " + count(c.triangles, "triangle", "triangles") +
       ", " + count(static_cast<int64_t>(c.components.size()), "component", "components") + "\n";
  s += "closed: " + yesNo(c.closed()) + " (" + count(c.borderEdges, "border edge", "border edges") +
       "), non-manifold: " + count(c.nonManifoldEdges, "edge", "edges") + ", " +
       count(c.nonManifoldVertices, "vertex", "vertices") +
       ", consistently oriented: " + yesNo(c.consistentlyOriented()) + "\n";
  // The line appears only when at least one of the three counts is above zero, which keeps the
  // report of a clean mesh short.
  if (c.degenerateTriangles + c.duplicateTriangles + c.invalidTriangles > 0) {
    s += "bad triangles: " + std::to_string(c.degenerateTriangles) + " degenerate, " +
         std::to_string(c.duplicateTriangles) + " duplicate, " + std::to_string(c.invalidTriangles) + " invalid\n";
  }
  for (std::size_t i = 0; i < c.components.size() && i < componentLines; ++i) {
    const CensusComponent& k = c.components[i];
    s += "component " + std::to_string(i) + ": " + count(k.vertices, "vertex", "vertices") + ", " +
         count(k.triangles, "triangle", "triangles") + ", euler " + std::to_string(k.euler) + ", genus " +
         (k.genus >= 0 ? std::to_string(k.genus) : std::string("undefined")) + ", " +
         (k.closed ? "closed" : "open") + (k.orientable ? "" : ", non-orientable") + "\n";
  }
  // With 10 components and componentLines 8, components 0 to 7 are listed and this line reports 2
  // more.
  if (c.components.size() > componentLines) {
    s += "(" + std::to_string(c.components.size() - componentLines) + " more components)\n";
  }
  s += "volume " + format("%.6g", c.signedVolume) + ", area " + format("%.6g", c.area) + ", box [" +
       format("%.6g", c.boxMin[0]) + " " + format("%.6g", c.boxMin[1]) + " " + format("%.6g", c.boxMin[2]) + "] - [" +
       format("%.6g", c.boxMax[0]) + " " + format("%.6g", c.boxMax[1]) + " " + format("%.6g", c.boxMax[2]) + "]\n";
  return s;
}

double bridgedAreaPercent(const TriangleMesh& mesh, const std::vector<float>& confidence) {
  double total = 0, bridged = 0;
  // A mesh that carries no confidence values ends here with 0, before confidence[t] could be read
  // out of range.
  if (confidence.size() != mesh.triangleCount()) return 0;
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    // The two edges from the triangle's first corner. Half the length of their cross product is
    // the area: edges (1,0,0) and (0,1,0) give z = 1 and area 0.5.
    double e[2][3];
    const std::size_t a = static_cast<std::size_t>(mesh.triangles[3 * t]);
    for (int k = 0; k < 2; ++k) {
      const std::size_t b = static_cast<std::size_t>(mesh.triangles[3 * t + 1 + k]);
      for (int c = 0; c < 3; ++c) e[k][c] = mesh.xyz[3 * b + c] - mesh.xyz[3 * a + c];
    }
    const double x = e[0][1] * e[1][2] - e[0][2] * e[1][1], y = e[0][2] * e[1][0] - e[0][0] * e[1][2],
                 z = e[0][0] * e[1][1] - e[0][1] * e[1][0];
    const double area = 0.5 * std::sqrt(x * x + y * y + z * z);
    total += area;
    // A triangle with NaN confidence adds to the total but not to the bridged part.
    if (isBridged(confidence[t])) bridged += area;
  }
  // Areas 3 and 1 with only the smaller bridged give 100 * 1 / 4 = 25. The test also avoids 0 / 0
  // for an empty or fully degenerate mesh.
  return total > 0 ? 100.0 * bridged / total : 0;
}

}  // namespace zormesh::io
