// The reconstruction gives the same bits for any thread count: normals
// (estimated, oriented, their spreads and pole tetrahedra), the values at
// every circumcentre, the list of non-manifold edges of the census, and
// the triangles, in the same order, with the same corners in the same
// order. Run with 1, 2, 3 and 8 threads on a sphere, a torus, the bundled
// bunny (a subsample, for the sanitizer builds) and a noisy sphere; the
// classifier-driven function keeps its single batch and its query order;
// the outlier test of the robust mode marks the same points, and the jet
// smoothing of noisy samples gives the same positions; the robust mode's
// labelling repairs to the same labels and puts back the same triangles.
// These tests are also the ones of the ThreadSanitizer build.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "implicit/classified_implicit_function.h"
#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"
#include "platform/progress.h"
#include "support/noisy_samples.h"
#include "support/sample_tet_mesh.h"
#include "support/surface_samples.h"
#include "surface/manifold_labelling.h"
#include "surface/non_manifold.h"
#include "surface/point_denoising.h"
#include "surface/point_outliers.h"
#include "surface/robust_surface.h"
#include "surface/surface_mesher.h"
#include "surface/triangle_confidence.h"
#include "zormesh/ZORCldResMeshExtClassifier.h"

namespace zormesh {
namespace {

using zormesh_test::SurfaceSamples;

constexpr int kThreadCounts[] = {1, 2, 3, 8};

uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

/// Everything a run leaves that the thread count must not change, as plain
/// numbers: tetrahedra and vertices by their place in the mesh's own
/// orders (level-0 list, vertex iteration), floats by their bits.
struct RunRecord {
  std::vector<uint32_t> normals;    ///< per data vertex: estimate, spread, normal, flags, pole tetrahedra
  std::vector<uint32_t> values;     ///< per tetrahedron: value bits and whether known
  std::vector<int32_t> census;      ///< per non-manifold edge: tetrahedron, a, b, count
  std::vector<int32_t> triangles;   ///< per triangle, in list order: corner indices, tetrahedron, faces
  std::size_t censusEdges = 0;
  std::size_t triangleCount = 0;
};

std::unordered_map<const Tetrahedron*, int32_t> positions(const TetMesh& mesh) {
  std::unordered_map<const Tetrahedron*, int32_t> out;
  int32_t k = 0;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) out[t] = k++;
  return out;
}

int32_t positionOf(const std::unordered_map<const Tetrahedron*, int32_t>& at, const Tetrahedron* t) {
  if (t == nullptr) return -1;
  const auto found = at.find(t);
  return found == at.end() ? -2 : found->second;
}

void recordNormals(const implicitFunc& f, const std::unordered_map<const Tetrahedron*, int32_t>& at,
                   RunRecord& out) {
  for (VertexIterator it(*f.mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (!isDataVertex(v)) continue;
    const VertexAttributes& a = vertexAttributes(v);
    for (float c : a.estimatedNormal) out.normals.push_back(bits(c));
    out.normals.push_back(bits(a.spread));
    for (float c : a.normal) out.normals.push_back(bits(c));
    out.normals.push_back(static_cast<uint32_t>(a.hasNormal) | static_cast<uint32_t>(a.oriented) << 1);
    for (Tetrahedron* p : a.poleTetrahedra) out.normals.push_back(static_cast<uint32_t>(positionOf(at, p)));
    out.normals.push_back(static_cast<uint32_t>(a.pole == nullptr ? 0 : 1) |
                          static_cast<uint32_t>(a.antipole == nullptr ? 0 : 2));
  }
}

void recordValues(const TetMesh& mesh, RunRecord& out) {
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    const TetAttributes& a = tetAttributes(t);
    out.values.push_back(a.valueKnown ? bits(a.value) : 0xFFFFFFFFu);
    for (float c : a.circumcentre) out.values.push_back(bits(c));
  }
}

void recordTriangles(const SurfaceMesher& mesher, const std::unordered_map<const Tetrahedron*, int32_t>& at,
                     RunRecord& out) {
  const SurfaceTriangulation& s = mesher.triangulation;
  for (const SurfaceTriangle* t = s.head->next; t != s.tail; t = t->next) {
    for (const TetVertex* c : t->corner) out.triangles.push_back(c->index);
    out.triangles.push_back(positionOf(at, t->tetrahedron));
    out.triangles.push_back(positionOf(at, t->opposite));
    out.triangles.push_back(t->faceInTetrahedron);
    out.triangles.push_back(t->faceInOpposite);
    ++out.triangleCount;
  }
}

/// The function of the points with its normals computed on `threads`
/// threads, or null (a failed expectation) when it has no mesh.
std::unique_ptr<implicitFunc> computedFunction(const SurfaceSamples& points, int threads) {
  auto f = std::make_unique<implicitFunc>(points.xyz.data(), points.count(), points.boxMin, points.boxMax, nullptr);
  EXPECT_NE(f->mesh, nullptr);
  if (f->mesh == nullptr) return nullptr;
  f->threads = threads;
  f->compute();
  return f;
}

/// The whole reconstruction of the points on `threads` threads, with a
/// census of the first extraction's non-manifold edges on the way (the
/// mesher's own run repeats it inside its repair).
RunRecord reconstruct(const SurfaceSamples& points, int threads) {
  RunRecord out;
  const std::unique_ptr<implicitFunc> function = computedFunction(points, threads);
  if (function == nullptr) return out;
  implicitFunc& f = *function;
  const auto at = positions(*f.mesh);
  recordNormals(f, at, out);

  // The first extraction and its census, then the repair and the second
  // extraction, exactly as SurfaceMesher::run chains them.
  {
    SurfaceMesher first(&f, nullptr);
    std::vector<Tetrahedron*> tetrahedra;
    first.listTetrahedra(tetrahedra);
    first.evaluateTetrahedra(false, tetrahedra);
    recordValues(*f.mesh, out);
    EXPECT_GT(first.extractTriangles(tetrahedra), 0);
    recordTriangles(first, at, out);
    NonManifoldEdgeList& list = *first.triangulation.edges;
    list.threads = threads;
    list.censusEdges(first.triangulation);
    for (const NonManifoldEdge& e : list.edges) {
      out.census.insert(out.census.end(), {positionOf(at, e.tetrahedron), e.a, e.b, e.count});
    }
    out.censusEdges = list.edges.size();
    list.edges.clear();
    // Leave the mesh as a fresh mesher finds it: no face decided, no count.
    for (Tetrahedron* t : tetrahedra) {
      TetAttributes& a = tetAttributes(t);
      a.faceMask = 0;
      for (void*& slot : a.faceTriangle) slot = nullptr;
    }
    for (VertexIterator it(*f.mesh); !it.done(); it.advance()) vertexAttributes(it.vertex()).triangleCount = 0;
  }
  SurfaceMesher mesher(&f, nullptr);
  mesher.run(false);
  recordTriangles(mesher, at, out);
  return out;
}

/// The base function's value at t's circumcentre, as the library's own
/// functions compute it.
float valueOfPlainFunction(implicitFunc& f, Tetrahedron* t) {
  const float* c = tetAttributes(t).circumcentre;
  const float point[3] = {c[0], c[1], c[2]};
  return f.implicitFunc::evaluateInTetrahedron(point, t, nullptr, 0);
}

SurfaceSamples sphere(int count, uint32_t seed) {
  SurfaceSamples s;
  zormesh_test::sampleSphere(s, count, 1.0f, {0.0f, 0.0f, 0.0f}, seed);
  s.fitBox();
  return s;
}

SurfaceSamples torus(int count) {
  SurfaceSamples s;
  zormesh_test::sampleTorus(s, count, 1.0f, 0.35f, 11);
  s.fitBox();
  return s;
}

/// Sphere samples moved off the surface by Gaussian noise of a fiftieth of
/// the radius, about the spacing of the samples: the extraction then has
/// non-manifold edges for the census and the repair.
SurfaceSamples noisySphere(int count) {
  SurfaceSamples s = sphere(count, 23);
  std::mt19937 rng(29);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (float& c : s.xyz) c += noise(rng);
  s.fitBox();
  return s;
}

/// Every `stride`-th point of the bundled bunny (40 000 points).
SurfaceSamples bunny(int stride) {
  SurfaceSamples s;
  const std::string path = std::string(ZORMESH_EXAMPLES_DIR) + "/bunny/bunny.pts";
  std::FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return s;
  int count = 0;
  float box[6];
  EXPECT_EQ(std::fscanf(file, "%d %f %f %f %f %f %f", &count, &box[0], &box[1], &box[2], &box[3], &box[4], &box[5]),
            7);
  for (int i = 0; i < count; ++i) {
    float p[3];
    if (std::fscanf(file, "%f %f %f", &p[0], &p[1], &p[2]) != 3) break;
    if (i % stride != 0) continue;
    s.xyz.insert(s.xyz.end(), {p[0], p[1], p[2]});
    s.normals.insert(s.normals.end(), {0.0f, 0.0f, 0.0f});
    s.component.push_back(0);
  }
  std::fclose(file);
  s.fitBox();
  return s;
}

struct Shape {
  const char* name;
  SurfaceSamples (*make)();
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class ThreadCount : public ::testing::TestWithParam<Shape> {};

TEST_P(ThreadCount, GivesTheSameNormalsValuesCensusAndTrianglesInTheSameOrder) {
  const SurfaceSamples points = GetParam().make();
  ASSERT_GT(points.count(), 1000);
  const RunRecord one = reconstruct(points, 1);
  ASSERT_GT(one.triangleCount, 0u);
  ASSERT_FALSE(one.normals.empty());
  for (int threads : kThreadCounts) {
    if (threads == 1) continue;
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const RunRecord many = reconstruct(points, threads);
    EXPECT_TRUE(many.normals == one.normals);
    EXPECT_TRUE(many.values == one.values);
    EXPECT_EQ(many.censusEdges, one.censusEdges);
    EXPECT_TRUE(many.census == one.census);
    EXPECT_EQ(many.triangleCount, one.triangleCount);
    EXPECT_TRUE(many.triangles == one.triangles);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ThreadCount,
    ::testing::Values(Shape{"Sphere", [] { return sphere(4000, 7); }}, Shape{"Torus", [] { return torus(4000); }},
                      Shape{"Bunny", [] { return bunny(4); }}, Shape{"NoisySphere", [] { return noisySphere(4000); }}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(ThreadCountCensus, TheNoisySphereHasNonManifoldEdgesToCount) {
  // Without such edges the census comparisons above would compare empty
  // lists.
  const RunRecord one = reconstruct(noisySphere(4000), 3);
  EXPECT_GT(one.censusEdges, 0u);
}

TEST(ThreadCountDenoising, GivesTheSamePositionsAndPlaneFits) {
  // Enough points for several chunks of fits per pass, with noise so that
  // the fits move every point; the automatic choice also measures the
  // noise in parallel first.
  const SurfaceSamples noisy = zormesh_test::noisyTorus(12000, 1.0f, 0.4f, 0.01, 21);
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic" : "48 neighbours");
    DenoiseSettings settings;
    settings.neighbours = 48;
    settings.automatic = automatic;
    std::vector<float> one = noisy.xyz;
    const DenoiseReport first = denoisePoints(one, noisy.boxMin, noisy.boxMax, settings);
    ASSERT_EQ(first.points, 12000);
    ASSERT_GT(first.meanShift, 0.0);
    for (int threads : kThreadCounts) {
      if (threads == 1) continue;
      SCOPED_TRACE(std::to_string(threads) + " threads");
      settings.threads = threads;
      std::vector<float> many = noisy.xyz;
      const DenoiseReport report = denoisePoints(many, noisy.boxMin, noisy.boxMax, settings);
      EXPECT_EQ(report.planeFits, first.planeFits);
      EXPECT_EQ(report.meanShift, first.meanShift);
      EXPECT_EQ(report.neighbours, first.neighbours);
      EXPECT_EQ(report.noise, first.noise);
      ASSERT_EQ(many.size(), one.size());
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0);
    }
  }
}

/// Answers inside for the points within the unit sphere and records the
/// queries it was given.
class UnitBall : public ZORCldResMeshExtClassifier {
 public:
  int Classify(ClassifierQuery* queries, int count) override {
    ++calls;
    received.assign(queries, queries + count);
    for (int i = 0; i < count; ++i) {
      const ClassifierQuery& q = queries[i];
      queries[i].answer = q.x * q.x + q.y * q.y + q.z * q.z < 1.0f ? 1 : 0;
    }
    return 0;
  }
  int calls = 0;
  std::vector<ClassifierQuery> received;
};

TEST(ThreadCountClassifier, KeepsOneBatchInListOrderAndTheSameTriangles) {
  const SurfaceSamples points = sphere(3000, 31);
  std::vector<int32_t> firstTriangles;
  std::vector<uint32_t> firstQueries;
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    classifiedImplicitFunc f(points.xyz.data(), points.normals.data(), points.count(), points.boxMin, points.boxMax);
    ASSERT_NE(f.mesh, nullptr);
    f.threads = threads;
    UnitBall ball;
    f.setClassifier(&ball);
    SurfaceMesher mesher(&f, nullptr);
    mesher.run(true);
    EXPECT_EQ(ball.calls, 1);
    const auto at = positions(*f.mesh);
    // The queries in list order: query k is at the circumcentre of the
    // k-th tetrahedron of the list.
    std::vector<uint32_t> queries;
    for (const ClassifierQuery& q : ball.received) {
      queries.insert(queries.end(), {bits(q.x), bits(q.y), bits(q.z), static_cast<uint32_t>(q.answer)});
    }
    RunRecord record;
    recordTriangles(mesher, at, record);
    ASSERT_GT(record.triangleCount, 0u);
    if (threads == 1) {
      firstTriangles = record.triangles;
      firstQueries = queries;
      continue;
    }
    EXPECT_TRUE(queries == firstQueries);
    EXPECT_TRUE(record.triangles == firstTriangles);
  }
}

/// A function of another class: its own evaluation must be called as
/// before, once per tetrahedron in list order, whatever the thread count.
class RecordingFunction : public implicitFunc {
 public:
  using implicitFunc::implicitFunc;
  float evaluateInTetrahedron(const float point[3], Tetrahedron* t, int* status, int flag) override {
    order.push_back(t);
    return implicitFunc::evaluateInTetrahedron(point, t, status, flag) + 1.0f;
  }
  std::vector<Tetrahedron*> order;
};

TEST(ThreadCountDerivedFunction, ItsOwnEvaluationIsCalledOncePerTetrahedronInListOrder) {
  const SurfaceSamples points = sphere(2000, 37);
  RecordingFunction f(points.xyz.data(), points.count(), points.boxMin, points.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  f.threads = 8;
  f.compute();
  SurfaceMesher mesher(&f, nullptr);
  std::vector<Tetrahedron*> tetrahedra;
  mesher.listTetrahedra(tetrahedra);
  mesher.evaluateTetrahedra(false, tetrahedra);
  EXPECT_TRUE(f.order == tetrahedra);
  // The values are the override's.
  for (Tetrahedron* t : tetrahedra) {
    const TetAttributes& a = tetAttributes(t);
    ASSERT_TRUE(a.valueKnown);
    const float plain = valueOfPlainFunction(f, t);
    ASSERT_EQ(bits(a.value), bits(plain + 1.0f));
  }
}

/// Hears a stage's reports, from which threads, and stops the run at a
/// chosen fraction.
struct StageListener {
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;
  std::vector<double> fractions;
  double stopAt = 2.0;  ///< answer false from this fraction on
};

bool listen(const char*, double fraction, void* user) {
  StageListener& l = *static_cast<StageListener*>(user);
  if (std::this_thread::get_id() != l.caller) l.otherThread = true;
  l.fractions.push_back(fraction);
  return fraction < l.stopAt;
}

/// The stage "normals" of samples estimated, run on 8 threads.
TEST(ThreadCountProgress, NormalsReportFromTheCallerInHundredthsAndStopWhenAsked) {
  const SurfaceSamples points = sphere(6000, 41);
  for (double stopAt : {2.0, 0.3}) {
    SCOPED_TRACE(stopAt);
    implicitFunc f(points.xyz.data(), points.count(), points.boxMin, points.boxMax, nullptr);
    ASSERT_NE(f.mesh, nullptr);
    StageListener listener;
    listener.stopAt = stopAt;
    Progress progress(listen, &listener);
    f.progress = &progress;
    f.threads = 8;
    NormalEstimator estimator(f.mesh, f.threads, f.progress);
    progress.beginStage("normals", static_cast<uint64_t>(points.count()));
    if (stopAt > 1.0) {
      estimator.estimateNormals();
      progress.endStage();
      // The caller hears of chunks as they finish (when depends on when it
      // is scheduled) and reports every hundredth passed, once: the start,
      // a hundred hundredths, the end.
      ASSERT_EQ(listener.fractions.size(), 102u);
      for (int k = 0; k <= 100; ++k) EXPECT_DOUBLE_EQ(listener.fractions[k], k / 100.0) << k;
      EXPECT_EQ(listener.fractions.back(), 1.0);
    } else {
      EXPECT_THROW(estimator.estimateNormals(), RunCancelled);
      // The answer false came at the first report from 0.3 on, and the
      // host heard nothing after it. (How much work the threads finish
      // after it depends on when the caller is scheduled to report; the
      // pool's tests bound it by the chunks in hand.)
      ASSERT_FALSE(listener.fractions.empty());
      EXPECT_DOUBLE_EQ(listener.fractions.back(), 0.3);
      for (std::size_t k = 0; k + 1 < listener.fractions.size(); ++k) EXPECT_LT(listener.fractions[k], 0.3);
    }
    EXPECT_FALSE(listener.otherThread);
    EXPECT_TRUE(std::is_sorted(listener.fractions.begin(), listener.fractions.end()));
  }
}

/// The stage "evaluation" of tetrahedra evaluated, run on 8 threads.
TEST(ThreadCountProgress, EvaluationReportsFromTheCallerAndStopsWhenAsked) {
  const SurfaceSamples points = sphere(6000, 43);
  implicitFunc f(points.xyz.data(), points.count(), points.boxMin, points.boxMax, nullptr);
  ASSERT_NE(f.mesh, nullptr);
  f.threads = 8;
  f.compute();
  StageListener listener;
  listener.stopAt = 0.5;
  Progress progress(listen, &listener);
  f.progress = &progress;
  SurfaceMesher mesher(&f, nullptr);
  std::vector<Tetrahedron*> tetrahedra;
  mesher.listTetrahedra(tetrahedra);
  progress.beginStage("evaluation", tetrahedra.size());
  EXPECT_THROW(mesher.evaluateTetrahedra(false, tetrahedra), RunCancelled);
  EXPECT_FALSE(listener.otherThread);
  ASSERT_FALSE(listener.fractions.empty());
  EXPECT_GE(listener.fractions.back(), 0.5);
  EXPECT_LE(listener.fractions.back(), 0.61);
  std::size_t evaluated = 0;
  for (Tetrahedron* t : tetrahedra) evaluated += tetAttributes(t).valueKnown ? 1 : 0;
  // The evaluation stops within the slice (a tenth of the tetrahedra, run
  // in parallel) where the host said stop: the slices are run one after
  // the other, so this holds however the threads are scheduled.
  EXPECT_GE(evaluated, tetrahedra.size() / 2);
  EXPECT_LE(evaluated, tetrahedra.size() * 6 / 10 + 8 * 512);
}

TEST(ThreadCountOutliers, MarkTheSamePointsAndSpacingForAnyThreadCount) {
  // A noisy sphere, stray points in its box and a few just above it.
  std::mt19937 random(51);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> box(-1.5, 1.5);
  std::vector<float> xyz;
  for (int i = 0; i < 6000; ++i) {
    const double v[3] = {gauss(random), gauss(random), gauss(random)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double r = (i % 100 == 0 ? 1.06 : 1.0) + 0.004 * gauss(random);
    for (int k = 0; k < 3; ++k) xyz.push_back(static_cast<float>(r * v[k] / len));
  }
  for (int i = 0; i < 300; ++i) xyz.push_back(static_cast<float>(box(random)));
  const int count = static_cast<int>(xyz.size() / 3);
  std::vector<uint8_t> first;
  double firstSpacing = 0;
  for (int threads : kThreadCounts) {
    std::vector<uint8_t> use(static_cast<std::size_t>(count), 1);
    double spacing = 0;
    const int marked = markOutliers(xyz.data(), count, use, OutlierSettings(), &spacing, threads);
    EXPECT_GT(marked, 50);
    if (first.empty()) {
      first = use;
      firstSpacing = spacing;
      continue;
    }
    EXPECT_EQ(use, first) << threads << " threads";
    EXPECT_EQ(spacing, firstSpacing) << threads << " threads";
  }
}

TEST(ThreadCountConfidence, IsTheSameForAnyThreadCount) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  const int n = 20000, m = 30000;
  std::vector<float> xyz(3 * n);
  for (float& v : xyz) v = coordinate(rng);
  std::vector<int32_t> tri(3 * m);
  for (int32_t& v : tri) v = int32_t(rng() % n);
  const std::vector<float> one = zormesh::triangleConfidence(xyz.data(), n, tri.data(), m, 1);
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(zormesh::triangleConfidence(xyz.data(), n, tri.data(), m, threads), one) << threads << " threads";
  }
}

/// The robust mode after the plain run on `threads` threads: its report's
/// counts (into `census`) and the labelled surface's triangles.
RunRecord robustSurface(const SurfaceSamples& points, int threads, bool regularise) {
  RunRecord out;
  const std::unique_ptr<implicitFunc> function = computedFunction(points, threads);
  if (function == nullptr) return out;
  const auto at = positions(*function->mesh);
  SurfaceMesher mesher(function.get(), nullptr);
  mesher.run(false);
  RobustSurfaceSettings settings;
  settings.regularise = regularise;
  const RobustSurfaceReport report = makeSurfaceRobust(mesher, settings);
  EXPECT_TRUE(report.labelling.manifold());
  EXPECT_TRUE(report.triangulationReplaced);
  const ManifoldLabellingReport& l = report.labelling;
  out.census = {l.irregularBefore, l.movedFromShell, l.repairMoves, l.carvedTetrahedra, l.insideTetrahedra,
                l.surfacePieces, report.componentsDropped, report.componentsKept, report.triangles};
  recordTriangles(mesher, at, out);
  return out;
}

TEST(ThreadCountRobustSurface, RepairsToTheSameLabelsAndTrianglesForAnyThreadCount) {
  // Noise of about the spacing: the extraction's sides leave irregular
  // samples for the repair and the carving, and crumbs to drop.
  const SurfaceSamples points = noisySphere(5000);
  for (const bool regularise : {false, true}) {
    RunRecord first;
    for (int threads : kThreadCounts) {
      const RunRecord r = robustSurface(points, threads, regularise);
      if (threads == kThreadCounts[0]) {
        first = r;
        ASSERT_FALSE(first.census.empty());
        if (!regularise) {
          EXPECT_GT(first.census[0], 0) << "no sample to repair";
        }
        EXPECT_GT(first.triangleCount, 1000u);
        continue;
      }
      EXPECT_EQ(r.census, first.census) << threads << " threads, regularise " << regularise;
      EXPECT_EQ(r.triangles, first.triangles) << threads << " threads, regularise " << regularise;
    }
  }
}

/// Labels of the tetrahedra of a random mesh with inside pieces of many
/// sizes: a large ball with a cavity, two small balls, and single
/// tetrahedra scattered outside the large ball (crumbs) and inside it
/// (bubbles). Tetrahedra with a corner that is not a sample stay outside.
std::vector<uint8_t> piecesOfManySizes(const ManifoldLabelling& labelling) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<uint8_t> inside(labelling.number.size(), 0);
  auto within = [](const double* c, double x, double y, double z, double r) {
    return (c[0] - x) * (c[0] - x) + (c[1] - y) * (c[1] - y) + (c[2] - z) * (c[2] - z) < r * r;
  };
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (!labelling.hasSampleCorners(t)) continue;
    double c[3] = {0, 0, 0};
    for (const TetVertex* v : t->vertex) {
      c[0] += v->x / 4.0;
      c[1] += v->y / 4.0;
      c[2] += v->z / 4.0;
    }
    const double scatter = unit(rng);
    bool in = within(c, 0, 0, 0, 0.55) && !within(c, 0.2, 0, 0, 0.15);
    if (scatter < 0.03) in = !in;
    in = in || within(c, 0.7, 0.7, 0.7, 0.15) || within(c, -0.7, 0.7, -0.7, 0.22);
    inside[labelling.number(t)] = in ? 1 : 0;
  }
  return inside;
}

