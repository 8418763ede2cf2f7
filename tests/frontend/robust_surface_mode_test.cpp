// The robust surface mode of both exported reconstruction classes, as a host
// meets it: noisy, stray, partial and uneven samples must all come out as a
// closed, edge- and vertex-manifold, outward-oriented surface; clean
// samples must come out as they do without the mode.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/message_capture.h"
#include "support/noisy_samples.h"
#include "support/surface_checker.h"
#include "support/surface_samples.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

#ifndef ZORMESH_GOLDEN_DIR
#error "ZORMESH_GOLDEN_DIR must name tests/frontend/golden"
#endif

namespace {

using zormesh_test::analyseSurface;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

using Triangles = std::vector<std::array<int, 3>>;
using Positions = std::vector<std::array<double, 3>>;

const std::string kBunnyPath = std::string(ZORMESH_GOLDEN_DIR) + "/../../../examples/bunny/bunny.pts";

/// A cloud as the array interface takes it.
struct Cloud {
  std::vector<float> xyz;
  float boxMin[3] = {0, 0, 0};
  float boxMax[3] = {0, 0, 0};
  int count() const { return static_cast<int>(xyz.size() / 3); }
  void fitBox() {
    for (int k = 0; k < 3; ++k) {
      boxMin[k] = HUGE_VALF;
      boxMax[k] = -HUGE_VALF;
      for (int i = 0; i < count(); ++i) {
        boxMin[k] = std::fmin(boxMin[k], xyz[3 * i + k]);
        boxMax[k] = std::fmax(boxMax[k], xyz[3 * i + k]);
      }
    }
  }
  double diagonal() const {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += double(boxMax[k] - boxMin[k]) * (boxMax[k] - boxMin[k]);
    return std::sqrt(d2);
  }
};

/// Every `stride`-th point of the bundled bunny.
Cloud bunny(int stride) {
  Cloud c;
  std::ifstream in(kBunnyPath);
  long announced = 0;
  float box[6];
  in >> announced >> box[0] >> box[1] >> box[2] >> box[3] >> box[4] >> box[5];
  float p[3];
  for (int i = 0; in >> p[0] >> p[1] >> p[2]; ++i) {
    if (i % stride == 0) c.xyz.insert(c.xyz.end(), p, p + 3);
  }
  EXPECT_GT(c.count(), 1000) << kBunnyPath;
  c.fitBox();
  return c;
}

Cloud fromSamples(const SurfaceSamples& s) {
  Cloud c;
  c.xyz = s.xyz;
  c.fitBox();
  return c;
}

/// Gaussian noise of `fraction` of the diagonal on every coordinate.
Cloud noisy(Cloud c, double fraction, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, fraction * c.diagonal());
  for (float& v : c.xyz) v = static_cast<float>(v + gauss(random));
  c.fitBox();
  return c;
}

/// `fraction` of the count as extra points uniform in the box.
Cloud withOutliers(Cloud c, double fraction, uint32_t seed, int* added = nullptr) {
  std::mt19937 random(seed);
  const int n = static_cast<int>(fraction * c.count());
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      std::uniform_real_distribution<float> u(c.boxMin[k], c.boxMax[k]);
      c.xyz.push_back(u(random));
    }
  }
  if (added != nullptr) *added = n;
  return c;
}

/// The points seen from the direction +z: a point is kept when no other
/// point lies in front of it (larger z) within a small disc around its line
/// of sight, found on a grid of the x, y plane (each cell keeps the points
/// within a spacing of its frontmost one).
Cloud singleView(const Cloud& c) {
  const int cells = 120;
  const double sx = (c.boxMax[0] - c.boxMin[0]) / cells, sy = (c.boxMax[1] - c.boxMin[1]) / cells;
  std::vector<float> front(cells * cells, -HUGE_VALF);
  auto cellOf = [&](int i) {
    const int a = std::min(cells - 1, static_cast<int>((c.xyz[3 * i] - c.boxMin[0]) / sx));
    const int b = std::min(cells - 1, static_cast<int>((c.xyz[3 * i + 1] - c.boxMin[1]) / sy));
    return a * cells + b;
  };
  for (int i = 0; i < c.count(); ++i) front[cellOf(i)] = std::fmax(front[cellOf(i)], c.xyz[3 * i + 2]);
  Cloud out;
  const float depth = static_cast<float>(2 * std::fmax(sx, sy));
  for (int i = 0; i < c.count(); ++i) {
    if (c.xyz[3 * i + 2] >= front[cellOf(i)] - depth) out.xyz.insert(out.xyz.end(), &c.xyz[3 * i], &c.xyz[3 * i] + 3);
  }
  out.fitBox();
  return out;
}

