// Construction of the implicit function: domain and outer boxes, bounding
// shell, samples from arrays and point files, refusals, normals given with
// the points.

#include "implicit/implicit_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "implicit/vertex_roles.h"
#include "support/message_capture.h"
#include "support/tet_mesh_checker.h"

namespace {

using zormesh::implicitFunc;
using zormesh::TetVertex;
using zormesh::VertexIterator;
using zormesh_test::MessageCapture;

constexpr int kShellPoints = 734;

struct KindCounts {
  int corners = 0, data = 0, shell = 0, other = 0;
};

// Needs a function with a mesh, since f.mesh is dereferenced unchecked. Each vertex goes into
// exactly one of the counts, and other collects the kinds that the tests do not expect.
KindCounts countKinds(const implicitFunc& f) {
  KindCounts c;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    const int kind = it.vertex()->kind;
    if (kind == zormesh::kCubeCornerKind) {
      ++c.corners;
    } else if (kind == zormesh::kDataPointKind) {
      ++c.data;
    } else if (kind == zormesh::kShellPointKind) {
      ++c.shell;
    } else {
      ++c.other;
    }
  }
  return c;
}

// Selects by isDataVertex and not by one kind. The order is that of the mesh iterator and need not
// match the input, so tests recognise the samples by position.
std::vector<TetVertex*> dataVertices(const implicitFunc& f) {
  std::vector<TetVertex*> out;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    if (zormesh::isDataVertex(it.vertex())) out.push_back(it.vertex());
  }
  return out;
}

/// The position in `points` of the sample nearest to v (the mesh snaps
/// samples to its grid, so positions match only up to half a grid step).
int nearestSample(const float* points, int count, const TetVertex* v) {
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < count; ++i) {
    const double dx = points[3 * i] - v->x, dy = points[3 * i + 1] - v->y, dz = points[3 * i + 2] - v->z;
    const double d = dx * dx + dy * dy + dz * dz;
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  // The limit applies to the squared distance, so it allows 1e-5 in position. An empty array also
  // gives -1, because best has then not been set.
  return bestDistance < 1e-10 ? best : -1;
}

