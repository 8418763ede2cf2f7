// Times two of CGAL's surface reconstructions on the same unoriented float
// points that zormesh's reconstruction receives, as yardsticks for it:
//
//  afsr     CGAL::advancing_front_surface_reconstruction on the points, with
//           its default parameters, the facets returned as index triples.
//           The whole call is timed (it builds its own Delaunay
//           triangulation, which is part of the work).
//  poisson  what a user holding unoriented points does for CGAL's Poisson
//           reconstruction, which needs oriented normals: normals by
//           CGAL::jet_estimate_normals (18 neighbours) oriented by
//           CGAL::mst_orient_normals (18 neighbours), the points left
//           unoriented dropped as CGAL's examples do, then
//           CGAL::compute_average_spacing (6 neighbours) and
//           CGAL::poisson_surface_reconstruction_delaunay into a Surface_mesh
//           with the function's default meshing criteria (facet angle at
//           least 20 degrees, Delaunay ball radius at most 30 average
//           spacings, centre distance at most 0.375 of one), which give far
//           fewer triangles than there are input points. The normal
//           estimation and the average spacing run with
//           CGAL::Sequential_tag, the Poisson solver and mesher are
//           sequential without TBB, so everything is single-threaded like
//           zormesh. Needs Eigen; built only when the build defines
//           ZORMESH_BENCH_CGAL_EIGEN3.
//
// Usage: cgal_reconstruction_bench afsr|poisson sphere|torus|file N|PATH [OUT.off]
// The points are generated (point_generator.h) or read from a point file in
// zormesh's format before measuring. With OUT.off the mesh is written there
// after measuring (OFF: the vertices, all input points for afsr, then the
// triangles), so that other tools can measure it against the truth. Prints one line of key=value fields:
// seconds is the time of the measured work (for poisson the sum of
// normals_seconds, spacing_seconds and reconstruction_seconds), and
// peak_bytes_per_point the peak resident growth over that work divided by
// the number of input points. The output's counts (facets, and edges used by
// one facet or by more than two) are taken after measuring. CGAL's default
// random generator gets a fixed seed, so that the Poisson mesher's random
// start points, and so its output, are the same in every run.

#include <CGAL/Advancing_front_surface_reconstruction.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Random.h>

#ifdef ZORMESH_BENCH_CGAL_EIGEN3
#include <CGAL/Surface_mesh.h>
#include <CGAL/compute_average_spacing.h>
#include <CGAL/jet_estimate_normals.h>
#include <CGAL/mst_orient_normals.h>
#include <CGAL/poisson_surface_reconstruction.h>
#include <CGAL/property_map.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory_probe.h"
#include "point_generator.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Clock = std::chrono::steady_clock;

/// The seed of CGAL's default random generator in every run.
constexpr unsigned kCgalSeed = 20240101;

/// Prints the usage line and returns the exit status for a bad command line.
int usage(const char* program) {
  std::fprintf(stderr, "usage: %s afsr|poisson sphere|torus|file N|PATH [OUT.off]\n", program);
  return 2;
}

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

/// Edge counts of a triangle soup: edges used by exactly one triangle (on a
/// boundary or a hole) and by more than two (non-manifold).
struct EdgeCounts {
  size_t boundary = 0;
  size_t nonManifold = 0;
};

/// Counts the edges of triangles given as vertex index triples.
EdgeCounts countEdges(const std::vector<std::array<size_t, 3>>& triangles) {
  std::unordered_map<uint64_t, uint32_t> uses;
  uses.reserve(triangles.size() * 2);
  for (const auto& t : triangles) {
    for (int e = 0; e < 3; ++e) {
      const uint64_t a = t[e];
      const uint64_t b = t[(e + 1) % 3];
      ++uses[std::min(a, b) << 32 | std::max(a, b)];
    }
  }
  EdgeCounts counts;
  for (const auto& entry : uses) {
    if (entry.second == 1) ++counts.boundary;
    if (entry.second > 2) ++counts.nonManifold;
  }
  return counts;
}

/// The input: the points as CGAL points, the distribution's name and, for a
/// file, its path; where the mesh goes (empty: nowhere).
struct Input {
  std::vector<Point> points;
  const char* dist = "";
  std::string source;
  std::string output;
};