/// All points with x below the middle, one in ten of the others.
Cloud uneven(const Cloud& c) {
  Cloud out;
  const float middle = 0.5f * (c.boxMin[0] + c.boxMax[0]);
  for (int i = 0; i < c.count(); ++i) {
    if (c.xyz[3 * i] < middle || i % 10 == 0) out.xyz.insert(out.xyz.end(), &c.xyz[3 * i], &c.xyz[3 * i] + 3);
  }
  out.fitBox();
  return out;
}

/// What a robust run hands out.
struct RobustResult {
  bool initOk = false;
  bool runOk = false;
  std::vector<int> indices;  ///< GetResult, 3 * point numbers
  std::vector<float> confidence;
  bool manifold = false;
  int outliers = 0;
  int dropped = 0;
  std::string messages;
};

struct RobustOptions {
  bool robust = true;
  float denoise = 0;
  bool keepSmall = false;
};

RobustResult reconstruct(Cloud c, const RobustOptions& options) {
  RobustResult r;
  zormesh_test::StderrCapture capture;
  IFCmdlAnalyzerNoVisu analyzer;
  analyzer.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
  analyzer.SetRobustSurface(options.robust);
  analyzer.SetDenoise(options.denoise);
  analyzer.SetKeepSmallComponents(options.keepSmall);
  r.initOk = analyzer.Init(c.xyz.data(), c.count(), c.boxMin, c.boxMax);
  r.runOk = r.initOk && analyzer.Run();
  int count = 0;
  int* indices = nullptr;
  analyzer.GetResult(count, indices);
  if (count > 0) r.indices.assign(indices, indices + count);
  std::free(indices);
  float* confidence = nullptr;
  analyzer.GetTriangleConfidence(count, confidence);
  if (count > 0) r.confidence.assign(confidence, confidence + count);
  std::free(confidence);
  r.manifold = analyzer.GetSurfaceIsManifold();
  r.outliers = analyzer.GetOutliersRemoved();
  r.dropped = analyzer.GetComponentsDropped();
  r.messages = capture.text();
  return r;
}

SurfaceReport censusOf(const std::vector<int>& indices, const Cloud& c) {
  Triangles triangles;
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    triangles.push_back({indices[t] / 3, indices[t + 1] / 3, indices[t + 2] / 3});
  }
  Positions positions(c.count());
  for (int i = 0; i < c.count(); ++i) positions[i] = {c.xyz[3 * i], c.xyz[3 * i + 1], c.xyz[3 * i + 2]};
  return analyseSurface(triangles, positions);
}

/// Closed, every edge in two triangles, one fan per vertex, consistently
/// oriented, every component enclosing positive volume; genus of the
/// components summed (-1 when not checked).
::testing::AssertionResult isSolidBoundary(const SurfaceReport& report, int expectedComponents, int expectedGenus) {
  auto failure = [&]() { return ::testing::AssertionFailure() << report.describe(); };
  if (!report.closed() || !report.consistentlyOriented() || report.nonManifoldVertices != 0 ||
      report.degenerateTriangles != 0 || report.duplicateTriangles != 0 || report.invalidTriangles != 0) {
    return failure();
  }
  int genus = 0;
  for (const auto& c : report.components) {
    if (!(c.signedVolume > 0) || c.genus < 0) return failure() << "a component is inside out or not a surface";
    genus += c.genus;
  }
  if (expectedComponents >= 0 && static_cast<int>(report.components.size()) != expectedComponents) {
    return failure() << "expected " << expectedComponents << " components";
  }
  if (expectedGenus >= 0 && genus != expectedGenus) return failure() << "expected genus " << expectedGenus;
  return ::testing::AssertionSuccess();
}

struct DataSet {
  const char* name;
  Cloud (*make)();
  float denoise;        ///< SetDenoise
  int components;       ///< expected, -1: not checked
  int genus;            ///< expected sum, -1: not checked
};

Cloud sphereClean() {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0, 0, 0}, 11);
  return fromSamples(s);
}
Cloud torusClean() {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, 4000, 1.0f, 0.4f, 12);
  return fromSamples(s);
}
Cloud sphereNoisy() { return fromSamples(zormesh_test::noisySphere(4000, 1.0f, 0.01 * 2 * std::sqrt(3.0), 13)); }
Cloud torusNoisy() { return fromSamples(zormesh_test::noisyTorus(5000, 1.0f, 0.4f, 0.005 * 2.9, 14)); }
Cloud bunnyClean() { return bunny(8); }
Cloud bunnyNoise025() { return noisy(bunny(8), 0.0025, 21); }
Cloud bunnyNoise05() { return noisy(bunny(8), 0.005, 22); }
Cloud bunnyNoise1() { return noisy(bunny(8), 0.01, 23); }
Cloud bunnyOutliers() { return withOutliers(bunny(8), 0.01, 24); }
Cloud bunnySingleView() { return noisy(singleView(bunny(4)), 0.0025, 25); }
Cloud bunnyUneven() { return uneven(bunny(2)); }

