// The implicit function built in spatially sorted order holds what input
// order gives it: the same data vertices with the same indices and normals,
// the same counts of used and skipped points, the same warning lines, even
// with repeated points, points outside the domain and points that are not
// numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "implicit/classified_implicit_function.h"
#include "implicit/implicit_function.h"
#include "implicit/vertex_roles.h"
#include "support/message_capture.h"

namespace {

using zormesh::BuildOptions;
using zormesh::implicitFunc;
using zormesh::InsertionOrder;
using zormesh::TetVertex;
using zormesh::VertexIterator;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kLo[3] = {-1, -1, -1};
const float kHi[3] = {1, 1, 1};

/// 3000 points: uniform in the box, then copies of earlier points (some
/// twice), points beyond the domain box [-1.4, 1.4]^3, and points with a
/// coordinate that is not a number, scattered among them.
std::vector<float> awkwardCloud() {
  std::mt19937 random(41);
  std::uniform_real_distribution<float> inBox(-1.0f, 1.0f);
  std::vector<float> xyz;
  for (int i = 0; i < 3000; ++i) {
    const int n = static_cast<int>(xyz.size() / 3);
    if (i % 97 == 50) {
      xyz.insert(xyz.end(), {1.7f, inBox(random), 0.0f});  // beyond the domain
    } else if (i % 131 == 60) {
      xyz.insert(xyz.end(), {inBox(random), i % 2 == 0 ? kNaN : kInf, 0.0f});
    } else if (i > 100 && i % 7 == 0) {
      const int earlier = static_cast<int>(random() % static_cast<unsigned>(n));  // a repeat
      xyz.insert(xyz.end(), {xyz[3 * earlier], xyz[3 * earlier + 1], xyz[3 * earlier + 2]});
    } else {
      xyz.insert(xyz.end(), {inBox(random), inBox(random), inBox(random)});
    }
  }
  return xyz;
}

BuildOptions sortedOptions() {
  BuildOptions options;
  options.order = InsertionOrder::SpatiallySorted;
  return options;
}

/// Position, index and given normal of every data vertex, sorted.
using VertexRow = std::tuple<float, float, float, int, bool, float, float, float>;
std::vector<VertexRow> dataRows(const implicitFunc& f) {
  std::vector<VertexRow> rows;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (!zormesh::isDataVertex(v)) continue;
    const zormesh::VertexAttributes& a = zormesh::vertexAttributes(v);
    rows.emplace_back(v->x, v->y, v->z, v->index, a.hasNormal, a.hasNormal ? a.normal[0] : 0.0f,
                      a.hasNormal ? a.normal[1] : 0.0f, a.hasNormal ? a.normal[2] : 0.0f);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void expectSameFunction(const implicitFunc& input, const implicitFunc& sorted) {
  ASSERT_NE(input.mesh, nullptr);
  ASSERT_NE(sorted.mesh, nullptr);
  EXPECT_EQ(input.pointCount, sorted.pointCount);
  EXPECT_EQ(input.skippedPoints, sorted.skippedPoints);
  EXPECT_EQ(dataRows(input), dataRows(sorted));
}

TEST(SortedImplicitFunction, IdentifiedPointsKeepTheirIdentifiersAndCounts) {
  // At the origin the mesh reads the caller's coordinates; far from it, in
  // a translated frame, copies of them.
  for (float offset : {0.0f, 5000.0f}) {
    std::vector<float> xyz = awkwardCloud();
    for (std::size_t i = 0; i < xyz.size(); i += 3) xyz[i] += offset;
    const float lo[3] = {kLo[0] + offset, kLo[1], kLo[2]};
    const float hi[3] = {kHi[0] + offset, kHi[1], kHi[2]};
    const int n = static_cast<int>(xyz.size() / 3);
    std::vector<unsigned int> ids(n);
    for (int i = 0; i < n; ++i) ids[i] = static_cast<unsigned int>(7 * i + 1);
    zormesh_test::MessageCapture messages;
    implicitFunc input(xyz.data(), n, lo, hi, ids.data());
    const std::string inputText = messages.text();
    messages.clear();
    implicitFunc sorted(xyz.data(), n, lo, hi, ids.data(), sortedOptions());
    EXPECT_EQ(input.frame.identity, offset == 0.0f);
    expectSameFunction(input, sorted);
    EXPECT_EQ(messages.text(), inputText) << offset;
    EXPECT_GT(input.skippedPoints, 20) << "the cloud has points to skip";
    EXPECT_LT(static_cast<int>(dataRows(input).size()), input.pointCount) << "the cloud has repeats";
  }
}

TEST(SortedImplicitFunction, MaskedPointsKeepTheirOffsetsAndCounts) {
  const std::vector<float> xyz = awkwardCloud();
  const int n = static_cast<int>(xyz.size() / 3);
  std::vector<unsigned char> mask(n);
  for (int i = 0; i < n; ++i) mask[i] = (i % 5 == 3) ? 0 : 1;
  zormesh_test::MessageCapture messages;
  implicitFunc input(kLo, kHi, n, xyz.data(), mask.data());
  const std::string inputText = messages.text();
  messages.clear();
  implicitFunc sorted(kLo, kHi, n, xyz.data(), mask.data(), sortedOptions());
  expectSameFunction(input, sorted);
  EXPECT_EQ(messages.text(), inputText);
}

TEST(SortedImplicitFunction, OrientedPointsKeepTheNormalOfTheLastRepeat) {
  const std::vector<float> xyz = awkwardCloud();
  const int n = static_cast<int>(xyz.size() / 3);
  // A different normal for every point, so that a repeat shows whose
  // normal its vertex kept; some zero, some not finite.
  std::vector<float> normals(3 * n);
  for (int i = 0; i < n; ++i) {
    const float c = static_cast<float>(i);
    normals[3 * i] = i % 53 == 5 ? 0.0f : std::cos(c);
    normals[3 * i + 1] = i % 53 == 5 ? 0.0f : std::sin(c);
    normals[3 * i + 2] = i % 89 == 9 ? kNaN : i % 53 == 5 ? 0.0f : 0.5f;
  }
  zormesh_test::MessageCapture messages;
  zormesh::classifiedImplicitFunc input(xyz.data(), normals.data(), n, kLo, kHi);
  const std::string inputText = messages.text();
  messages.clear();
  zormesh::classifiedImplicitFunc sorted(xyz.data(), normals.data(), n, kLo, kHi, sortedOptions());
  expectSameFunction(input, sorted);
  EXPECT_EQ(input.skippedNormals, sorted.skippedNormals);
  EXPECT_EQ(input.zeroNormals, sorted.zeroNormals);
  EXPECT_GT(input.skippedNormals, 0);
  EXPECT_GT(input.zeroNormals, 0);
  EXPECT_EQ(messages.text(), inputText);
}

}  // namespace
