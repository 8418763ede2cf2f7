// Reconstruction and interpolation of points far from the origin or of an
// extreme extent: the library holds them in a frame of its own and hands
// back the host's coordinates.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ostream>
#include <set>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_samples.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"
#include "zormesh/NaturalNeighborsInterpol.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

namespace {

using zormesh_test::analyseSurface;
using zormesh_test::isClosedOrientedSurface;
using zormesh_test::StderrCapture;

struct Placement {
  const char* name;
  double scale;            ///< radius of the sphere
  double centre[3];
};

/// 3000 samples of a sphere of the placement's radius about its centre, as
/// floats, with their box and true normals.
struct Sphere {
  std::vector<float> xyz, normals;
  float lo[3], hi[3];
  int count() const { return static_cast<int>(xyz.size() / 3); }
};

Sphere sphereAt(const Placement& p, int n = 3000) {
  zormesh_test::SurfaceSamples unit;
  zormesh_test::sampleSphere(unit, n, 1.0f, {0, 0, 0}, 17);
  Sphere s;
  for (int k = 0; k < 3; ++k) {
    s.lo[k] = static_cast<float>(p.centre[k] - p.scale);
    s.hi[k] = static_cast<float>(p.centre[k] + p.scale);
  }
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      s.xyz.push_back(static_cast<float>(p.centre[k] + p.scale * unit.xyz[3 * i + k]));
      s.normals.push_back(unit.normals[3 * i + k]);
    }
  }
  return s;
}

std::vector<std::array<double, 3>> positionsOf(const std::vector<float>& xyz) {
  std::vector<std::array<double, 3>> out;
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) out.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
  return out;
}

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

const Placement kPlacements[] = {
    {"survey coordinates", 10.0, {5.0e5, 4.2e5, 120.0}},
    {"huge", 1e20, {3e20, -1e20, 0.0}},
    {"tiny", 1e-20, {0.0, 0.0, 1e-20}},
    {"far on one axis", 1.0, {0.0, 0.0, -2.5e4}},
    // The box reaches 3e38, beyond 2^127, near the largest float.
    {"end of the float range", 1.5e38, {1.5e38, 0.0, 0.0}},
    // Every coordinate is a subnormal float: the grid of floats has 7e4
    // steps across the sphere.
    {"subnormal", 1e-40, {0.0, 0.0, 1e-40}},
};

class ExtremeCoordinates : public ::testing::TestWithParam<Placement> {};

TEST_P(ExtremeCoordinates, ReconstructionIsOneClosedOutwardSphere) {
  const Sphere s = sphereAt(GetParam());
  IFCmdlAnalyzerNoVisu analyzer;
  std::vector<float> xyz = s.xyz;
  float lo[3] = {s.lo[0], s.lo[1], s.lo[2]}, hi[3] = {s.hi[0], s.hi[1], s.hi[2]};
  StderrCapture quiet;
  ASSERT_TRUE(analyzer.Init(xyz.data(), s.count(), lo, hi));
  ASSERT_TRUE(analyzer.Run());
  int count = 0;
  int* indices = nullptr;
  ASSERT_TRUE(analyzer.GetResult(count, indices));
  std::vector<std::array<int, 3>> triangles;
  for (int k = 0; k + 2 < count; k += 3) triangles.push_back({indices[k] / 3, indices[k + 1] / 3, indices[k + 2] / 3});
  std::free(indices);
  // A closed sphere over all its distinct samples (float steps are 0.03 at
  // 5e5, so two samples may round to one point).
  std::set<std::array<float, 3>> distinct;
  for (int i = 0; i < s.count(); ++i) distinct.insert({s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]});
  EXPECT_EQ(triangles.size(), 2 * distinct.size() - 4);
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangles, positionsOf(s.xyz)), 1, 0));
}

/// Answers by the true distance to the sphere's centre, in the host's
/// coordinates: queries in any other frame would all look outside.
class SphereClassifier : public ZORCldResMeshExtClassifier {
 public:
  explicit SphereClassifier(const Placement& p) : placement(p) {}
  int Classify(ClassifierQuery* queries, int count) override {
    for (int i = 0; i < count; ++i) {
      double d2 = 0;
      const double q[3] = {queries[i].x, queries[i].y, queries[i].z};
      for (int k = 0; k < 3; ++k) d2 += (q[k] - placement.centre[k]) * (q[k] - placement.centre[k]);
      queries[i].answer = d2 < placement.scale * placement.scale ? 1 : 0;
    }
    return 0;
  }
  Placement placement;
};