const DataSet kDataSets[] = {
    {"clean_sphere", sphereClean, 0, 1, 0},
    {"clean_torus", torusClean, 0, 1, 1},
    {"clean_bunny", bunnyClean, 0, 1, -1},
    {"noisy_sphere", sphereNoisy, -1, 1, 0},
    {"noisy_torus", torusNoisy, -1, 1, 1},
    {"bunny_noise_025", bunnyNoise025, -1, -1, -1},
    {"bunny_noise_05", bunnyNoise05, -1, -1, -1},
    {"bunny_noise_1", bunnyNoise1, -1, -1, -1},
    {"bunny_outliers", bunnyOutliers, 0, -1, -1},
    {"bunny_single_view", bunnySingleView, 0, -1, -1},
    {"bunny_uneven", bunnyUneven, 0, -1, -1},
    {"bunny_noise_05_without_denoising", bunnyNoise05, 0, -1, -1},
};

class RobustDataSet : public ::testing::TestWithParam<DataSet> {};

TEST_P(RobustDataSet, ComesOutAsTheBoundaryOfASolid) {
  const DataSet& set = GetParam();
  const Cloud cloud = set.make();
  const RobustResult r = reconstruct(cloud, {true, set.denoise, false});
  ASSERT_TRUE(r.runOk) << r.messages;
  ASSERT_FALSE(r.indices.empty());
  const SurfaceReport report = censusOf(r.indices, cloud);
  EXPECT_TRUE(isSolidBoundary(report, set.components, set.genus));
  EXPECT_TRUE(r.manifold);
  EXPECT_EQ(r.messages.find("could not be made manifold"), std::string::npos) << r.messages;
  EXPECT_EQ(r.confidence.size(), r.indices.size() / 3);
  for (float c : r.confidence) ASSERT_TRUE(c >= 0 && c <= 1) << c;
}

INSTANTIATE_TEST_SUITE_P(Sets, RobustDataSet, ::testing::ValuesIn(kDataSets),
                         [](const ::testing::TestParamInfo<DataSet>& info) { return std::string(info.param.name); });

TEST(RobustSurfaceMode, LeavesAnAlreadyManifoldSurfaceExactlyAsThePlainRun) {
  for (Cloud (*make)() : {sphereClean, torusClean}) {
    const Cloud cloud = make();
    const RobustResult plain = reconstruct(cloud, {false, 0, false});
    ASSERT_TRUE(plain.manifold) << "the plain surface of this set should already be manifold";
    const RobustResult robust = reconstruct(cloud, {true, 0, false});
    EXPECT_EQ(robust.indices, plain.indices);
    EXPECT_EQ(robust.outliers, 0);
    EXPECT_EQ(robust.dropped, 0);
  }
}

TEST(RobustSurfaceMode, RepairsWhatThePlainRunLeavesNonManifold) {
  // Noise of half a percent without smoothing: the plain run's surface
  // follows the noisy points and is not a manifold one.
  const Cloud cloud = bunnyNoise05();
  const RobustResult plain = reconstruct(cloud, {false, 0, false});
  const SurfaceReport plainReport = censusOf(plain.indices, cloud);
  EXPECT_FALSE(plain.manifold) << plainReport.describe();
  EXPECT_EQ(plain.manifold, static_cast<bool>(isSolidBoundary(plainReport, -1, -1)));
  const RobustResult robust = reconstruct(cloud, {true, 0, false});
  EXPECT_TRUE(isSolidBoundary(censusOf(robust.indices, cloud), -1, -1));
  EXPECT_TRUE(robust.manifold);
}

TEST(RobustSurfaceMode, LeavesOutTheStrayPointsAndNothingElse) {
  int added = 0;
  const Cloud clean = bunny(8);
  const Cloud cloud = withOutliers(clean, 0.01, 31, &added);
  const RobustResult r = reconstruct(cloud, {true, 0, false});
  ASSERT_TRUE(r.runOk);
  ASSERT_GT(added, 20);
  // By brute force: the added points farther than a few sample spacings
  // from every bunny point must go; one next to the surface may stay.
  const int surfacePoints = clean.count();
  int far = 0;
  for (int i = surfacePoints; i < cloud.count(); ++i) {
    double nearest = HUGE_VAL;
    for (int j = 0; j < surfacePoints; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(double(cloud.xyz[3 * i + k]) - clean.xyz[3 * j + k], 2);
      nearest = std::fmin(nearest, std::sqrt(d2));
    }
    far += nearest > 1.0 ? 1 : 0;  // about five spacings of this subsample
  }
  ASSERT_GT(far, 10);
  EXPECT_GE(r.outliers, far);
  EXPECT_LE(r.outliers, added);
  // No far point is a corner of the surface.
  for (int v : r.indices) {
    if (v / 3 < surfacePoints) continue;
    double nearest = HUGE_VAL;
    for (int j = 0; j < surfacePoints; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(double(cloud.xyz[v + k]) - clean.xyz[3 * j + k], 2);
      nearest = std::fmin(nearest, std::sqrt(d2));
    }
    ASSERT_LE(nearest, 1.0) << "a stray point far from the bunny is a corner";
  }
  // Clean samples lose nothing; uneven density is no reason to leave points
  // out, except for a few sparse samples right at the step to the dense
  // half, whose nearest neighbours are all dense.
  EXPECT_EQ(reconstruct(clean, {true, 0, false}).outliers, 0);
  const Cloud unevenCloud = bunnyUneven();
  EXPECT_LE(reconstruct(unevenCloud, {true, 0, false}).outliers, unevenCloud.count() / 1000);
}