/// The volumes of the inside pieces of `inside`, by a search of its own.
std::vector<double> insidePieceVolumes(const ManifoldLabelling& labelling, const std::vector<uint8_t>& inside) {
  std::vector<uint8_t> seen(inside.size(), 0);
  std::vector<double> volumes;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (inside[labelling.number(t)] == 0 || seen[labelling.number(t)] != 0) continue;
    double volume = 0;
    std::vector<Tetrahedron*> queue{t};
    seen[labelling.number(t)] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q) {
      volume += tetrahedronVolume(queue[q]);
      for (Tetrahedron* n : queue[q]->neighbour) {
        if (n == nullptr || inside[labelling.number(n)] == 0 || seen[labelling.number(n)] != 0) continue;
        seen[labelling.number(n)] = 1;
        queue.push_back(n);
      }
    }
    volumes.push_back(volume);
  }
  return volumes;
}

/// A mesh of 3000 samples labelled by piecesOfManySizes, with the volumes
/// of its inside pieces, smallest first.
struct ManyPieces {
  std::unique_ptr<TetMesh> mesh = zormesh_test::sampleTetMesh(3000, 5);
  std::vector<uint8_t> given;
  std::vector<double> volumes;
  ManyPieces() {
    ManifoldLabelling probe(*mesh);
    given = piecesOfManySizes(probe);
    volumes = insidePieceVolumes(probe, given);
    std::sort(volumes.begin(), volumes.end());
  }
};

