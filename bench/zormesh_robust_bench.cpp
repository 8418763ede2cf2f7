// The topology and accuracy of zormesh's reconstruction on noisy, partial and
// uneven samples, before and after the manifold labelling of the tetrahedra.
//
// Usage:
//   zormesh_robust_bench file POINTS.pts TRUTH.off
//   zormesh_robust_bench sphere|torus N NOISE [SEED]
//
// "file" reconstructs the points of a point file and compares with the mesh
// TRUTH (e.g. the sets of examples/robust/make_robust_sets.js). "sphere" and
// "torus" draw N points of the unit sphere, or of the torus R = 1, r = 0.4,
// with Gaussian noise of NOISE times the true box diagonal in each
// coordinate, and compare with the analytic surface.
//
// The reconstruction is the plain one (implicit function, normals from the
// Voronoi poles, SurfaceMesher::run with its edge repair). Its tetrahedra are
// then read back as labels: inside when the sign of the circumcentre value
// times the repair's side sign is positive, with |value| as the confidence,
// and ManifoldLabelling makes them manifold. Prints three lines of key=value
// fields: the run's surface (stage=today), the surface of the labels read
// back before any change (stage=labels; it must be the same surface), and
// the result (stage=manifold). Distances are in units of the true box
// diagonal; area and volume as ratios to the truth's.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/normal_estimator.h"
#include "platform/message_stream.h"
#include "point_generator.h"
#include "support/noisy_samples.h"
#include "support/surface_checker.h"
#include "support/surface_measures.h"
#include "surface/manifold_extraction.h"
#include "surface/manifold_labelling.h"
#include "surface/point_denoising.h"
#include "surface/surface_mesher.h"
#include "surface/tet_min_cut.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

using Clock = std::chrono::steady_clock;
using zormesh_test::Point3;
using zormesh_test::TriangleSurface;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s file POINTS.pts TRUTH.off | sphere|torus N NOISE [SEED]\n", program);
  return 2;
}

/// The truth a surface is measured against.
struct Truth {
  TriangleSurface mesh;                 ///< the true mesh, when known as one
  bool analytic = false;
  std::function<double(const Point3&)> distance;  ///< analytic: exact distance
  std::vector<Point3> samples;          ///< analytic: clean points on it
  double area = 0, volume = 0, diagonal = 0;
};

/// Triangles given by vertex records, with positions in the caller's frame.
class SurfaceBuilder {
 public:
  explicit SurfaceBuilder(const zormesh::CoordinateFrame& frame) : frame_(frame) {}
  void add(const zormesh::TetVertex* const corner[3]) {
    std::array<int, 3> t{};
    for (int k = 0; k < 3; ++k) {
      auto it = numbers_.find(corner[k]);
      if (it == numbers_.end()) {
        float out[3];
        frame_.toCaller(corner[k]->position(), out);
        it = numbers_.emplace(corner[k], static_cast<int>(surface.positions.size())).first;
        surface.positions.push_back({out[0], out[1], out[2]});
      }
      t[k] = it->second;
    }
    surface.triangles.push_back(t);
  }
  TriangleSurface surface;

 private:
  const zormesh::CoordinateFrame& frame_;
  std::unordered_map<const zormesh::TetVertex*, int> numbers_;
};

/// The surface of a labelling, in the caller's frame.
TriangleSurface surfaceOf(const zormesh::ManifoldLabelling& labelling) {
  std::vector<std::array<zormesh::TetVertex*, 3>> triangles;
  labelling.surfaceTriangles(triangles);
  SurfaceBuilder builder(labelling.mesh.frame);
  for (const auto& t : triangles) builder.add(t.data());
  return builder.surface;
}