TEST(RobustSurfaceMode, DropsASmallPieceUnlessAskedToKeepIt) {
  // A sphere and, well apart, a tiny dense sphere of a few hundredths of its
  // volume's cube root: a crumb beside the object.
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, 3000, 1.0f, {0, 0, 0}, 41);
  zormesh_test::sampleSphere(s, 300, 0.1f, {2.0f, 0, 0}, 42, 1);
  const Cloud cloud = fromSamples(s);
  const RobustResult dropped = reconstruct(cloud, {true, 0, false});
  EXPECT_EQ(dropped.dropped, 1);
  EXPECT_TRUE(isSolidBoundary(censusOf(dropped.indices, cloud), 1, 0));
  for (int v : dropped.indices) ASSERT_LT(v / 3, 3000) << "a corner on the small sphere";
  const RobustResult kept = reconstruct(cloud, {true, 0, true});
  EXPECT_EQ(kept.dropped, 0);
  EXPECT_TRUE(isSolidBoundary(censusOf(kept.indices, cloud), 2, 0));
}

TEST(RobustSurfaceMode, MarksTheTrianglesThatBridgeAnUnsampledCap) {
  // A sphere without samples above z = 0.6: the surface closes the hole
  // with large triangles.
  SurfaceSamples all;
  zormesh_test::sampleSphere(all, 4000, 1.0f, {0, 0, 0}, 51);
  Cloud cloud;
  for (int i = 0; i < all.count(); ++i) {
    if (all.xyz[3 * i + 2] < 0.6f) cloud.xyz.insert(cloud.xyz.end(), &all.xyz[3 * i], &all.xyz[3 * i] + 3);
  }
  cloud.fitBox();
  const RobustResult r = reconstruct(cloud, {true, 0, false});
  ASSERT_TRUE(r.manifold);
  ASSERT_EQ(r.confidence.size(), r.indices.size() / 3);
  int lowInCap = 0, lowBelow = 0, below = 0;
  for (std::size_t t = 0; t < r.confidence.size(); ++t) {
    double z = 0;
    for (int c = 0; c < 3; ++c) z += cloud.xyz[r.indices[3 * t + c] + 2] / 3.0;
    const bool low = r.confidence[t] < 0.5f;
    if (z > 0.59) lowInCap += low ? 1 : 0;
    if (z < 0.4) {
      ++below;
      lowBelow += low ? 1 : 0;
    }
  }
  EXPECT_GT(lowInCap, 0) << "no bridging triangle found over the hole";
  EXPECT_LE(lowBelow, below / 100) << "low confidence where the samples are dense";
}

TEST(RobustSurfaceMode, ReportsItsStagesAndStopsInThem) {
  struct Log {
    std::vector<std::string> stages;
    std::string stopAt;
  };
  auto callback = [](const char* stage, double, void* user) {
    Log& log = *static_cast<Log*>(user);
    if (log.stages.empty() || log.stages.back() != stage) log.stages.push_back(stage);
    return log.stopAt != stage;
  };
  Cloud cloud = sphereNoisy();
  for (const char* stop : {"", "outliers", "denoise", "robust"}) {
    Log log;
    log.stopAt = stop;
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetRobustSurface(true);
    analyzer.SetDenoise(-1);
    analyzer.SetProgress(callback, &log);
    const bool ok = analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax) && analyzer.Run();
    if (*stop == 0) {
      EXPECT_TRUE(ok);
      const std::vector<std::string> expected = {"outliers", "denoise", "tetrahedralisation", "normals",
                                                 "orientation", "evaluation", "extraction", "repair",
                                                 "extraction", "robust"};
      EXPECT_EQ(log.stages, expected);
    } else {
      EXPECT_FALSE(ok) << stop;
      EXPECT_TRUE(analyzer.WasCancelled()) << stop;
      EXPECT_EQ(log.stages.back(), stop);
      EXPECT_FALSE(analyzer.GetSurfaceIsManifold());
    }
  }
}