TEST(ThreadCountSmallComponents, DropTheSameComponentsForAnyThreadCountAndFraction) {
  // On several threads the volumes are summed in another order than on one,
  // and a comparison too near the threshold to tell is left to the one-thread
  // rule: fractions that put a piece's volume right at the threshold (within
  // a few units of roundoff of it) take that way, the others the threads'.
  const ManyPieces many;
  const std::unique_ptr<TetMesh>& mesh = many.mesh;
  const std::vector<uint8_t>& given = many.given;
  const std::vector<double>& volumes = many.volumes;
  ASSERT_GT(volumes.size(), 20u);
  const double largest = volumes.back();
  // Fractions one unit of roundoff apart around the ratio of a piece of
  // middle size to the largest: some put the threshold between the two sums.
  std::vector<double> fractions = {1e-4, 1e-3, 0.01, 0.1, 0.5};
  double near = volumes[volumes.size() / 2] / largest;
  for (int ulps = 0; ulps < 12; ++ulps) near = std::nextafter(near, 0.0);
  for (int ulps = 0; ulps < 24; ++ulps) fractions.push_back(near = std::nextafter(near, 1.0));
  std::vector<std::unique_ptr<ManifoldLabelling>> labellings;
  for (int threads : kThreadCounts) labellings.push_back(std::make_unique<ManifoldLabelling>(*mesh, threads));
  for (const double fraction : fractions) {
    std::vector<uint8_t> firstLabels;
    int firstDropped = 0, firstKept = 0;
    for (std::size_t k = 0; k < labellings.size(); ++k) {
      ManifoldLabelling& labelling = *labellings[k];
      labelling.inside = given;
      int kept = 0;
      const int dropped = dropSmallComponents(labelling, fraction, kept);
      if (k == 0) {
        firstLabels = labelling.inside;
        firstDropped = dropped;
        firstKept = kept;
        if (fraction == 0.1) {
          EXPECT_GT(dropped, 20) << "no crumb or bubble dropped";
          EXPECT_GE(kept, 1);
          EXPECT_NE(firstLabels, given);
        }
        continue;
      }
      const int threads = kThreadCounts[k];
      EXPECT_EQ(dropped, firstDropped) << threads << " threads, fraction " << fraction;
      EXPECT_EQ(kept, firstKept) << threads << " threads, fraction " << fraction;
      EXPECT_TRUE(labelling.inside == firstLabels) << threads << " threads, fraction " << fraction;
    }
  }
}

