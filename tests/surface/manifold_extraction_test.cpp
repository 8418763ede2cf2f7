// The manifold labelling applied to what the extraction made: the sides of
// a run read back as labels, repaired, and put back into the run's
// triangulation with the links an extraction leaves. On noisy spheres and
// tori the result is closed and manifold whatever the run left; a clean
// run's surface comes back as it was; with smoothing and a minimum cut the
// noisy sphere and torus come out with their true genus.

#include "surface/manifold_extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "implicit/implicit_function.h"
#include "support/message_capture.h"
#include "support/noisy_samples.h"
#include "support/surface_checker.h"
#include "support/surface_faces.h"
#include "surface/point_denoising.h"
#include "surface/robust_surface.h"
#include "surface/surface_mesher.h"
#include "surface/tet_min_cut.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

std::unique_ptr<implicitFunc> makeFunction(const SurfaceSamples& s) {
  auto f = std::make_unique<implicitFunc>(s.xyz.data(), s.count(), s.boxMin, s.boxMax, nullptr);
  f->compute();
  return f;
}

/// The triangles as corner triples, each turned to start at its least corner
/// (so that the same oriented triangle gives the same triple), sorted.
std::vector<std::array<const TetVertex*, 3>> orientedTriples(const SurfaceTriangulation& triangulation) {
  std::vector<std::array<const TetVertex*, 3>> out;
  for (const SurfaceTriangle* t = triangulation.head->next; t != triangulation.tail; t = t->next) {
    std::array<const TetVertex*, 3> c = {t->corner[0], t->corner[1], t->corner[2]};
    while (!(std::less<const TetVertex*>()(c[0], c[1]) && std::less<const TetVertex*>()(c[0], c[2])))
      std::rotate(c.begin(), c.begin() + 1, c.end());
    out.push_back(c);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct NoisyCase {
  const char* name;
  SurfaceSamples (*samples)();
};

SurfaceSamples sphereTwoPercent() { return zormesh_test::noisySphere(5000, 1.0f, 0.02, 8); }
SurfaceSamples sphereThreePercent() { return zormesh_test::noisySphere(2000, 1.0f, 0.03, 8); }
SurfaceSamples torusTwoPercent() { return zormesh_test::noisyTorus(3000, 1.0f, 0.4f, 0.02, 5); }

void PrintTo(const NoisyCase& c, std::ostream* os) { *os << c.name; }

class ManifoldExtraction : public ::testing::TestWithParam<NoisyCase> {};

TEST_P(ManifoldExtraction, TheRepairedSurfaceReplacesTheRunsAndIsClosedAndManifold) {
  const SurfaceSamples samples = GetParam().samples();
  auto f = makeFunction(samples);
  SurfaceMesher mesher(f.get(), nullptr);
  zormesh_test::MessageCapture capture;
  mesher.run(false);
  const SurfaceReport before = analyseSurface(mesher.triangulation);
  ASSERT_GT(before.triangles, 0);
  EXPECT_GT(before.nonManifoldEdges + before.nonManifoldVertices + before.borderEdges, 0)
      << "the samples are meant to leave faults: " << before.describe();

  ManifoldLabelling labelling(*f->mesh);
  takeExtractionSides(labelling);
  const ManifoldLabellingReport report = labelling.makeManifold();
  ASSERT_TRUE(report.manifold());
  const int made = replaceWithLabelledSurface(mesher.triangulation, labelling);

  const SurfaceReport after = analyseSurface(mesher.triangulation);
  EXPECT_EQ(made, after.triangles);
  EXPECT_TRUE(after.listError.empty()) << after.listError;
  EXPECT_TRUE(after.closed()) << after.describe();
  EXPECT_EQ(after.nonManifoldVertices, 0) << after.describe();
  EXPECT_EQ(after.misorientedEdges, 0) << after.describe();
  EXPECT_EQ(after.duplicateTriangles + after.degenerateTriangles + after.invalidTriangles, 0);
  for (const auto& c : after.components) EXPECT_GE(c.genus, 0) << after.describe();
  EXPECT_GT(after.signedVolume, 0);
  EXPECT_TRUE(zormesh_test::checkFaceLinks(*f->mesh, mesher.triangulation, true));
}

INSTANTIATE_TEST_SUITE_P(Noisy, ManifoldExtraction,
                         ::testing::Values(NoisyCase{"sphere2percent", sphereTwoPercent},
                                           NoisyCase{"sphere3percent", sphereThreePercent},
                                           NoisyCase{"torus2percent", torusTwoPercent}),
                         [](const ::testing::TestParamInfo<NoisyCase>& info) { return std::string(info.param.name); });

TEST(ManifoldExtractionClean, AClosedManifoldRunComesBackWithTheSameTriangles) {
  SurfaceSamples samples;
  zormesh_test::sampleSphere(samples, 3000, 1.0f, {0, 0, 0}, 12);
  auto f = makeFunction(samples);
  SurfaceMesher mesher(f.get(), nullptr);
  mesher.run(false);
  ASSERT_TRUE(zormesh_test::isClosedOrientedSurface(analyseSurface(mesher.triangulation), 1, 0));
  const auto given = orientedTriples(mesher.triangulation);

  ManifoldLabelling labelling(*f->mesh);
  takeExtractionSides(labelling);
  const ManifoldLabellingReport report = labelling.makeManifold();
  EXPECT_TRUE(report.unchanged);
  replaceWithLabelledSurface(mesher.triangulation, labelling);
  EXPECT_TRUE(orientedTriples(mesher.triangulation) == given);
  EXPECT_TRUE(zormesh_test::checkFaceLinks(*f->mesh, mesher.triangulation, true));
}

// Smoothing first, then the cut with the function's values as evidence, then
// the repair: one closed surface of the true genus. (Without the smoothing
// and the cut these samples give several components and dozens of handles.)
TEST(ManifoldExtractionDenoised, NoisySphereAndTorusComeOutWithTheirGenus) {
  struct Case {
    const char* name;
    SurfaceSamples samples;
    int genus;
  } cases[] = {
      {"sphere", zormesh_test::noisySphere(4000, 1.0f, 0.04, 21), 0},
      {"torus", zormesh_test::noisyTorus(6000, 1.0f, 0.4f, 0.03, 22), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceSamples smooth = c.samples;
    DenoiseSettings settings;
    settings.neighbours = 48;
    denoisePoints(smooth.xyz, smooth.boxMin, smooth.boxMax, settings);
    auto f = makeFunction(smooth);
    SurfaceMesher mesher(f.get(), nullptr);
    zormesh_test::MessageCapture capture;
    mesher.run(false);
    ManifoldLabelling labelling(*f->mesh);
    regulariseByMinCut(labelling, circumcentreValues(labelling), MinCutWeights{});
    ASSERT_TRUE(labelling.makeManifold().manifold());
    replaceWithLabelledSurface(mesher.triangulation, labelling);
    EXPECT_TRUE(zormesh_test::isClosedOrientedSurface(analyseSurface(mesher.triangulation), 1, c.genus));
  }
}

}  // namespace
}  // namespace zormesh

namespace zormesh {
namespace {

// The robust mode as one call after a run: the same results as the steps
// above, and a message when no manifold can be made.
TEST(RobustSurface, OneCallMakesTheRunsSurfaceManifoldOrSaysWhy) {
  const SurfaceSamples samples = zormesh_test::noisySphere(5000, 1.0f, 0.02, 8);
  auto f = makeFunction(samples);
  SurfaceMesher mesher(f.get(), nullptr);
  zormesh_test::MessageCapture capture;
  mesher.run(false);
  ASSERT_FALSE(analyseSurface(mesher.triangulation).closed());
  const RobustSurfaceReport report = makeSurfaceRobust(mesher, RobustSurfaceSettings{});
  EXPECT_TRUE(report.labelling.manifold());
  const SurfaceReport after = analyseSurface(mesher.triangulation);
  EXPECT_EQ(report.triangles, after.triangles);
  EXPECT_TRUE(after.closed()) << after.describe();
  EXPECT_EQ(after.nonManifoldVertices, 0);

  // Four samples in a plane: no tetrahedron has four samples as corners.
  SurfaceSamples flat;
  flat.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  flat.component = {0, 0, 0, 0};
  flat.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  flat.fitBox();
  auto g = makeFunction(flat);
  ASSERT_NE(g->mesh, nullptr);
  SurfaceMesher flatMesher(g.get(), nullptr);
  zormesh_test::MessageCapture flatCapture;
  flatMesher.run(false);
  const RobustSurfaceReport none = makeSurfaceRobust(flatMesher, RobustSurfaceSettings{});
  EXPECT_FALSE(none.labelling.manifold());
  EXPECT_EQ(none.triangles, 0);
  EXPECT_NE(flatCapture.text().find("==> the surface could not be made manifold"), std::string::npos)
      << flatCapture.text();
}

}  // namespace
}  // namespace zormesh

namespace zormesh {
namespace {

// A run asked to keep its list of the tetrahedra hands the robust mode's
// labelling the same tetrahedra, numbers and sample masks as the
// labelling's own walk of the mesh's list, at one thread and several; a run
// not asked keeps nothing.
TEST(RobustSurface, TheRunsKeptListGivesTheLabellingOfItsOwnWalk) {
  const SurfaceSamples samples = zormesh_test::noisySphere(3000, 1.0f, 0.02, 5);
  zormesh_test::MessageCapture capture;
  {
    auto f = makeFunction(samples);
    SurfaceMesher plain(f.get(), nullptr);
    plain.run(false);
    EXPECT_TRUE(plain.listed.empty());
    EXPECT_EQ(plain.listed.capacity(), 0u);
  }
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    auto f = makeFunction(samples);
    SurfaceMesher mesher(f.get(), nullptr);
    mesher.keepListed = true;
    mesher.run(false);
    std::vector<Tetrahedron*> walked;
    mesher.listTetrahedra(walked);
    ASSERT_EQ(mesher.listed, walked);
    ASSERT_GT(walked.size(), 1000u);
    const ManifoldLabelling own(*f->mesh, threads);
    const ManifoldLabelling given(*f->mesh, threads, std::move(mesher.listed));
    EXPECT_EQ(given.tetrahedra, own.tetrahedra);
    EXPECT_EQ(given.tetNumbers, own.tetNumbers);
    EXPECT_EQ(given.sampleCorners, own.sampleCorners);
    // Some tetrahedra touch the bounding shell, most do not: the masks
    // compared are not all alike.
    const auto whole = std::count(own.sampleCorners.begin(), own.sampleCorners.end(), uint8_t{0xF});
    EXPECT_GT(whole, 0);
    EXPECT_LT(static_cast<std::size_t>(whole), own.tetrahedra.size());
  }
}

}  // namespace
}  // namespace zormesh