TEST(RobustSurfaceMode, SaysSoWhenNoManifoldCanBeMade) {
  // Points on one plane span no tetrahedron of samples.
  Cloud cloud;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) cloud.xyz.insert(cloud.xyz.end(), {float(i), float(j) * 0.7f, 0.0f});
  }
  cloud.boxMin[0] = cloud.boxMin[1] = cloud.boxMin[2] = -1;
  cloud.boxMax[0] = cloud.boxMax[1] = cloud.boxMax[2] = 6;
  const RobustResult r = reconstruct(cloud, {true, 0, false});
  EXPECT_FALSE(r.manifold);
  EXPECT_NE(r.messages.find("==> the surface could not be made manifold"), std::string::npos) << r.messages;
}

constexpr double kPi = 3.14159265358979323846;

/// The points of a sphere of radius 1 about the origin (4000 uniform
/// samples) with z above `above` and below `below`.
Cloud sphereBand(float above, float below, uint32_t seed) {
  SurfaceSamples all;
  zormesh_test::sampleSphere(all, 4000, 1.0f, {0, 0, 0}, seed);
  Cloud c;
  for (int i = 0; i < all.count(); ++i) {
    const float z = all.xyz[3 * i + 2];
    if (z > above && z < below) c.xyz.insert(c.xyz.end(), &all.xyz[3 * i], &all.xyz[3 * i] + 3);
  }
  c.fitBox();
  return c;
}

Cloud hemisphereCap() { return sphereBand(0.0f, 2.0f, 52); }
Cloud sphereWithLargeHole() { return sphereBand(-2.0f, 0.3f, 53); }

/// 3000 points uniform on the side of the cylinder of radius 1 about the z
/// axis, z in [-1, 1]: open at both ends.
Cloud openCylinder() {
  std::mt19937 random(54);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Cloud c;
  for (int i = 0; i < 3000; ++i) {
    const double a = 2 * kPi * u(random);
    c.xyz.insert(c.xyz.end(), {float(std::cos(a)), float(std::sin(a)), float(2 * u(random) - 1)});
  }
  c.fitBox();
  return c;
}

/// 3000 points uniform on five faces of the cube [-1, 1]^3, the face z = 1
/// left unscanned.
Cloud boxWithoutLid() {
  std::mt19937 random(55);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> face(0, 4);
  Cloud c;
  for (int i = 0; i < 3000; ++i) {
    const int f = face(random);  // 0..3: the sides x = +-1, y = +-1; 4: the bottom
    const float a = float(u(random)), b = float(u(random));
    const float s = (f % 2 == 0) ? 1.0f : -1.0f;
    if (f < 2) {
      c.xyz.insert(c.xyz.end(), {s, a, b});
    } else if (f < 4) {
      c.xyz.insert(c.xyz.end(), {a, s, b});
    } else {
      c.xyz.insert(c.xyz.end(), {a, b, -1.0f});
    }
  }
  c.fitBox();
  return c;
}

struct OpenScan {
  const char* name;
  Cloud (*make)();
  /// The solid the closed surface should bound: the scanned surface with a
  /// flat bridge across each opening.
  double area;
  double volume;
};

// The half ball (the rim at z = 0); the solid cylinder; the cube; the ball
// less its cap above z = 0.3 (a zone of height 1.3 and a disc of radius^2
// 0.91; the cap's volume pi 0.7^2 (3 - 0.7) / 3).
const OpenScan kOpenScans[] = {
    {"hemisphere_cap", hemisphereCap, 3 * kPi, 2 * kPi / 3},
    {"cylinder_open_at_both_ends", openCylinder, 6 * kPi, 2 * kPi},
    {"box_scanned_on_five_faces", boxWithoutLid, 24, 8},
    {"sphere_with_a_large_hole", sphereWithLargeHole, 2 * kPi * 1.3 + kPi * 0.91,
     4 * kPi / 3 - kPi * 0.49 * 2.3 / 3},
};

void PrintTo(const OpenScan& scan, std::ostream* os) { *os << scan.name; }

class RobustOpenScan : public ::testing::TestWithParam<OpenScan> {};