/// A file in the test's temporary directory, removed at the end.
class TempFile {
 public:
  // Writes the content at once, so the file is ready when the constructor returns. The counter
  // separates several files within one process.
  explicit TempFile(const std::string& content) {
    // The process number keeps test processes that run at the same time apart.
    path_ = ::testing::TempDir() + "zormesh_points_" + std::to_string(getpid()) + "_" +
            std::to_string(counter_++) + ".pts";
    // The temporary stream is closed at the end of this statement, which puts the content on disk
    // before the function under test opens the file. Binary mode keeps the line breaks as written.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // Points into the object's own string, so it must not be used after the TempFile is gone.
  const char* path() const { return path_.c_str(); }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

TEST(ImplicitDomain, BoxesWidenByAFifthOfTheLargestExtentThenScaleByOnePointFour) {
  const float lo[3] = {1.0f, -2.0f, 0.5f};
  const float hi[3] = {2.0f, 0.0f, 3.5f};  // extents 1, 2, 3
  const float points[3] = {1.5f, -1.0f, 2.0f};
  implicitFunc f(points, 1, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  // A fifth of the largest extent, 0.2 * 3 = 0.6, is added on both sides of each axis: 1 + 1.2 =
  // 2.2, 2 + 1.2 = 3.2 and 3 + 1.2 = 4.2.
  const float domain[3] = {2.2f, 3.2f, 4.2f};
  // The domain extents times 1.4, for instance 2.2 * 1.4 = 3.08.
  const float outer[3] = {3.08f, 4.48f, 5.88f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(f.innerMax[k] - f.innerMin[k], domain[k], 1e-5) << k;
    EXPECT_NEAR(f.outerMax[k] - f.outerMin[k], outer[k], 1e-5) << k;
    // Equal sums of the two corners mean equal centres: the boxes grow evenly to both sides and do
    // not drift.
    EXPECT_FLOAT_EQ(f.innerMin[k] + f.innerMax[k], lo[k] + hi[k]) << k;
    EXPECT_FLOAT_EQ(f.outerMin[k] + f.outerMax[k], lo[k] + hi[k]) << k;
    EXPECT_FLOAT_EQ(f.mesh->boxMin[k], f.outerMin[k]);
    EXPECT_FLOAT_EQ(f.mesh->boxMax[k], f.outerMax[k]);
  }
}

TEST(ImplicitDomain, ShellHas734PointsOnTheOuterBoxFacesAndTheMeshStaysDelaunay) {
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  // lo also serves as the point array here. With a count of 0 none of it becomes a sample, as the
  // data count below confirms.
  implicitFunc f(lo, 0, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  const KindCounts c = countKinds(f);
  EXPECT_EQ(c.shell, kShellPoints);
  EXPECT_EQ(c.corners, 8);
  EXPECT_EQ(c.data, 0);
  EXPECT_EQ(c.other, 0);
  EXPECT_EQ(f.pointCount, 0);
  std::vector<TetVertex*> inserted;
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (v->kind != zormesh::kShellPointKind) continue;
    inserted.push_back(v);
    // On a face of the outer box, inside its bounds, up to the snapping of
    // the mesh's grid (half a step, 1 unit).
    const double step = f.mesh->grid.unit;
    int onFace = 0;
    for (int k = 0; k < 3; ++k) {
      const double x = (&v->x)[k];
      EXPECT_GE(x, f.outerMin[k] - step);
      EXPECT_LE(x, f.outerMax[k] + step);
      // Counts the coordinates that lie on the boundary: one on a face, two on an edge, three at a
      // corner of the box. At least one is required.
      onFace += (std::fabs(x - f.outerMin[k]) <= step || std::fabs(x - f.outerMax[k]) <= step) ? 1 : 0;
    }
    EXPECT_GE(onFace, 1);
  }
  // The shell vertices are handed over as the inserted ones, so the checker can compare them with
  // what the mesh holds.
  EXPECT_TRUE(zormesh_test::checkTetMesh(*f.mesh, inserted));
}

TEST(ImplicitArrays, IndexIsTheOffsetOfTheSampleOrItsIdentifier) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const float points[9] = {0.1f, 0.2f, 0.3f, 0.7f, 0.1f, 0.9f, 0.4f, 0.8f, 0.5f};
  const unsigned int ids[3] = {17, 4, 99};
  for (bool withIds : {false, true}) {
    implicitFunc f(points, 3, lo, hi, withIds ? ids : nullptr);
    ASSERT_NE(f.mesh, nullptr);
    EXPECT_EQ(f.pointCount, 3);
    for (TetVertex* v : dataVertices(f)) {
      const int i = nearestSample(points, 3, v);
      ASSERT_GE(i, 0) << "a sample that was not given";
      // Without identifiers the index is the offset of the x coordinate in the float array, so
      // sample 2 has index 6 and not 2. Given identifiers are stored as they are.
      EXPECT_EQ(v->index, withIds ? static_cast<int>(ids[i]) : 3 * i);
      EXPECT_EQ(v->kind, zormesh::kDataPointKind);
    }
  }
}

TEST(ImplicitArrays, RepeatedPointKeepsOneVertexWithTheLaterIndexAndCountsTwice) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const float points[9] = {0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.75f, 0.5f, 0.5f, 0.5f};
  implicitFunc f(points, 3, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  // The count is of accepted points and not of vertices: three were accepted although two vertices
  // exist.
  EXPECT_EQ(f.pointCount, 3);
  const std::vector<TetVertex*> data = dataVertices(f);
  ASSERT_EQ(data.size(), 2u);
  for (TetVertex* v : data) {
    if (v->x == 0.5f) {
      // The third point starts at offset 6 and falls on the vertex of the first, whose index 0 it
      // replaces.
      EXPECT_EQ(v->index, 6);
    }
  }
}

TEST(ImplicitArrays, MaskSelectsPointsAndIndicesCountSkippedOnes) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  const float points[9] = {0.1f, 0.2f, 0.3f, 0.7f, 0.1f, 0.9f, 0.4f, 0.8f, 0.5f};
  const unsigned char none[3] = {0, 0, 0};
  // A mask byte other than zero selects the point, not just 1.
  const unsigned char last[3] = {0, 0, 5};
  {
    implicitFunc f(lo, hi, 3, points, none);
    ASSERT_NE(f.mesh, nullptr);
    EXPECT_EQ(countKinds(f).data, 0);
    EXPECT_EQ(countKinds(f).shell, kShellPoints);
  }
  {
    implicitFunc f(lo, hi, 3, points, last);
    const std::vector<TetVertex*> data = dataVertices(f);
    ASSERT_EQ(data.size(), 1u);
    // The two points left out still count for the offset: 3 * 2 = 6.
    EXPECT_EQ(data[0]->index, 6);
    EXPECT_EQ(nearestSample(points, 3, data[0]), 2);
  }
  {
    // A null mask selects all the points.
    implicitFunc f(lo, hi, 3, points, nullptr);
    EXPECT_EQ(countKinds(f).data, 3);
  }
}

TEST(ImplicitArrays, PointsTheMeshRefusesAreSkippedCountedAndReportedOnce) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  // The domain box is [-1.4, 1.4]^3: 1.5 lies outside it (inside the
  // coordinate bound, 2), 1.3 inside although outside the caller's box.
  const float points[18] = {0.5f, 0.0f, 0.0f, nan, 0.0f, 0.0f, 0.0f, inf, 0.0f, 0.0f, 0.0f, 1.5f,
                            -0.5f, 0.25f, 0.0f, 1.3f, 0.0f, 0.0f};
  MessageCapture messages;
  implicitFunc f(points, 6, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  EXPECT_EQ(f.pointCount, 3);
  EXPECT_EQ(f.skippedPoints, 3);
  const std::vector<TetVertex*> data = dataVertices(f);
  ASSERT_EQ(data.size(), 3u);
  // The accepted points are numbers 0, 4 and 5, with offsets 0, 12 and 15. The refused ones in
  // between leave gaps in the indices, so an index still leads back to the caller's array.
  for (TetVertex* v : data) EXPECT_TRUE(v->index == 0 || v->index == 12 || v->index == 15) << v->index;
  EXPECT_EQ(messages.text(),
            "-implicitFunc- Warning: 3 points skipped: not finite or outside the domain box "
            "(-1.4 -1.4 -1.4) (1.4 1.4 1.4)\n");
}

TEST(ImplicitArrays, UnusableArraysOrBoxesGiveNoMeshAndOneErrorLine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1}, nanBox[3] = {0, nan, 0}, inverted[3] = {1, -1, 1};
  const float points[3] = {0.5f, 0.5f, 0.5f};
  struct Case {
    const char* name;
    const float* points;
    int count;
    const float* lo;
    const float* hi;
    const char* message;
  };
  const Case cases[] = {
      {"null points", nullptr, 1, lo, hi, "-implicitFunc- Error in the point array: no point array\n"},
      {"negative count", points, -1, lo, hi, "-implicitFunc- Error in the point array: a negative point count\n"},
      {"null corner", points, 1, nullptr, hi, "-implicitFunc- Error in the point array: no box corner\n"},
      {"NaN corner", points, 1, nanBox, hi,
       "-implicitFunc- Error in the point array: a box corner is not a finite number\n"},
      {"inverted box", points, 1, lo, inverted,
       "-implicitFunc- Error in the point array: the lower corner of the box lies above the upper corner\n"},
  };
  for (const Case& c : cases) {
    // The constructor with a mask takes its arguments in another order but must refuse the same
    // input with the same message.
    for (bool masked : {false, true}) {
      // Covers the construction and the calls that follow it. One line in total therefore also
      // shows that using a function without a mesh writes nothing.
      MessageCapture messages;
      if (masked) {
        implicitFunc f(c.lo, c.hi, c.count, c.points, nullptr);
        EXPECT_EQ(f.mesh, nullptr) << c.name;
        EXPECT_EQ(f.pointCount, 0) << c.name;
      } else {
        implicitFunc f(c.points, c.count, c.lo, c.hi, nullptr);
        EXPECT_EQ(f.mesh, nullptr) << c.name;
        // A refused function can still be called: pointers come back null, the value is 0 and the
        // status keeps its 7.
        float p[3] = {0.5f, 0.5f, 0.5f};
        EXPECT_EQ(f.addPoint(p), nullptr);
        EXPECT_EQ(f.naturalNeighbours(), nullptr);
        int status = 7;
        EXPECT_EQ(f.evaluateAt(p, &status), 0.0f);
        EXPECT_EQ(status, 7);
        f.compute();
      }
      EXPECT_EQ(messages.text(), c.message) << c.name;
    }
  }
}