/// Writes vertices and triangles as an OFF file, coordinates with 17
/// significant digits (they read back to the same doubles).
/// @return false when the file could not be written (said on stderr)
bool writeOff(const std::string& path, const std::vector<Point>& vertices,
              const std::vector<std::array<size_t, 3>>& triangles) {
  std::ofstream out(path);
  out.precision(17);
  out << "OFF\n" << vertices.size() << ' ' << triangles.size() << " 0\n";
  for (const Point& p : vertices) out << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  for (const auto& t : triangles) out << "3 " << t[0] << ' ' << t[1] << ' ' << t[2] << '\n';
  out.close();
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

/// Measured figures common to both methods.
struct Result {
  double seconds = 0;
  double bytesPerPoint = 0;
  const char* memMethod = "";
  size_t facets = 0;
  EdgeCounts edges;
};

void printCommonTail(const Result& r, const Input& input) {
  std::printf(
      " peak_bytes_per_point=%.1f facets=%zu boundary_edges=%zu nonmanifold_edges=%zu mem=%s",
      r.bytesPerPoint, r.facets, r.edges.boundary, r.edges.nonManifold, r.memMethod);
  if (!input.source.empty()) std::printf(" source=%s", input.source.c_str());
  std::printf("\n");
}

int runAfsr(const Input& input) {
  const std::vector<Point>& points = input.points;
  std::vector<std::array<size_t, 3>> facets;

  zormesh::bench::PeakResidentMeter meter;
  meter.begin();
  const auto start = Clock::now();
  CGAL::advancing_front_surface_reconstruction(points.begin(), points.end(),
                                               std::back_inserter(facets));
  const auto stop = Clock::now();
  meter.end();

  Result r;
  r.seconds = secondsBetween(start, stop);
  r.bytesPerPoint = static_cast<double>(meter.growth()) / static_cast<double>(points.size());
  r.memMethod = meter.method();
  r.facets = facets.size();
  r.edges = countEdges(facets);
  std::printf("tool=cgal_afsr dist=%s n=%zu seconds=%.6f", input.dist, points.size(), r.seconds);
  printCommonTail(r, input);
  if (!input.output.empty() && !writeOff(input.output, points, facets)) return 1;
  return 0;
}

#ifdef ZORMESH_BENCH_CGAL_EIGEN3

using Vector = Kernel::Vector_3;
using PointWithNormal = std::pair<Point, Vector>;
using PointMap = CGAL::First_of_pair_property_map<PointWithNormal>;
using NormalMap = CGAL::Second_of_pair_property_map<PointWithNormal>;
using Mesh = CGAL::Surface_mesh<Point>;

/// Neighbours of the jet fitting and of the orientation's graph.
constexpr unsigned kNormalNeighbours = 18;
/// Neighbours of the average spacing.
constexpr unsigned kSpacingNeighbours = 6;

int runPoisson(const Input& input) {
  const size_t n = input.points.size();
  // The point-with-normal records are the input representation the
  // functions work on; they are filled before measuring, the normals zero.
  std::vector<PointWithNormal> records;
  records.reserve(n);
  for (const Point& p : input.points) records.emplace_back(p, Vector(0, 0, 0));

  Mesh mesh;
  zormesh::bench::PeakResidentMeter meter;
  meter.begin();
  const auto start = Clock::now();
  CGAL::jet_estimate_normals<CGAL::Sequential_tag>(
      records, kNormalNeighbours, CGAL::parameters::point_map(PointMap()).normal_map(NormalMap()));
  const auto unorientedBegin = CGAL::mst_orient_normals(
      records, kNormalNeighbours, CGAL::parameters::point_map(PointMap()).normal_map(NormalMap()));
  const size_t unoriented = static_cast<size_t>(records.end() - unorientedBegin);
  records.erase(unorientedBegin, records.end());
  const auto normalsDone = Clock::now();
  const double spacing = CGAL::compute_average_spacing<CGAL::Sequential_tag>(
      records, kSpacingNeighbours, CGAL::parameters::point_map(PointMap()));
  const auto spacingDone = Clock::now();
  const bool succeeded = CGAL::poisson_surface_reconstruction_delaunay(
      records.begin(), records.end(), PointMap(), NormalMap(), mesh, spacing);
  const auto stop = Clock::now();
  meter.end();

  Result r;
  r.seconds = secondsBetween(start, stop);
  r.bytesPerPoint = static_cast<double>(meter.growth()) / static_cast<double>(n);
  r.memMethod = meter.method();
  r.facets = mesh.number_of_faces();
  std::vector<std::array<size_t, 3>> triangles;
  triangles.reserve(r.facets);
  for (const Mesh::Face_index f : mesh.faces()) {
    std::array<size_t, 3> t{};
    int i = 0;
    for (const Mesh::Vertex_index v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
      if (i < 3) t[i] = static_cast<size_t>(v);
      ++i;
    }
    triangles.push_back(t);
  }
  r.edges = countEdges(triangles);
  std::printf(
      "tool=cgal_poisson dist=%s n=%zu seconds=%.6f normals_seconds=%.6f spacing_seconds=%.6f "
      "reconstruction_seconds=%.6f",
      input.dist, n, r.seconds, secondsBetween(start, normalsDone),
      secondsBetween(normalsDone, spacingDone), secondsBetween(spacingDone, stop));
  std::printf(" succeeded=%s unoriented=%zu average_spacing=%.6g vertices=%zu",
              succeeded ? "yes" : "no", unoriented, spacing,
              static_cast<size_t>(mesh.number_of_vertices()));
  printCommonTail(r, input);
  if (!input.output.empty()) {
    // Surface_mesh numbers its vertices 0 .. n - 1 when nothing was removed,
    // as the triangles above assume.
    std::vector<Point> vertices;
    vertices.reserve(mesh.number_of_vertices());
    for (const Mesh::Vertex_index v : mesh.vertices()) vertices.push_back(mesh.point(v));
    if (!writeOff(input.output, vertices, triangles)) return 1;
  }
  return succeeded ? 0 : 1;
}

#endif  // ZORMESH_BENCH_CGAL_EIGEN3

}  // namespace