TEST_P(ExtremeCoordinates, ClassifierIsAskedInTheHostsCoordinates) {
  const Sphere s = sphereAt(GetParam());
  ZORCldMeshPtCldWithNormal mesher(s.lo, s.hi);
  mesher.SetPointCloud(static_cast<unsigned int>(s.count()), s.xyz.data(), s.normals.data());
  SphereClassifier classifier(GetParam());
  mesher.SetClassifier(&classifier);
  zormesh_test::MessageCapture messages;
  ASSERT_EQ(mesher.Run(), 0);
  int count = 0;
  int* corners = nullptr;
  ASSERT_EQ(mesher.GetResult(count, corners), 0);
  std::vector<std::array<int, 3>> triangles;
  for (int t = 0; t < count; ++t) triangles.push_back({corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]});
  std::free(corners);
  EXPECT_EQ(messages.text(), "");
  EXPECT_TRUE(isClosedOrientedSurface(analyseSurface(triangles, positionsOf(s.xyz)), 1, 0));
}

TEST_P(ExtremeCoordinates, InterpolationReproducesLinearValues) {
  const Placement& p = GetParam();
  // Sites filling the sphere's box; values linear in the host's coordinates.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<float> xyz;
  std::vector<float> values;
  const auto value = [&](const double x[3]) {
    return 2.0 * (x[0] - p.centre[0]) / p.scale - 3.0 * (x[1] - p.centre[1]) / p.scale +
           0.5 * (x[2] - p.centre[2]) / p.scale + 1.0;
  };
  for (int i = 0; i < 1500; ++i) {
    double x[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = static_cast<float>(p.centre[k] + p.scale * u(rng));
      xyz.push_back(static_cast<float>(x[k]));
    }
    values.push_back(static_cast<float>(value(x)));
  }
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = static_cast<float>(p.centre[k] - p.scale);
    hi[k] = static_cast<float>(p.centre[k] + p.scale);
  }
  NaturalNeighborsInterpol* interpolator =
      NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(xyz.data(), 1500, lo, hi);
  ASSERT_NE(interpolator, nullptr);
  interpolator->SetValues(values.data());
  double worst = 0;
  for (int i = 0; i < 200; ++i) {
    float q[3];
    double x[3];
    for (int k = 0; k < 3; ++k) {
      q[k] = static_cast<float>(p.centre[k] + 0.5 * p.scale * u(rng));
      x[k] = q[k];
    }
    float result = 0;
    ASSERT_EQ(interpolator->Interpolate(q, &result), 0);
    worst = std::max(worst, std::fabs(result - value(x)));
  }
  delete interpolator;
  // The values span about 12; float coordinates far from the origin carry
  // a relative error of about 1e-7 of the distance to the origin.
  EXPECT_LT(worst, 1e-2) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Placements, ExtremeCoordinates, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

/// A handful of sites at the ends of the float range, with values 1, 2, ...
struct SparseSites {
  const char* name;
  float lo[3], hi[3];
  std::vector<std::array<float, 3>> sites;
  std::array<float, 3> outside;  ///< a query beyond the widened box
  int shift;  ///< a power of two that brings them into the ordinary range
};

const SparseSites kSparseSites[] = {
    {"box reaching 1.8e38",
     {0, 0, 0},
     {1.8e38f, 1.8e38f, 1.8e38f},
     {{0, 0, 0}, {1.8e38f, 0, 0}, {0, 1.8e38f, 0}, {0, 0, 1.8e38f}, {1.8e38f, 1.8e38f, 1.8e38f}},
     {-3e38f, 0, 0},
     -127},
    {"subnormal extent",
     {0, 0, 0},
     {0, 0, 1e-40f},
     {{0, 0, 0}, {1e-41f, 0, 5e-41f}, {0, 1e-41f, 1e-40f}, {-1e-41f, -1e-41f, 3e-41f}, {1e-41f, 1e-41f, 8e-41f}},
     {0, 0, 1e-39f},
     132},
};

/// The code and value of the natural-neighbour interpolation of the sites at
/// each site and at the outside query, every coordinate multiplied by
/// 2^shift.
std::vector<std::pair<int, float>> interpolateAtSites(const SparseSites& c, int shift) {
  const auto scaled = [shift](float x) { return std::ldexp(x, shift); };
  std::vector<float> xyz, values;
  for (std::size_t i = 0; i < c.sites.size(); ++i) {
    for (float x : c.sites[i]) xyz.push_back(scaled(x));
    values.push_back(static_cast<float>(i + 1));
  }
  float lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = scaled(c.lo[k]);
    hi[k] = scaled(c.hi[k]);
  }
  std::vector<std::pair<int, float>> answers;
  zormesh_test::MessageCapture messages;
  NaturalNeighborsInterpol* interpolator = NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(
      xyz.data(), static_cast<int>(c.sites.size()), lo, hi);
  EXPECT_NE(interpolator, nullptr);
  if (interpolator == nullptr) return answers;
  EXPECT_EQ(messages.text(), "") << "no site is skipped";
  interpolator->SetValues(values.data());
  std::vector<std::array<float, 3>> queries = c.sites;
  queries.push_back(c.outside);
  for (const std::array<float, 3>& q : queries) {
    const float p[3] = {scaled(q[0]), scaled(q[1]), scaled(q[2])};
    float result = -1;
    const int code = interpolator->Interpolate(p, &result);
    answers.push_back({code, result});
  }
  delete interpolator;
  return answers;
}