TEST(ImplicitPointFile, ReadsHeaderAndOneVertexPerLineWithRunningIndices) {
  // The last line ends with a line break: no point is read twice.
  TempFile file("3\n0 0 0 1 1 1\n0.1 0.2 0.3\n0.9 0.8 0.7\n\t0.5   0.4\n0.6\n");
  // Must exist before the function, because the file is loaded and the messages are written in the
  // constructor.
  MessageCapture messages;
  implicitFunc f(file.path());
  ASSERT_NE(f.mesh, nullptr);
  EXPECT_EQ(f.pointCount, 3);
  const std::vector<TetVertex*> data = dataVertices(f);
  ASSERT_EQ(data.size(), 3u);
  for (TetVertex* v : data) {
    // The x coordinates 0.1, 0.9 and 0.5 tell the points apart. From a file the index is the
    // running number 0, 1, 2, not the offset 3 * i used for arrays. The third point is split over
    // two lines, so line breaks count as plain white space.
    const int expected = v->x < 0.2f ? 0 : v->x > 0.8f ? 1 : 2;
    EXPECT_EQ(v->index, expected);
  }
  EXPECT_EQ(countKinds(f).shell, kShellPoints);
  EXPECT_EQ(messages.text(), std::string("+++implicitFunc::loadFile (") + file.path() +
                                 "...\n---implicitFunc::loadFile) \n\n");
}