TEST(ThreadCountSmallComponents, TheFastWayDropsWhatTheFloodDropsRightAtTheThreshold) {
  // dropSmallComponents finds the components by union-find and sums their
  // volumes in list order at every thread count, and leaves a comparison
  // within its margin to the flood: at fractions a few units of roundoff
  // either side of pieces' volume ratios, both ways must drop the same. The
  // surface faces it hands back are those of the labels it leaves.
  const ManyPieces many;
  const std::size_t pieces = many.volumes.size();
  ASSERT_GT(pieces, 20u);
  std::vector<std::unique_ptr<ManifoldLabelling>> labellings;
  for (int threads : kThreadCounts) labellings.push_back(std::make_unique<ManifoldLabelling>(*many.mesh, threads));
  for (const std::size_t piece : {std::size_t{0}, pieces / 3, pieces / 2, pieces - 2}) {
    double fraction = many.volumes[piece] / many.volumes.back();
    for (int ulps = 0; ulps < 12; ++ulps) fraction = std::nextafter(fraction, 0.0);
    std::vector<int> floodDrops;
    for (int step = 0; step < 24; ++step) {
      fraction = std::nextafter(fraction, 1.0);
      ManifoldLabelling& reference = *labellings[0];
      reference.inside = many.given;
      int floodKept = 0;
      const int floodDropped = dropSmallComponentsByFlood(reference, fraction, floodKept);
      const std::vector<uint8_t> floodLabels = reference.inside;
      floodDrops.push_back(floodDropped);
      for (std::size_t k = 0; k < labellings.size(); ++k) {
        ManifoldLabelling& labelling = *labellings[k];
        labelling.inside = many.given;
        int kept = 0;
        SurfaceFaces faces;
        const int dropped = dropSmallComponents(labelling, fraction, kept, &faces);
        SurfaceFaces listed;
        labelling.surfaceFaces(listed);
        EXPECT_TRUE(faces == listed) << kThreadCounts[k] << " threads: the faces handed back are not the result's";
        EXPECT_EQ(dropped, floodDropped) << kThreadCounts[k] << " threads, piece " << piece << ", step " << step;
        EXPECT_EQ(kept, floodKept) << kThreadCounts[k] << " threads, piece " << piece << ", step " << step;
        EXPECT_TRUE(labelling.inside == floodLabels) << kThreadCounts[k] << " threads, piece " << piece;
      }
    }
    // The sweep crosses the threshold of the piece it is centred on.
    EXPECT_NE(floodDrops.front(), floodDrops.back()) << "piece " << piece;
  }
}

}  // namespace
}  // namespace zormesh