/// Whether two surfaces have the same oriented triangles on the same
/// points, in any order.
bool sameTriangles(const TriangleSurface& a, const TriangleSurface& b) {
  auto keys = [](const TriangleSurface& s) {
    std::vector<std::array<Point3, 3>> out;
    for (const auto& t : s.triangles) {
      std::array<Point3, 3> k = {s.positions[t[0]], s.positions[t[1]], s.positions[t[2]]};
      // The same cyclic order starting from the least corner.
      while (!(k[0] <= k[1] && k[0] <= k[2])) std::rotate(k.begin(), k.begin() + 1, k.end());
      out.push_back(k);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  return keys(a) == keys(b);
}

void printFigures(const std::string& stage, const std::string& name, int n, const TriangleSurface& s, const Truth& truth,
                  double runSeconds, const std::string& extra) {
  const zormesh_test::SurfaceReport r = zormesh_test::analyseSurface(s.triangles, s.positions);
  int genusSum = 0, withoutGenus = 0, largest = -1, largestTriangles = 0;
  for (std::size_t c = 0; c < r.components.size(); ++c) {
    if (r.components[c].genus >= 0) {
      genusSum += r.components[c].genus;
    } else {
      ++withoutGenus;
    }
    if (r.components[c].triangles > largestTriangles) {
      largestTriangles = r.components[c].triangles;
      largest = static_cast<int>(c);
    }
  }
  const double chamfer = truth.analytic
                             ? zormesh_test::chamferDistance(s, truth.distance, truth.samples, 100000, 17)
                             : zormesh_test::chamferDistance(s, truth.mesh, 100000, 17);
  int euler = 0;
  for (const auto& c : r.components) euler += c.euler;
  std::printf(
      "stage=%s set=%s n=%d seconds=%.3f triangles=%d components=%zu border_edges=%d nonmanifold_edges=%d "
      "nonmanifold_vertices=%d misoriented_edges=%d euler=%d genus_sum=%d components_without_genus=%d "
      "largest_genus=%d chamfer=%.3e area_ratio=%.3f volume_ratio=%.3f%s\n",
      stage.c_str(), name.c_str(), n, runSeconds, r.triangles, r.components.size(), r.borderEdges, r.nonManifoldEdges,
      r.nonManifoldVertices, r.misorientedEdges, euler, genusSum, withoutGenus,
      largest >= 0 ? r.components[largest].genus : -1, chamfer / truth.diagonal, r.area / truth.area,
      r.signedVolume / truth.volume, extra.c_str());
  std::fflush(stdout);
}

/// Runs the plain reconstruction of `xyz`, reads its labels back, makes them
/// manifold and runs the cuts, printing the figures of each stage (names
/// prefixed by `prefix`). Returns whether every labelling came out manifold.
bool measure(const std::string& prefix, const std::vector<float>& xyz, const float boxMin[3], const float boxMax[3],
             const Truth& truth, const std::string& name) {
  using namespace zormesh;
  const int n = static_cast<int>(xyz.size() / 3);
  auto stage = [&](const char* s) { return prefix + s; };

  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet != nullptr) MessageStream = quiet;
  const auto t0 = Clock::now();
  implicitFunc function(xyz.data(), n, boxMin, boxMax, nullptr);
  function.estimator = new NormalEstimator(function.mesh);
  function.estimator->estimateNormals();
  function.estimator->propagateOrientation();
  function.estimator->orientOutward();
  function.estimator->finaliseNormals();
  SurfaceMesher mesher(&function, nullptr);
  mesher.run(false);
  const auto t1 = Clock::now();
  if (quiet != nullptr) MessageStream = stderr;

  TetMesh& mesh = *function.mesh;
  SurfaceBuilder today(mesh.frame);
  for (const SurfaceTriangle* t = mesher.triangulation.head->next; t != mesher.triangulation.tail; t = t->next) {
    today.add(t->corner);
  }
  printFigures(stage("today"), name, n, today.surface, truth, seconds(t0, t1), "");

  // The labels the run ended with.
  ManifoldLabelling labelling(mesh);
  takeExtractionSides(labelling);
  int sideless = 0;
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    const TetAttributes& a = tetAttributes(t);
    sideless += (!a.valueKnown || !(a.value != 0.0f)) ? 1 : 0;
  }
  const TriangleSurface labels = surfaceOf(labelling);
  printFigures(stage("labels"), name, n, labels, truth, 0.0,
               (std::string(sameTriangles(today.surface, labels) ? " same_triangles=yes" : " same_triangles=no") +
                " without_side=" + std::to_string(sideless)));

  const auto t2 = Clock::now();
  const ManifoldLabellingReport report = labelling.makeManifold();
  const auto t3 = Clock::now();
  char extra[512];
  std::snprintf(extra, sizeof extra,
                " unchanged=%s irregular_before=%d moved_from_shell=%d repair_moves=%d carved=%d reseeded=%s "
                "inside=%d irregular_after=%d manifold=%s",
                report.unchanged ? "yes" : "no", report.irregularBefore, report.movedFromShell, report.repairMoves,
                report.carvedTetrahedra, report.reseeded ? "yes" : "no", report.insideTetrahedra,
                report.irregularAfter, report.manifold() ? "yes" : "no");
  printFigures(stage("manifold"), name, n, surfaceOf(labelling), truth, seconds(t2, t3), extra);
  bool manifold = report.manifold();

  // The minimum-cut labelling with the function's values as evidence, for
  // each area weight of ZORMESH_BENCH_AREA_WEIGHTS (default "1"), then made
  // manifold.
  const char* list = std::getenv("ZORMESH_BENCH_AREA_WEIGHTS");
  std::string weightsText = list != nullptr ? list : "1";
  const std::vector<float> evidence = circumcentreValues(labelling);
  for (char* cursor = weightsText.data(); *cursor != '\0';) {
    char* end = nullptr;
    const float weight = std::strtof(cursor, &end);
    if (end == cursor) break;
    cursor = end;
    const auto t4 = Clock::now();
    ManifoldLabelling cut(mesh);
    MinCutWeights weights;
    weights.areaWeight = weight;
    const MinCutReport cutReport = regulariseByMinCut(cut, evidence, weights);
    const auto t5 = Clock::now();
    const ManifoldLabellingReport cutManifold = cut.makeManifold();
    const auto t6 = Clock::now();
    std::snprintf(extra, sizeof extra,
                  " area_weight=%g cut_seconds=%.3f manifold_seconds=%.3f cut_changed=%d irregular_before=%d "
                  "repair_moves=%d carved=%d manifold=%s",
                  weight, seconds(t4, t5), seconds(t5, t6), cutReport.changed, cutManifold.irregularBefore,
                  cutManifold.repairMoves, cutManifold.carvedTetrahedra, cutManifold.manifold() ? "yes" : "no");
    printFigures(stage("mincut"), name, n, surfaceOf(cut), truth, seconds(t4, t6), extra);
    manifold = manifold && cutManifold.manifold();
  }
  return manifold;
}

