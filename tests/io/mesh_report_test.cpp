// The quality report of a mesh: its JSON object and its lines for people,
// over a closed cube and a pinched, holed surface; the bridged part of a
// surface's area.

#include "io/mesh_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zormesh::io::TriangleMesh;

TriangleMesh cube() {
  TriangleMesh m;
  for (int i = 0; i < 8; ++i) m.xyz.insert(m.xyz.end(), {double(i & 1), double((i >> 1) & 1), 2.0 * ((i >> 2) & 1)});
  m.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return m;
}

TEST(MeshReport, JsonOfAClosedBox) {
  const nlohmann::json j = zormesh::io::meshReportJson(zormesh::io::meshCensus(cube()));
  EXPECT_EQ(j["vertices"], 8);
  EXPECT_EQ(j["triangles"], 12);
  EXPECT_EQ(j["closed"], true);
  EXPECT_EQ(j["watertight"], true);
  EXPECT_EQ(j["border_edges"], 0);
  EXPECT_EQ(j["non_manifold_vertices"], 0);
  EXPECT_EQ(j["consistently_oriented"], true);
  EXPECT_DOUBLE_EQ(j["signed_volume"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(j["area"].get<double>(), 10.0);
  EXPECT_EQ(j["bounding_box"]["max"], nlohmann::json::parse("[1.0, 1.0, 2.0]"));
  ASSERT_EQ(j["components"].size(), 1u);
  EXPECT_EQ(j["components"][0]["euler"], 2);
  EXPECT_EQ(j["components"][0]["genus"], 0);
}

TEST(MeshReport, JsonAndTextOfAnOpenPinchedSurface) {
  TriangleMesh m = cube();
  m.triangles.erase(m.triangles.begin(), m.triangles.begin() + 3);  // a hole
  // A lone triangle touching the box at vertex 7: area 2.5, and its signed
  // volume a . (b x c) / 6 = -5/6 takes the total to 2 - 5/6.
  m.xyz.insert(m.xyz.end(), {5, 5, 5, 6, 5, 5});
  m.triangles.insert(m.triangles.end(), {7, 8, 9});
  const zormesh::SurfaceCensus census = zormesh::io::meshCensus(m);
  const nlohmann::json j = zormesh::io::meshReportJson(census);
  EXPECT_EQ(j["closed"], false);
  EXPECT_EQ(j["border_edges"], 6);
  EXPECT_EQ(j["non_manifold_vertices"], 1);
  ASSERT_EQ(j["components"].size(), 2u);
  EXPECT_TRUE(j["components"][0]["genus"].is_null());
  EXPECT_EQ(j["watertight"], false);
  EXPECT_EQ(zormesh::io::meshReportText(census, 1),
            "mesh: 10 vertices, 12 triangles, 2 components\n"
            "closed: no (6 border edges), non-manifold: 0 edges, 1 vertex, consistently oriented: yes\n"
            "component 0: 8 vertices, 11 triangles, euler 1, genus undefined, open\n"
            "(1 more components)\n"
            "volume 1.16667, area 12, box [0 0 0] - [6 5 5]\n");
}

// The 1 x 1 x 2 box, two triangles a face: z = 0 and z = 2 (triangles 0 to
// 3) of area 1 each, y = 0, y = 1, x = 0 and x = 1 (4 to 11) of area 2 each;
// 10 in all.
TEST(MeshReport, BridgedAreaIsTheShareOfTheLowConfidenceTriangles) {
  const TriangleMesh m = cube();
  std::vector<float> confidence(12, 1.0f);
  EXPECT_DOUBLE_EQ(zormesh::io::bridgedAreaPercent(m, confidence), 0.0);
  // The two triangles of the face x = 0 (area 1 each), one just below one
  // half.
  confidence[8] = 0.49f;
  confidence[9] = 0.1f;
  EXPECT_DOUBLE_EQ(zormesh::io::bridgedAreaPercent(m, confidence), 20.0);
  // One half itself is not bridged; the z = 0 face (two of area 1/2) is.
  confidence[8] = 0.5f;
  confidence[0] = confidence[1] = 0.0f;
  EXPECT_DOUBLE_EQ(zormesh::io::bridgedAreaPercent(m, confidence), 20.0);
  // Not one value per triangle: nothing to say.
  confidence.pop_back();
  EXPECT_DOUBLE_EQ(zormesh::io::bridgedAreaPercent(m, confidence), 0.0);
}

}  // namespace