TEST_P(RobustOpenScan, ComesOutClosedWithTheOpeningBridged) {
  // Open scans, whose inside leaks to the bounding shell through the
  // opening: the plain surface is open, and the robust one must be the
  // closed boundary of the scanned solid all the same (within what a
  // polyhedron on the samples misses of it: a few percent of the area, the
  // flat faces' edges cut, less of the volume), with the bridge across the
  // opening marked as such.
  const OpenScan& scan = GetParam();
  const Cloud cloud = scan.make();
  const RobustResult plain = reconstruct(cloud, {false, 0, false});
  ASSERT_GT(censusOf(plain.indices, cloud).borderEdges, 0) << "the fixture should be an open surface";
  const RobustResult r = reconstruct(cloud, {true, 0, false});
  ASSERT_TRUE(r.runOk) << r.messages;
  const SurfaceReport report = censusOf(r.indices, cloud);
  EXPECT_TRUE(isSolidBoundary(report, 1, 0));
  EXPECT_NEAR(report.area, scan.area, 0.06 * scan.area);
  EXPECT_NEAR(report.signedVolume, scan.volume, 0.025 * scan.volume);
  EXPECT_TRUE(r.manifold);
  EXPECT_EQ(r.messages.find("could not be made manifold"), std::string::npos) << r.messages;
  ASSERT_EQ(r.confidence.size(), r.indices.size() / 3);
  int low = 0;
  for (float c : r.confidence) low += c < 0.5f ? 1 : 0;
  EXPECT_GT(low, 0) << "no triangle across the opening is marked as bridged";
}

INSTANTIATE_TEST_SUITE_P(Shapes, RobustOpenScan, ::testing::ValuesIn(kOpenScans),
                         [](const ::testing::TestParamInfo<OpenScan>& info) { return std::string(info.param.name); });

TEST(RobustSurfaceMode, StopsInTheClosureOfAnOpenScan) {
  // The closure of an open cap (a second tetrahedralisation, a cut and a
  // repair) runs within the last quarter of the stage "robust", and must
  // let the host stop there: without a report between its phases, a stop
  // asked there would come only after it.
  struct Log {
    bool stop = false;
    int insideClosure = 0;  ///< reports of the stage "robust" in (0.75, 1)
  };
  auto callback = [](const char* stage, double fraction, void* user) {
    Log& log = *static_cast<Log*>(user);
    const bool inside = std::string(stage) == "robust" && fraction > 0.75 && fraction < 1;
    log.insideClosure += inside ? 1 : 0;
    return !(log.stop && inside);
  };
  Cloud cloud = hemisphereCap();
  for (bool stop : {false, true}) {
    Log log;
    log.stop = stop;
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetRobustSurface(true);
    analyzer.SetProgress(callback, &log);
    const bool ok = analyzer.Init(cloud.xyz.data(), cloud.count(), cloud.boxMin, cloud.boxMax) && analyzer.Run();
    if (stop) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(analyzer.WasCancelled());
      EXPECT_EQ(log.insideClosure, 1);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_GE(log.insideClosure, 3) << "the closure's phases are not reported";
      EXPECT_TRUE(analyzer.GetSurfaceIsManifold());
    }
  }
}

TEST(RobustSurfaceMode, ClosesAnOpenCapWithAFlatBridgeAcrossItsRim) {
  // The upper half of the unit sphere: every tetrahedron under the cap in
  // the run's tetrahedralisation has a corner on the bounding shell. The
  // closed surface must be the cap and a disc across its rim: the boundary
  // of the half ball, whose area is 2 pi + pi r^2 (r the rim's radius) and
  // whose volume is 2 pi / 3, the disc's triangles bridged.
  const Cloud cloud = hemisphereCap();
  const RobustResult r = reconstruct(cloud, {true, 0, false});
  const SurfaceReport report = censusOf(r.indices, cloud);
  ASSERT_TRUE(isSolidBoundary(report, 1, 0));
  double lowest = 1;
  for (int i = 0; i < cloud.count(); ++i) lowest = std::fmin(lowest, cloud.xyz[3 * i + 2]);
  const double rim2 = 1 - lowest * lowest;
  EXPECT_NEAR(report.area, 2 * kPi + kPi * rim2, 0.03 * 3 * kPi);
  EXPECT_NEAR(report.signedVolume, 2 * kPi / 3, 0.03 * 2 * kPi / 3);
  double bridgedArea = 0, area = 0;
  for (std::size_t t = 0; t < r.confidence.size(); ++t) {
    double p[3][3];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) p[c][k] = cloud.xyz[r.indices[3 * t + c] + k];
    }
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = p[1][k] - p[0][k];
      v[k] = p[2][k] - p[0][k];
    }
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double a = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double centre[3] = {(p[0][0] + p[1][0] + p[2][0]) / 3, (p[0][1] + p[1][1] + p[2][1]) / 3,
                              (p[0][2] + p[1][2] + p[2][2]) / 3};
    const double radius = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
    area += a;
    if (!(a > 0)) continue;
    // The half ball is convex and holds (0, 0, 0.3): every outward
    // triangle faces away from that point. Each lies near the cap (within
    // its chords' sagitta) or near the disc.
    const double away = n[0] * centre[0] + n[1] * centre[1] + n[2] * (centre[2] - 0.3);
    EXPECT_GT(away, 0) << "a triangle facing into the half ball";
    const double fromBoundary = std::fmin(std::fabs(radius - 1), std::fabs(centre[2]));
    EXPECT_LT(fromBoundary, 0.05) << "a triangle away from the half ball's boundary";
    if (r.confidence[t] < 0.5f) {
      bridgedArea += a;
      EXPECT_LT(std::fabs(centre[2]), 0.05) << "a bridged triangle off the disc";
    }
    if (centre[2] > 0.2) {
      EXPECT_GE(r.confidence[t], 0.5f) << "a triangle of the sampled cap marked as bridged";
    }
  }
  // The disc is a third of the boundary; its triangles next to the rim are
  // small enough to pass as sampled.
  EXPECT_GT(bridgedArea / area, 0.25);
  EXPECT_LT(bridgedArea / area, 0.36);
}