int main(int argc, char** argv) {
  using namespace zormesh;
  if (argc != 4 && argc != 5) return usage(argv[0]);
  // CGAL's default random generator is seeded from the clock; a fixed seed
  // makes its random choices, and so the output, the same in every run.
  CGAL::get_default_random() = CGAL::Random(kCgalSeed);
  const bool afsr = std::strcmp(argv[1], "afsr") == 0;
  const bool poisson = std::strcmp(argv[1], "poisson") == 0;
  if (!afsr && !poisson) return usage(argv[0]);
#ifndef ZORMESH_BENCH_CGAL_EIGEN3
  if (poisson) {
    std::fprintf(stderr, "%s: built without Eigen3, so without the poisson method\n", argv[0]);
    return 3;
  }
#endif

  // The same float values as zormesh receives, widened to double, converted
  // before measuring so that neither the floats nor the CGAL points count.
  Input input;
  if (argc == 5) input.output = argv[4];
  std::vector<float> xyz;
  if (std::strcmp(argv[2], "file") == 0) {
    bench::PointFile file = bench::readPointFile(argv[3]);
    if (!file.ok) {
      std::fprintf(stderr, "%s: %s\n", argv[0], file.error.c_str());
      return 1;
    }
    xyz.swap(file.xyz);
    input.dist = "file";
    input.source = argv[3];
  } else {
    bench::Distribution distribution;
    size_t n = 0;
    if (!bench::parseDistribution(argv[2], &distribution) ||
        distribution == bench::Distribution::Cube || !bench::parseCount(argv[3], &n)) {
      return usage(argv[0]);
    }
    xyz = bench::generatePoints(distribution, n);
    input.dist = bench::distributionName(distribution);
  }
  const size_t n = xyz.size() / 3;
  input.points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    input.points.emplace_back(static_cast<double>(xyz[3 * i]), static_cast<double>(xyz[3 * i + 1]),
                              static_cast<double>(xyz[3 * i + 2]));
  }
  std::vector<float>().swap(xyz);

#ifdef ZORMESH_BENCH_CGAL_EIGEN3
  if (poisson) return runPoisson(input);
#endif
  return runAfsr(input);
}
