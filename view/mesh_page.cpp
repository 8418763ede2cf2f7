#include "view/mesh_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "io/atomic_output.h"
#include "io/mesh_report.h"
#include "view/base64.h"
#include "view/page_assets.h"

namespace zormesh::view {

namespace {

static_assert(sizeof(float) == 4, "the page reads float32 positions");
// The browser reads the arrays in its own byte order, little-endian on every
// platform that runs one; the arrays are written in this machine's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the page's arrays are little-endian");

/// The drawn part of a mesh: its used vertices, renumbered in order of
/// first use, as float32 positions about `centre`; when the mesh carries a
/// confidence per triangle, a byte per drawn triangle, 1 where it is
/// bridged.
struct PageGeometry {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  bool hasConfidence = false;  ///< one value per triangle: `bridged` is filled
  std::vector<uint8_t> bridged;
  double centre[3] = {0, 0, 0};
  double radius = 0;
  std::size_t skippedTriangles = 0;
};

/// Whether triangle t's corners are all vertices of `mesh`: only those
/// are drawn.
bool drawable(const io::TriangleMesh& mesh, std::size_t t) {
  const int32_t* corner = &mesh.triangles[3 * t];
  for (int c = 0; c < 3; ++c) {
    if (corner[c] < 0 || static_cast<std::size_t>(corner[c]) >= mesh.vertexCount()) return false;
  }
  return true;
}

PageGeometry pageGeometry(const io::TriangleMesh& mesh) {
  PageGeometry g;
  const std::size_t vertexCount = mesh.vertexCount();
  const std::size_t triangleCount = mesh.triangleCount();
  constexpr uint32_t kUnused = UINT32_MAX;
  std::vector<uint32_t> renumbered(vertexCount, kUnused);
  std::vector<uint32_t> used;  // old index of each new vertex
  g.indices.reserve(3 * triangleCount);
  g.hasConfidence = !mesh.faceConfidence.empty() && mesh.faceConfidence.size() == triangleCount;
  if (g.hasConfidence) g.bridged.reserve(triangleCount);
  for (std::size_t t = 0; t < triangleCount; ++t) {
    const int32_t* corner = &mesh.triangles[3 * t];
    if (!drawable(mesh, t)) {
      ++g.skippedTriangles;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      uint32_t& slot = renumbered[static_cast<std::size_t>(corner[c])];
      if (slot == kUnused) {
        slot = static_cast<uint32_t>(used.size());
        used.push_back(static_cast<uint32_t>(corner[c]));
      }
      g.indices.push_back(slot);
    }
    if (g.hasConfidence) g.bridged.push_back(io::isBridged(mesh.faceConfidence[t]) ? 1 : 0);
  }
  double low[3] = {0, 0, 0};
  double high[3] = {0, 0, 0};
  for (std::size_t k = 0; k < used.size(); ++k) {
    for (int c = 0; c < 3; ++c) {
      const double v = mesh.xyz[3 * used[k] + c];
      low[c] = k == 0 ? v : std::min(low[c], v);
      high[c] = k == 0 ? v : std::max(high[c], v);
    }
  }
  for (int c = 0; c < 3; ++c) g.centre[c] = 0.5 * (low[c] + high[c]);
  g.positions.resize(3 * used.size());
  double radius2 = 0;
  for (std::size_t k = 0; k < used.size(); ++k) {
    double d2 = 0;
    for (int c = 0; c < 3; ++c) {
      const double d = mesh.xyz[3 * used[k] + c] - g.centre[c];
      g.positions[3 * k + c] = static_cast<float>(d);
      d2 += d * d;
    }
    radius2 = std::max(radius2, d2);
  }
  g.radius = std::sqrt(radius2);
  return g;
}

/// JSON that may stand inside a <script> element: "</" never appears in
/// it ("<\/" is the same JSON string).
std::string scriptJson(const nlohmann::json& value) {
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) {
    text.replace(at, 2, "<\\/");
  }
  return text;
}

/// Appends script text, with any "</script" (which would end the element)
/// written "<\/script": the same characters inside a JavaScript string or
/// regular expression, where alone it can occur.
void appendScript(std::string& out, std::string_view script) {
  std::size_t from = 0;
  for (std::size_t at = script.find("</"); at != std::string_view::npos; at = script.find("</", at + 2)) {
    std::string_view rest = script.substr(at + 2, 6);
    std::string lower(rest);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "script") {
      out.append(script.substr(from, at + 1 - from));
      out.append("\\");
      from = at + 1;
    }
  }
  out.append(script.substr(from));
}