/// What the oriented mesher hands out for the points of `cloud` with
/// `normals`: GetResult as 3 * point numbers, whether the surface is
/// manifold, the messages.
struct OrientedResult {
  std::vector<int> indices;
  bool manifold = false;
  std::string messages;
};

OrientedResult orientedReconstruct(const Cloud& cloud, const float* normals, bool robust) {
  OrientedResult r;
  ZORCldMeshPtCldWithNormal mesher(cloud.boxMin, cloud.boxMax);
  mesher.SetPointCloud(static_cast<unsigned int>(cloud.count()), cloud.xyz.data(), normals);
  mesher.SetRobustSurface(robust);
  zormesh_test::StderrCapture capture;
  EXPECT_EQ(mesher.Run(), 0);
  int count = 0;
  int* corners = nullptr;
  EXPECT_EQ(mesher.GetResult(count, corners), 0);
  for (int c = 0; c < 3 * count; ++c) r.indices.push_back(3 * corners[c]);
  std::free(corners);
  float* confidence = nullptr;
  int triangles = -1;
  EXPECT_EQ(mesher.GetTriangleConfidence(triangles, confidence), 0);
  EXPECT_EQ(triangles, count);
  std::free(confidence);
  r.manifold = mesher.GetSurfaceIsManifold();
  r.messages = capture.text();
  return r;
}

TEST(RobustSurfaceMode, OrientedPointMesherClosesAnOpenCapFacingWhereTheNormalsPoint) {
  // The host's normals on the upper half of the unit sphere, outward and
  // then inward: either way the cap comes out closed, its triangles facing
  // where the normals point (a negative volume for inward normals).
  const SurfaceSamples capSamples = zormesh_test::upperHemisphere(4000, 56);
  const Cloud cloud = fromSamples(capSamples);
  for (const float sign : {1.0f, -1.0f}) {
    std::vector<float> normals = capSamples.normals;
    for (float& n : normals) n *= sign;
    const OrientedResult r = orientedReconstruct(cloud, normals.data(), true);
    const SurfaceReport report = censusOf(r.indices, cloud);
    EXPECT_TRUE(report.closed() && report.consistentlyOriented() && report.nonManifoldVertices == 0)
        << sign << ": " << report.describe();
    EXPECT_EQ(report.components.size(), 1u) << sign;
    EXPECT_NEAR(report.signedVolume, sign * 2 * kPi / 3, 0.03 * 2 * kPi / 3) << sign;
    EXPECT_TRUE(r.manifold) << sign;
    EXPECT_EQ(r.messages.find("could not be made manifold"), std::string::npos) << r.messages;
  }
}

TEST(RobustSurfaceMode, OrientedPointMesherMakesTheNoisyNormalsSurfaceManifold) {
  const SurfaceSamples samples = zormesh_test::noisySphere(3000, 1.0f, 0.02, 61);
  const Cloud cloud = fromSamples(samples);
  auto run = [&](bool robust, std::vector<int>& indices) {
    OrientedResult r = orientedReconstruct(cloud, samples.normals.data(), robust);
    indices = std::move(r.indices);
    return r.manifold;
  };
  std::vector<int> plain, robust;
  const bool plainManifold = run(false, plain);
  EXPECT_EQ(plainManifold, static_cast<bool>(isSolidBoundary(censusOf(plain, cloud), -1, -1)));
  EXPECT_TRUE(run(true, robust));
  // Without smoothing on this road noise may leave a handle; the surface is
  // a solid's boundary all the same.
  EXPECT_TRUE(isSolidBoundary(censusOf(robust, cloud), 1, -1));
  if (plainManifold) {
    EXPECT_EQ(robust, plain);
  }
}