// Once the coordinate frame of such boxes had an infinite scale or inverse:
// every site collapsed onto one point, or none was inside the box.
TEST(FloatRangeEnds, InterpolationAnswersAsInTheOrdinaryRange) {
  for (const SparseSites& c : kSparseSites) {
    const std::vector<std::pair<int, float>> extreme = interpolateAtSites(c, 0);
    const std::vector<std::pair<int, float>> ordinary = interpolateAtSites(c, c.shift);
    ASSERT_EQ(extreme.size(), c.sites.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.sites.size(); ++i) {
      EXPECT_EQ(extreme[i].first, 0) << c.name << " site " << i;
      EXPECT_EQ(extreme[i].second, static_cast<float>(i + 1)) << c.name << " site " << i;
    }
    // A power-of-two scale changes no decision: the query beyond the box
    // gets exactly what it gets in the ordinary range.
    EXPECT_EQ(extreme, ordinary) << c.name;
    EXPECT_NE(extreme.back().second, static_cast<float>(c.sites.size())) << c.name;
  }
}

// A zero-extent box at 3e38 and two points 1.7e38 away from it: once all of
// them collapsed onto one mesh point and the points were taken as inside.
TEST(FloatRangeEnds, OrientedMesherRefusesPointsFarFromAZeroExtentBox) {
  const float lo[3] = {3e38f, 3e38f, 3e38f}, hi[3] = {3e38f, 3e38f, 3e38f};
  const float points[] = {1.3e38f, 3e38f, 3e38f, 3e38f, 1.3e38f, 3e38f};
  const float normals[] = {1, 0, 0, 0, 1, 0};
  ZORCldMeshPtCldWithNormal mesher(lo, hi);
  mesher.SetPointCloud(2, points, normals);
  zormesh_test::MessageCapture messages;
  EXPECT_EQ(mesher.Run(), 1);
  EXPECT_NE(messages.text().find("2 points skipped"), std::string::npos) << messages.text();
}

// The dumps write the host's coordinates: every corner of the written
// surface is one of the input points, exactly.
TEST(ExtremeCoordinatesFile, WrittenCornersAreTheInputPoints) {
  const Placement p{"survey coordinates", 10.0, {5.0e5, 4.2e5, 120.0}};
  const Sphere s = sphereAt(p, 1500);
  char directory[] = "/tmp/zormesh_frame_XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/survey.pts";
  {
    std::ofstream out(path);
    out.precision(9);
    out << s.count() << "\n" << s.lo[0] << " " << s.lo[1] << " " << s.lo[2] << " " << s.hi[0] << " " << s.hi[1]
        << " " << s.hi[2] << "\n";
    for (int i = 0; i < s.count(); ++i) out << s.xyz[3 * i] << " " << s.xyz[3 * i + 1] << " " << s.xyz[3 * i + 2] << "\n";
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(directory), 0);
  {
    std::string file = "-fsurvey.pts", bin = "-bin";
    char* argv[] = {const_cast<char*>("zormesh"), file.data(), bin.data()};
    IFCmdlAnalyzerNoVisu analyzer;
    StderrCapture quiet;
    ASSERT_EQ(analyzer.ParseCommandLine(3, argv), 1);
    analyzer.runApplication();
    EXPECT_EQ(analyzer.GetRunStatus(), 0);
  }
  std::ifstream in("survey-V4-nti-bin.stl", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 84u);
  uint32_t triangles = 0;
  std::memcpy(&triangles, bytes.data() + 80, 4);
  ASSERT_EQ(bytes.size(), 84u + 50u * triangles);
  std::set<std::array<float, 3>> inputs;
  for (int i = 0; i < s.count(); ++i) inputs.insert({s.xyz[3 * i], s.xyz[3 * i + 1], s.xyz[3 * i + 2]});
  int unknown = 0;
  for (uint32_t t = 0; t < triangles; ++t) {
    for (int c = 0; c < 3; ++c) {
      std::array<float, 3> corner;
      std::memcpy(corner.data(), bytes.data() + 84 + 50 * t + 12 + 12 * c, 12);
      unknown += inputs.count(corner) == 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(unknown, 0);
  std::remove("survey-V4-nti-bin.stl");
  std::remove("survey.pts");
  EXPECT_EQ(chdir(cwd), 0);
  rmdir(directory);
}

}  // namespace