/// Seconds spent in each stage a run reports to its progress callback, in
/// the order the stages first ran; time between two stages (reported by
/// none) goes to the stage "other".
struct StageClock {
  Clock::time_point last = Clock::now();
  std::string current = "other";
  std::vector<std::pair<std::string, double>> spent;

  void charge(const std::string& stage) {
    const Clock::time_point now = Clock::now();
    auto it = std::find_if(spent.begin(), spent.end(), [&](const auto& e) { return e.first == current; });
    if (it == spent.end()) it = spent.insert(spent.end(), {current, 0.0});
    it->second += seconds(last, now);
    last = now;
    current = stage;
  }
  static bool hear(const char* stage, double fraction, void* user) {
    auto* clock = static_cast<StageClock*>(user);
    if (fraction == 0.0 && clock->current != stage) clock->charge(stage);
    if (fraction == 1.0) clock->charge("other");
    return true;
  }
  std::string text() const {
    std::string out;
    char item[96];
    for (const auto& e : spent) {
      if (e.second < 0.0005) continue;
      std::snprintf(item, sizeof item, "%s%s:%.3f", out.empty() ? "" : ",", e.first.c_str(), e.second);
      out += item;
    }
    return out;
  }
};

/// The exported analyzer on `xyz` (spatially sorted insertion, one
/// thread unless ZORMESH_BENCH_THREADS says otherwise), plain or robust with `denoise` (SetDenoise): the surface a host
/// gets, over the host's own points, with the figures of printFigures and
/// the analyzer's counts.
void measureExported(const std::string& stage, std::vector<float> xyz, float boxMin[3], float boxMax[3],
                     const Truth& truth, const std::string& name, bool robust, float denoise) {
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet != nullptr) zormesh::MessageStream = quiet;
  const int n = static_cast<int>(xyz.size() / 3);
  IFCmdlAnalyzerNoVisu analyzer;
  analyzer.SetInsertOrder(ZOR_INSERT_SPATIALLY_SORTED);
  // ZORMESH_BENCH_THREADS: the analyzer's thread setting (default 1).
  if (const char* threads = std::getenv("ZORMESH_BENCH_THREADS"); threads != nullptr && *threads != '\0') {
    analyzer.SetThreadCount(std::atoi(threads));
  }
  analyzer.SetRobustSurface(robust);
  analyzer.SetDenoise(denoise);
  StageClock stages;
  analyzer.SetProgress(&StageClock::hear, &stages);
  const auto t0 = Clock::now();
  stages.last = t0;
  const bool ok = analyzer.Init(xyz.data(), n, boxMin, boxMax) && analyzer.Run();
  const auto t1 = Clock::now();
  stages.charge("other");
  if (quiet != nullptr) zormesh::MessageStream = stderr;
  if (quiet != nullptr) std::fclose(quiet);
  int count = 0;
  int* indices = nullptr;
  analyzer.GetResult(count, indices);
  // The positions the surface lies over: the smoothed ones with denoising.
  float* used = nullptr;
  int usedCount = 0;
  analyzer.GetPoints(usedCount, used);
  if (used != nullptr && usedCount == n) xyz.assign(used, used + 3 * static_cast<std::size_t>(n));
  std::free(used);
  TriangleSurface surface;
  std::unordered_map<int, int> numbers;
  for (int c = 0; c + 2 < count; c += 3) {
    std::array<int, 3> t{};
    for (int k = 0; k < 3; ++k) {
      const int point = indices[c + k] / 3;
      auto it = numbers.find(point);
      if (it == numbers.end()) {
        it = numbers.emplace(point, static_cast<int>(surface.positions.size())).first;
        surface.positions.push_back({xyz[3 * point], xyz[3 * point + 1], xyz[3 * point + 2]});
      }
      t[k] = it->second;
    }
    surface.triangles.push_back(t);
  }
  // ZORMESH_BENCH_DUMP=DIR: the corner indices and the positions the
  // surface lies over, as raw bytes in DIR/SET.STAGE.bin, to compare runs
  // bit for bit.
  if (const char* dump = std::getenv("ZORMESH_BENCH_DUMP"); dump != nullptr && *dump != '\0') {
    const std::string path = std::string(dump) + "/" + name + "." + stage + ".bin";
    if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(indices, sizeof(int), static_cast<std::size_t>(count), out);
      std::fwrite(xyz.data(), sizeof(float), xyz.size(), out);
      std::fclose(out);
    }
  }
  std::free(indices);
  float* confidence = nullptr;
  int triangles = 0;
  analyzer.GetTriangleConfidence(triangles, confidence);
  int low = 0;
  for (int t = 0; t < triangles; ++t) low += confidence[t] < 0.5f ? 1 : 0;
  std::free(confidence);
  char extra[1024];
  std::snprintf(extra, sizeof extra, " run_ok=%s outliers=%d dropped=%d low_confidence=%d manifold=%s stages=%s",
                ok ? "yes" : "no", analyzer.GetOutliersRemoved(), analyzer.GetComponentsDropped(), low,
                analyzer.GetSurfaceIsManifold() ? "yes" : "no", stages.text().c_str());
  printFigures(stage, name, n, surface, truth, seconds(t0, t1), extra);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc < 4 || argc > 5) return usage(argv[0]);
  const std::string kind = argv[1];
  std::vector<float> xyz;
  float boxMin[3], boxMax[3];
  Truth truth;
  std::string name;
  if (kind == "file") {
    if (argc != 4) return usage(argv[0]);
    bench::PointFile file = bench::readPointFile(argv[2]);
    if (!file.ok) {
      std::fprintf(stderr, "%s\n", file.error.c_str());
      return 1;
    }
    std::string error;
    if (!zormesh_test::readOff(argv[3], truth.mesh, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    xyz = std::move(file.xyz);
    for (int k = 0; k < 3; ++k) {
      boxMin[k] = file.lower[k];
      boxMax[k] = file.upper[k];
    }
    truth.area = truth.mesh.area();
    truth.volume = truth.mesh.signedVolume();
    truth.diagonal = truth.mesh.boxDiagonal();
    name = argv[2];
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
  } else if (kind == "sphere" || kind == "torus") {
    const int n = std::atoi(argv[2]);
    const double noise = std::atof(argv[3]);
    const uint32_t seed = argc == 5 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1u;
    if (n < 4 || !(noise >= 0)) return usage(argv[0]);
    truth.analytic = true;
    zormesh_test::SurfaceSamples samples, clean;
    constexpr double kPi = 3.14159265358979323846;
    if (kind == "sphere") {
      truth.diagonal = 2.0 * std::sqrt(3.0);
      samples = zormesh_test::noisySphere(n, 1.0f, noise * truth.diagonal, seed);
      zormesh_test::sampleSphere(clean, 100000, 1.0f, {0, 0, 0}, seed + 1000);
      truth.distance = [](const Point3& p) { return zormesh_test::distanceToSphere(p, 1.0); };
      truth.area = 4 * kPi;
      truth.volume = 4 * kPi / 3;
    } else {
      const double R = 1.0, r = 0.4;
      truth.diagonal = std::sqrt(2 * (2 * (R + r)) * (2 * (R + r)) + (2 * r) * (2 * r));
      samples = zormesh_test::noisyTorus(n, 1.0f, 0.4f, noise * truth.diagonal, seed);
      zormesh_test::sampleTorus(clean, 100000, 1.0f, 0.4f, seed + 1000);
      truth.distance = [=](const Point3& p) { return zormesh_test::distanceToTorus(p, R, r); };
      truth.area = 4 * kPi * kPi * R * r;
      truth.volume = 2 * kPi * kPi * R * r * r;
    }
    truth.samples = zormesh_test::samplePoints(clean);
    xyz = samples.xyz;
    for (int k = 0; k < 3; ++k) {
      boxMin[k] = samples.boxMin[k];
      boxMax[k] = samples.boxMax[k];
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s_noise%g", kind.c_str(), noise);
    name = buffer;
  } else {
    return usage(argv[0]);
  }
  const int n = static_cast<int>(xyz.size() / 3);
  // ZORMESH_BENCH_EXPORTED=1: only the exported analyzer, plain, robust and
  // robust with automatic smoothing.
  if (const char* exported = std::getenv("ZORMESH_BENCH_EXPORTED"); exported != nullptr && *exported == '1') {
    // ZORMESH_BENCH_ONLY=plain|robust|robust_denoise: that run alone (for
    // a profiler).
    const char* only = std::getenv("ZORMESH_BENCH_ONLY");
    auto wanted = [&](const char* mode) { return only == nullptr || *only == '\0' || std::strcmp(only, mode) == 0; };
    if (wanted("plain")) measureExported("exported_plain", xyz, boxMin, boxMax, truth, name, false, 0);
    if (wanted("robust")) measureExported("exported_robust", xyz, boxMin, boxMax, truth, name, true, 0);
    if (wanted("robust_denoise")) {
      measureExported("exported_robust_denoise", xyz, boxMin, boxMax, truth, name, true, -1);
    }
    return 0;
  }
  bool manifold = measure("", xyz, boxMin, boxMax, truth, name);
  // ZORMESH_BENCH_DENOISE="K:P": the same after jet smoothing over K
  // neighbours in P passes; "auto:P": over the count chosen from the
  // measured noise.
  if (const char* denoise = std::getenv("ZORMESH_BENCH_DENOISE")) {
    DenoiseSettings settings;
    if (std::sscanf(denoise, "auto:%d", &settings.passes) == 1) {
      settings.automatic = true;
    } else if (std::sscanf(denoise, "%d:%d", &settings.neighbours, &settings.passes) != 2) {
      return usage(argv[0]);
    }
    std::vector<float> smooth = xyz;
    const auto t0 = Clock::now();
    const DenoiseReport report = denoisePoints(smooth, boxMin, boxMax, settings);
    const auto t1 = Clock::now();
    std::printf(
        "stage=denoise set=%s n=%d neighbours=%d passes=%d seconds=%.3f plane_fits=%d mean_shift=%.3e "
        "noise=%.3e spacing=%.3e noise_per_spacing=%.3f\n",
        name.c_str(), n, report.neighbours, settings.passes, seconds(t0, t1), report.planeFits,
        report.meanShift / truth.diagonal, report.noise / truth.diagonal, report.spacing / truth.diagonal,
        report.spacing > 0 ? report.noise / report.spacing : 0.0);
    std::fflush(stdout);
    manifold = measure("denoised_", smooth, boxMin, boxMax, truth, name) && manifold;
  }
  return manifold ? 0 : 1;
}