TEST(RobustSurfaceMode, GivesThePositionsTheSurfaceLiesOver) {
  // Against the exact sphere: the smoothed positions are closer to it than
  // the noisy input; without smoothing they are the input itself.
  const Cloud cloud = sphereNoisy();
  auto pointsOf = [&](float denoise) {
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetRobustSurface(true);
    analyzer.SetDenoise(denoise);
    std::vector<float> out;
    int count = 0;
    float* xyz = nullptr;
    EXPECT_FALSE(analyzer.GetPoints(count, xyz));
    EXPECT_EQ(count, -1);
    zormesh_test::StderrCapture capture;
    Cloud copy = cloud;
    EXPECT_TRUE(analyzer.Init(copy.xyz.data(), copy.count(), copy.boxMin, copy.boxMax));
    EXPECT_TRUE(analyzer.GetPoints(count, xyz));
    EXPECT_EQ(count, cloud.count());
    if (xyz != nullptr) out.assign(xyz, xyz + 3 * count);
    std::free(xyz);
    return out;
  };
  auto meanError = [](const std::vector<float>& xyz) {
    double sum = 0;
    for (std::size_t i = 0; i < xyz.size(); i += 3) {
      sum += std::fabs(std::sqrt(double(xyz[i]) * xyz[i] + double(xyz[i + 1]) * xyz[i + 1] +
                                 double(xyz[i + 2]) * xyz[i + 2]) - 1.0);
    }
    return sum / (xyz.size() / 3);
  };
  EXPECT_EQ(pointsOf(0), cloud.xyz);
  const std::vector<float> smoothed = pointsOf(-1);
  ASSERT_EQ(smoothed.size(), cloud.xyz.size());
  EXPECT_LT(meanError(smoothed), 0.5 * meanError(cloud.xyz));
}

TEST(RobustSurfaceMode, AutomaticSmoothingLeavesNoiseFreePointsAsTheyAre) {
  // Clean samples of a sphere and of the bunny: the automatic choice finds
  // no noise, so the run is the robust run without smoothing, triangle for
  // triangle, and the positions are the input's. A noise scale given
  // explicitly still smooths them.
  for (Cloud (*make)() : {sphereClean, bunnyClean}) {
    const Cloud cloud = make();
    const RobustResult plain = reconstruct(cloud, {true, 0, false});
    const RobustResult automatic = reconstruct(cloud, {true, -1, false});
    EXPECT_EQ(automatic.indices, plain.indices);
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetRobustSurface(true);
    Cloud copy = cloud;
    for (float denoise : {-1.0f, 0.01f}) {
      analyzer.SetDenoise(denoise);
      ASSERT_TRUE(analyzer.Init(copy.xyz.data(), copy.count(), copy.boxMin, copy.boxMax));
      int count = 0;
      float* xyz = nullptr;
      ASSERT_TRUE(analyzer.GetPoints(count, xyz));
      ASSERT_EQ(count, cloud.count());
      const std::vector<float> positions(xyz, xyz + 3 * count);
      std::free(xyz);
      if (denoise < 0) {
        EXPECT_EQ(positions, cloud.xyz);
      } else {
        EXPECT_NE(positions, cloud.xyz);
      }
    }
  }
}

TEST(RobustSurfaceMode, AutomaticSmoothingSpansFewNeighboursForLightNoiseOnly) {
  // 4000 points of the unit sphere lie about 0.06 apart. Light noise (a
  // fifth of that) is smoothed over the fewest neighbours, as a tiny
  // explicit noise scale smooths (the same positions, bit for bit); strong
  // noise (the spacing) over more, so differently.
  auto positionsOf = [](const Cloud& cloud, float denoise) {
    IFCmdlAnalyzerNoVisu analyzer;
    analyzer.SetRobustSurface(true);
    analyzer.SetDenoise(denoise);
    Cloud copy = cloud;
    EXPECT_TRUE(analyzer.Init(copy.xyz.data(), copy.count(), copy.boxMin, copy.boxMax));
    int count = 0;
    float* xyz = nullptr;
    EXPECT_TRUE(analyzer.GetPoints(count, xyz));
    std::vector<float> out;
    if (xyz != nullptr) out.assign(xyz, xyz + 3 * count);
    std::free(xyz);
    return out;
  };
  const Cloud light = fromSamples(zormesh_test::noisySphere(4000, 1.0f, 0.012, 51));
  const Cloud strong = fromSamples(zormesh_test::noisySphere(4000, 1.0f, 0.06, 52));
  const float fewest = 1e-6f;
  const std::vector<float> automatic = positionsOf(light, -1);
  EXPECT_NE(automatic, light.xyz);  // noisy enough to be smoothed
  EXPECT_EQ(automatic, positionsOf(light, fewest));
  EXPECT_NE(positionsOf(strong, -1), positionsOf(strong, fewest));
}

TEST(RobustSurfaceMode, OffByDefaultAndOutsideTheModeTheSettersChangeNothing) {
  const Cloud cloud = bunnyNoise05();
  const RobustResult byDefault = reconstruct(cloud, {false, 0, false});
  // Smoothing and keeping are robust-mode choices: without the mode they
  // leave the plain result alone.
  const RobustResult withSetters = reconstruct(cloud, {false, -1, true});
  EXPECT_EQ(withSetters.indices, byDefault.indices);
  EXPECT_EQ(withSetters.outliers, 0);
}

}  // namespace