TEST(ImplicitPointFile, HeaderWithoutPointsGivesTheShellOnly) {
  TempFile file("0\n-2 -2 -2 2 2 2\n");
  implicitFunc f(file.path());
  ASSERT_NE(f.mesh, nullptr);
  EXPECT_EQ(f.pointCount, 0);
  const KindCounts c = countKinds(f);
  EXPECT_EQ(c.shell, kShellPoints);
  EXPECT_EQ(c.data, 0);
}

TEST(ImplicitPointFile, MissingFileGivesNoMeshSilently) {
  MessageCapture messages;
  implicitFunc f("/nonexistent-directory/zormesh/points.pts");
  EXPECT_EQ(f.mesh, nullptr);
  // Not even the opening line of loadFile is written when the file can't be opened.
  EXPECT_EQ(messages.text(), "");
}

TEST(ImplicitPointFile, UnreadableHeaderGivesNoMeshAndNamesTheFileAndTheFault) {
  struct Case {
    const char* content;
    const char* fault;
  };
  const Case cases[] = {
      {"", "the point count cannot be read"},
      {"points 0 0 0 1 1 1\n", "the point count cannot be read"},
      {"4\n0 0 0 1 1\n", "the box cannot be read"},
      {"4\n0 0 zero 1 1 1\n0.5 0.5 0.5\n", "the box cannot be read"},
      {"4\n0 0 nan 1 1 1\n0.5 0.5 0.5\n", "a box corner is not a finite number"},
      {"4\n0 0 0 1 inf 1\n0.5 0.5 0.5\n", "a box corner is not a finite number"},
      {"4\n0 2 0 1 1 1\n0.5 0.5 0.5\n", "the lower corner of the box lies above the upper corner"},
  };
  for (const Case& c : cases) {
    TempFile file(c.content);
    MessageCapture messages;
    implicitFunc f(file.path());
    EXPECT_EQ(f.mesh, nullptr) << c.content;
    EXPECT_EQ(f.pointCount, 0);
    // The opening and closing lines frame the error even when the header is refused, so a log
    // shows which file was being loaded.
    EXPECT_EQ(messages.text(), std::string("+++implicitFunc::loadFile (") + file.path() + "...\n" +
                                   "-implicitFunc::loadFile- Error in the file " + file.path() + ": " + c.fault +
                                   "\n---implicitFunc::loadFile) \n\n")
        << c.content;
  }
}

