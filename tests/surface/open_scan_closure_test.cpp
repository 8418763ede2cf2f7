// The closure of an open scan by a tetrahedralisation of its samples alone:
// what it hands the run's triangulation (the run's own vertex records, no
// link to a face of the run's mesh), when the robust mode turns to it, and
// what is left when it cannot close anything.

#include "surface/open_scan_closure.h"

#include <gtest/gtest.h>

#include <map>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/vertex_roles.h"
#include "support/message_capture.h"
#include "support/surface_checker.h"
#include "support/surface_samples.h"
#include "surface/robust_surface.h"
#include "surface/surface_mesher.h"

namespace zormesh {
namespace {

using zormesh_test::analyseSurface;
using zormesh_test::SurfaceReport;
using zormesh_test::SurfaceSamples;

/// The samples of the unit sphere (3000 uniform) with z above 0.
SurfaceSamples cap() { return zormesh_test::upperHemisphere(3000, 71); }

/// A function of the samples with its normals, run through a mesher.
struct MeshedRun {
  std::unique_ptr<implicitFunc> function;
  std::unique_ptr<SurfaceMesher> mesher;
  explicit MeshedRun(const SurfaceSamples& s, int threads = 1) {
    BuildOptions options;
    options.threads = threads;
    function = std::make_unique<implicitFunc>(s.boxMin, s.boxMax, s.count(), s.xyz.data(), nullptr, options);
    function->compute();
    mesher = std::make_unique<SurfaceMesher>(function.get(), nullptr);
    mesher->run(false);
  }
};

/// The triangles as corner indices in list order.
std::vector<int32_t> cornerIndices(const SurfaceTriangulation& triangulation) {
  std::vector<int32_t> out;
  for (const SurfaceTriangle* t = triangulation.head->next; t != triangulation.tail; t = t->next) {
    for (const TetVertex* v : t->corner) out.push_back(v->index);
  }
  return out;
}

TEST(OpenScanClosure, ClosesACapOnTheRunsOwnVerticesWithoutLinksToItsMesh) {
  const SurfaceSamples samples = cap();
  MeshedRun run(samples);
  zormesh_test::MessageCapture capture;
  ASSERT_GT(analyseSurface(run.mesher->triangulation).borderEdges, 0) << "the fixture should be an open surface";
  const RobustSurfaceReport report = makeSurfaceRobust(*run.mesher, RobustSurfaceSettings{});
  EXPECT_TRUE(report.closedOpenScan);
  EXPECT_FALSE(report.keptRunSurface);
  EXPECT_TRUE(report.closure.closed);
  EXPECT_GT(report.closure.sampleTetrahedra, 0);
  EXPECT_EQ(capture.text().find("could not be made manifold"), std::string::npos) << capture.text();
  const SurfaceTriangulation& triangulation = run.mesher->triangulation;
  const SurfaceReport after = analyseSurface(triangulation);
  EXPECT_TRUE(zormesh_test::isClosedOrientedSurface(after, 1, 0)) << after.describe();
  EXPECT_GT(after.signedVolume, 0);
  EXPECT_EQ(report.triangles, after.triangles);
  EXPECT_TRUE(surfaceIsManifold(triangulation));

  // Every corner is a sample record of the run's mesh, counted in its
  // triangleCount; no triangle claims a face of the run's mesh, and no
  // face of it holds a triangle.
  std::set<const TetVertex*> records;
  for (VertexIterator it(*run.function->mesh); !it.done(); it.advance()) records.insert(it.vertex());
  std::map<const TetVertex*, int> counts;
  for (const SurfaceTriangle* t = triangulation.head->next; t != triangulation.tail; t = t->next) {
    for (const TetVertex* v : t->corner) {
      ASSERT_EQ(records.count(v), 1u) << "a corner that is not a vertex of the run's mesh";
      ASSERT_TRUE(isDataVertex(v));
      ++counts[v];
    }
    EXPECT_EQ(t->tetrahedron, nullptr);
    EXPECT_EQ(t->opposite, nullptr);
    EXPECT_EQ(t->faceInTetrahedron, -1);
  }
  for (const TetVertex* v : records) {
    const auto it = counts.find(v);
    ASSERT_EQ(vertexAttributes(const_cast<TetVertex*>(v)).triangleCount, it == counts.end() ? 0 : it->second);
  }
  TetMesh& mesh = *run.function->mesh;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    for (void* slot : tetAttributes(t).faceTriangle) ASSERT_EQ(slot, nullptr);
  }
}

TEST(OpenScanClosure, WithoutItTheRobustModeKeepsTheRunsOpenSurfaceAndSaysSo) {
  const SurfaceSamples samples = cap();
  MeshedRun run(samples);
  const std::vector<int32_t> before = cornerIndices(run.mesher->triangulation);
  RobustSurfaceSettings settings;
  settings.closeOpenScans = false;
  zormesh_test::MessageCapture capture;
  const RobustSurfaceReport report = makeSurfaceRobust(*run.mesher, settings);
  EXPECT_TRUE(report.keptRunSurface);
  EXPECT_FALSE(report.closedOpenScan);
  EXPECT_EQ(cornerIndices(run.mesher->triangulation), before);
  EXPECT_FALSE(surfaceIsManifold(run.mesher->triangulation));
  EXPECT_NE(capture.text().find("==> the surface could not be made manifold"), std::string::npos) << capture.text();
}

TEST(OpenScanClosure, GivesTheSameSurfaceOnAnyThreadCount) {
  const SurfaceSamples samples = cap();
  std::vector<int32_t> one;
  for (int threads : {1, 2, 5}) {
    MeshedRun run(samples, threads);
    ScanClosureSettings settings;
    settings.threads = threads;
    const ScanClosure closure = closeOpenScan(*run.function, settings);
    ASSERT_TRUE(closure.report.closed);
    std::vector<int32_t> indices;
    for (const auto& t : closure.triangles) {
      for (const TetVertex* v : t) indices.push_back(v->index);
    }
    if (threads == 1) {
      one = indices;
    } else {
      EXPECT_EQ(indices, one) << threads << " threads";
    }
  }
}

TEST(OpenScanClosure, IsTriedOnALeakingScanThatKeptItsSurfaceOnlyWhenAsked) {
  // A tube open at both ends: its inside leaks to the bounding shell
  // through the ends, but the labelling keeps most of its surface (it
  // closes along a detour). The closure is tried then unless the caller
  // turned that off, as the analyzer does for noisy samples.
  SurfaceSamples tube;
  std::mt19937 random(73);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < 3000; ++i) {
    const double a = 2 * 3.14159265358979323846 * u(random);
    const float x = float(std::cos(a)), y = float(std::sin(a));
    tube.xyz.insert(tube.xyz.end(), {x, y, float(2 * u(random) - 1)});
    tube.normals.insert(tube.normals.end(), {x, y, 0.0f});
    tube.component.push_back(0);
  }
  tube.fitBox();
  for (bool asked : {true, false}) {
    MeshedRun run(tube);
    RobustSurfaceSettings settings;
    settings.closeLeakingScans = asked;
    const std::size_t runTriangles = run.mesher->triangulation.size();
    const RobustSurfaceReport report = makeSurfaceRobust(*run.mesher, settings);
    ASSERT_GT(report.leakedToShell, 0) << "the fixture should leak";
    EXPECT_FALSE(report.keptRunSurface);
    EXPECT_TRUE(surfaceIsManifold(run.mesher->triangulation));
    if (asked) {
      EXPECT_GT(report.closure.sampleTetrahedra, 0) << "the closure was not tried";
    } else {
      EXPECT_EQ(report.closure.sampleTetrahedra, 0) << "the closure was tried";
      EXPECT_FALSE(report.closedOpenScan);
      EXPECT_GE(4 * report.triangles, static_cast<int>(runTriangles)) << "the labelling lost the scan";
    }
  }
}