/// The part of the drawn surface's area that is bridged, in percent, as the
/// program reports it (io::bridgedAreaPercent), over the triangles drawn:
/// those with a corner outside the vertices have no area to count.
double drawnBridgedAreaPercent(const io::TriangleMesh& mesh, const PageGeometry& g) {
  if (g.skippedTriangles == 0) return io::bridgedAreaPercent(mesh, mesh.faceConfidence);
  io::TriangleMesh drawn;
  std::vector<float> confidence;
  drawn.xyz = mesh.xyz;
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    if (!drawable(mesh, t)) continue;
    const int32_t* corner = &mesh.triangles[3 * t];
    drawn.triangles.insert(drawn.triangles.end(), corner, corner + 3);
    confidence.push_back(mesh.faceConfidence[t]);
  }
  return io::bridgedAreaPercent(drawn, confidence);
}

}  // namespace

MeshPageInfo meshPageInfo(const io::TriangleMesh& mesh, const std::string& title) {
  return MeshPageInfo{title, io::meshReportJson(io::meshCensus(mesh))};
}

std::string meshPage(const io::TriangleMesh& mesh, const MeshPageInfo& info) {
  const PageGeometry g = pageGeometry(mesh);
  nlohmann::json meta = {
      {"title", info.title},
      {"vertices", g.positions.size() / 3},
      {"triangles", g.indices.size() / 3},
      {"skipped_triangles", g.skippedTriangles},
      {"centre", {g.centre[0], g.centre[1], g.centre[2]}},
      {"radius", g.radius},
  };
  if (g.hasConfidence) meta["bridged_area_percent"] = drawnBridgedAreaPercent(mesh, g);
  const PageAssets& assets = pageAssets();
  const std::size_t positionBytes = g.positions.size() * sizeof(float);
  const std::size_t indexBytes = g.indices.size() * sizeof(uint32_t);

  std::string page;
  page.reserve(assets.page.size() + assets.three.size() + assets.orbitControls.size() + assets.viewer.size() +
               base64Length(positionBytes) + base64Length(indexBytes) + base64Length(g.bridged.size()) + 4096);
  // The template's slots, in the order they appear in it.
  std::string_view rest = assets.page;
  while (true) {
    const std::size_t open = rest.find('@');
    if (open == std::string_view::npos) break;
    const std::size_t close = rest.find('@', open + 1);
    if (close == std::string_view::npos) break;
    page.append(rest.substr(0, open));
    const std::string_view slot = rest.substr(open + 1, close - open - 1);
    if (slot == "META") {
      page.append(scriptJson(meta));
    } else if (slot == "REPORT") {
      page.append(scriptJson(info.report));
    } else if (slot == "POSITIONS") {
      appendBase64(page, g.positions.data(), positionBytes);
    } else if (slot == "INDICES") {
      appendBase64(page, g.indices.data(), indexBytes);
    } else if (slot == "BRIDGED") {
      appendBase64(page, g.bridged.data(), g.bridged.size());
    } else if (slot == "THREE") {
      appendScript(page, assets.three);
    } else if (slot == "ORBIT_CONTROLS") {
      appendScript(page, assets.orbitControls);
    } else if (slot == "VIEWER") {
      appendScript(page, assets.viewer);
    } else {
      // Not a slot: an @ of the template's own text.
      page.append(rest.substr(open, 1));
      rest = rest.substr(open + 1);
      continue;
    }
    rest = rest.substr(close + 1);
  }
  page.append(rest);
  return page;
}

void writeMeshPage(const std::string& path, const io::TriangleMesh& mesh, const MeshPageInfo& info) {
  const std::string page = meshPage(mesh, info);
  io::AtomicOutput out(path);
  out.write(page);
  out.commit();
}

}  // namespace zormesh::view