TEST(ImplicitPointFile, RefusedPointsAndAnUnreadableLineAreReported) {
  // Four points are read before the x stops the reading, so the last line is not reached. Of those
  // four, the one with nan and the one with 3e30 are refused, which leaves two.
  TempFile file("5\n0 0 0 1 1 1\n0.1 0.2 0.3\nnan 0.5 0.5\n0.9 0.8 0.7\n0.5 3e30 0.5\n0.4 x 0.2\n0.3 0.3 0.3\n");
  MessageCapture messages;
  implicitFunc f(file.path());
  ASSERT_NE(f.mesh, nullptr);
  EXPECT_EQ(f.pointCount, 2);
  const std::string path = file.path();
  EXPECT_EQ(messages.text(), "+++implicitFunc::loadFile (" + path + "...\n" +
                                 "-implicitFunc::loadFile- Warning: reading of the file " + path +
                                 " stopped after 4 points: a point is not three numbers\n" +
                                 "-implicitFunc::loadFile- Warning: 2 points of the file " + path +
                                 " skipped: not finite or beyond the coordinate bound 2\n" +
                                 "---implicitFunc::loadFile) \n\n");
  // A point keeps its number in the file: the skipped ones count.
  for (TetVertex* v : dataVertices(f)) EXPECT_EQ(v->index, v->x < 0.5f ? 0 : 2);
}

TEST(ImplicitNormals, GivenNormalIsStoredUnchangedAndAZeroNormalIsRefused) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  implicitFunc f(lo, 0, lo, hi, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  const float p[3] = {0.25f, 0.5f, 0.75f};
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float tiny[3] = {1e-30f, 0.0f, 0.0f};  // its square is 0 in single precision
  MessageCapture messages;
  EXPECT_EQ(f.addPointWithNormal(p, zero), nullptr);
  EXPECT_EQ(f.addPointWithNormal(p, tiny), nullptr);
  // The tiny normal is printed with six decimals and looks like zero, so both calls give the same
  // line.
  EXPECT_EQ(messages.text(),
            "could not normalize 0.000000 0.000000 0.000000. Skipping 0.250000 0.500000 0.750000\n"
            "could not normalize 0.000000 0.000000 0.000000. Skipping 0.250000 0.500000 0.750000\n");
  EXPECT_EQ(countKinds(f).other, 0);  // nothing inserted

  // Length 2 on purpose: a normal scaled to unit length would be stored as 1 and show up below.
  const float up[3] = {0.0f, 0.0f, 2.0f};
  TetVertex* v = f.addPointWithNormal(p, up);
  ASSERT_NE(v, nullptr);
  const zormesh::VertexAttributes& a = zormesh::vertexAttributes(v);
  EXPECT_TRUE(a.hasNormal);
  EXPECT_EQ(a.normal[0], 0.0f);
  EXPECT_EQ(a.normal[1], 0.0f);
  EXPECT_EQ(a.normal[2], 2.0f);
  // Neither kind, index nor the count is touched.
  EXPECT_EQ(v->kind, 0);
  EXPECT_EQ(v->index, -1);
  EXPECT_EQ(f.pointCount, 0);
  // Adding a point at an occupied position gives back the existing vertex and does not create a
  // second one.
  EXPECT_EQ(f.addPoint(p), v);
}

}  // namespace