TEST(OpenScanClosure, IsNotTriedOnAClosedScan) {
  // The inside of a sphere's samples never reaches the bounding shell.
  SurfaceSamples sphere;
  zormesh_test::sampleSphere(sphere, 2000, 1.0f, {0, 0, 0}, 72);
  MeshedRun run(sphere);
  const RobustSurfaceReport report = makeSurfaceRobust(*run.mesher, RobustSurfaceSettings{});
  EXPECT_EQ(report.leakedToShell, 0);
  EXPECT_EQ(report.closure.sampleTetrahedra, 0) << "the closure was tried";
  EXPECT_FALSE(report.closedOpenScan);
  EXPECT_TRUE(report.labelling.manifold());
}

TEST(OpenScanClosure, LeavesTheTriangulationAsItWasWhenNothingCanBeClosed) {
  // Samples on one plane span no tetrahedron; the run still finds
  // triangles between the tetrahedra above and below the plane.
  SurfaceSamples flat;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      flat.xyz.insert(flat.xyz.end(), {float(i), float(j) * 0.7f, 0.0f});
      flat.normals.insert(flat.normals.end(), {0, 0, 1});
      flat.component.push_back(0);
    }
  }
  flat.fitBox();
  zormesh_test::MessageCapture capture;
  MeshedRun run(flat);
  const std::vector<int32_t> before = cornerIndices(run.mesher->triangulation);
  ASSERT_FALSE(before.empty());
  const ScanClosure closure = closeOpenScan(*run.function, ScanClosureSettings{});
  EXPECT_FALSE(closure.report.closed);
  EXPECT_EQ(closure.report.sampleTetrahedra, 0);
  EXPECT_EQ(closure.report.triangles, 0);
  EXPECT_TRUE(closure.triangles.empty());
  // Through the robust mode: the closure is tried and fails, and the run's
  // surface stays with the message.
  const RobustSurfaceReport robust = makeSurfaceRobust(*run.mesher, RobustSurfaceSettings{});
  EXPECT_FALSE(robust.closedOpenScan);
  EXPECT_TRUE(robust.keptRunSurface);
  EXPECT_EQ(cornerIndices(run.mesher->triangulation), before);
  EXPECT_NE(capture.text().find("==> the surface could not be made manifold"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace zormesh
