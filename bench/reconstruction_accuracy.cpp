// The measures of a reconstructed mesh file against the true surface, for
// comparing reconstructions made by different programs (zormesh, CGAL) on
// the same points: each program writes its mesh, this tool reads it back.
//
// Usage:
//   reconstruction_accuracy points sphere|torus N NOISE SEED OUT.pts
//   reconstruction_accuracy measure MESH TRUTH
//
// "points" writes N points of the unit sphere, or of the torus R = 1,
// r = 0.4, with Gaussian noise of NOISE times the true box diagonal in each
// coordinate, as a point file in zormesh's format (the count, the box, then
// x y z per line, each float written with nine significant digits so that it
// reads back to the same float). They are the same points as
// zormesh_robust_bench draws for the same arguments.
//
// "measure" reads MESH (PLY, OBJ, OFF or STL) and prints one line of
// key=value fields: its topology from the census the program's reports use
// (vertices, triangles, components, border, non-manifold and misoriented
// edges, non-manifold vertices, the genus of the largest component, -1 when
// it has none), and its accuracy against TRUTH, an OFF mesh (e.g. the truth
// of examples/robust/make_robust_sets.js) or "sphere" / "torus" (the exact
// surfaces above): the symmetric Chamfer distance over 100,000 samples a
// side, in units of the truth's box diagonal, and area and enclosed volume
// as ratios to the truth's.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/io_error.h"
#include "io/mesh_reader.h"
#include "io/mesh_report.h"
#include "support/noisy_samples.h"
#include "support/surface_measures.h"
#include "support/surface_samples.h"

namespace {

using zormesh_test::Point3;
using zormesh_test::TriangleSurface;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTorusMajor = 1.0;
constexpr double kTorusMinor = 0.4;
/// Samples a side of the Chamfer distance, and their seed: the same as the
/// robust benchmark's, so that its figures and these compare.
constexpr int kChamferSamples = 100000;
constexpr uint32_t kChamferSeed = 17;

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s points sphere|torus N NOISE SEED OUT.pts\n"
               "       %s measure MESH TRUTH.off|sphere|torus\n",
               program, program);
  return 2;
}

/// The box diagonals of the exact surfaces (the noise is scaled by them).
double sphereDiagonal() { return 2.0 * std::sqrt(3.0); }
double torusDiagonal() {
  const double across = 2 * (kTorusMajor + kTorusMinor);
  return std::sqrt(2 * across * across + (2 * kTorusMinor) * (2 * kTorusMinor));
}

int writePoints(const std::string& shape, int count, double noise, uint32_t seed, const std::string& path) {
  zormesh_test::SurfaceSamples samples;
  if (shape == "sphere") {
    samples = zormesh_test::noisySphere(count, 1.0f, noise * sphereDiagonal(), seed);
  } else {
    samples = zormesh_test::noisyTorus(count, static_cast<float>(kTorusMajor), static_cast<float>(kTorusMinor),
                                       noise * torusDiagonal(), seed);
  }
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  std::fprintf(out, "%d\n%.9g %.9g %.9g\n%.9g %.9g %.9g\n", samples.count(), samples.boxMin[0], samples.boxMin[1],
               samples.boxMin[2], samples.boxMax[0], samples.boxMax[1], samples.boxMax[2]);
  for (std::size_t i = 0; i + 2 < samples.xyz.size(); i += 3) {
    std::fprintf(out, "%.9g %.9g %.9g\n", samples.xyz[i], samples.xyz[i + 1], samples.xyz[i + 2]);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

/// The truth a mesh is measured against.
struct Truth {
  TriangleSurface mesh;  ///< a true mesh, or empty for an exact surface
  std::function<double(const Point3&)> distance;  ///< an exact surface's distance
  std::vector<Point3> samples;                    ///< clean points on the exact surface
  double area = 0, volume = 0, diagonal = 0;
};

bool loadTruth(const std::string& name, Truth& truth, std::string& error) {
  zormesh_test::SurfaceSamples clean;
  if (name == "sphere") {
    zormesh_test::sampleSphere(clean, kChamferSamples, 1.0f, {0, 0, 0}, 1001);
    truth.distance = [](const Point3& p) { return zormesh_test::distanceToSphere(p, 1.0); };
    truth.area = 4 * kPi;
    truth.volume = 4 * kPi / 3;
    truth.diagonal = sphereDiagonal();
  } else if (name == "torus") {
    zormesh_test::sampleTorus(clean, kChamferSamples, static_cast<float>(kTorusMajor),
                              static_cast<float>(kTorusMinor), 1001);
    truth.distance = [](const Point3& p) { return zormesh_test::distanceToTorus(p, kTorusMajor, kTorusMinor); };
    truth.area = 4 * kPi * kPi * kTorusMajor * kTorusMinor;
    truth.volume = 2 * kPi * kPi * kTorusMajor * kTorusMinor * kTorusMinor;
    truth.diagonal = torusDiagonal();
  } else {
    if (!zormesh_test::readOff(name, truth.mesh, error)) return false;
    truth.area = truth.mesh.area();
    truth.volume = truth.mesh.signedVolume();
    truth.diagonal = truth.mesh.boxDiagonal();
    return true;
  }
  truth.samples = zormesh_test::samplePoints(clean);
  return true;
}

int measure(const std::string& meshPath, const std::string& truthName) {
  namespace io = zormesh::io;
  Truth truth;
  std::string error;
  if (!loadTruth(truthName, truth, error)) {
    std::fprintf(stderr, "%s: %s\n", truthName.c_str(), error.c_str());
    return 1;
  }
  io::TriangleMesh mesh;
  try {
    mesh = io::readMesh(meshPath);
  } catch (const io::IoError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const zormesh::SurfaceCensus census = io::meshCensus(mesh);
  long long largestGenus = -1, largestTriangles = 0;
  for (const zormesh::CensusComponent& c : census.components) {
    if (c.triangles > largestTriangles) {
      largestTriangles = c.triangles;
      largestGenus = c.genus;
    }
  }
  TriangleSurface surface;
  surface.positions.reserve(mesh.vertexCount());
  for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
    surface.positions.push_back({mesh.xyz[3 * v], mesh.xyz[3 * v + 1], mesh.xyz[3 * v + 2]});
  }
  surface.triangles.reserve(mesh.triangleCount());
  for (std::size_t t = 0; t < mesh.triangleCount(); ++t) {
    surface.triangles.push_back({mesh.triangles[3 * t], mesh.triangles[3 * t + 1], mesh.triangles[3 * t + 2]});
  }
  const double chamfer =
      truth.mesh.triangles.empty()
          ? zormesh_test::chamferDistance(surface, truth.distance, truth.samples, kChamferSamples, kChamferSeed)
          : zormesh_test::chamferDistance(surface, truth.mesh, kChamferSamples, kChamferSeed);
  std::printf(
      "vertices=%lld triangles=%lld components=%zu border_edges=%lld nonmanifold_edges=%lld "
      "nonmanifold_vertices=%lld misoriented_edges=%lld largest_genus=%lld chamfer=%.3e area_ratio=%.3f "
      "volume_ratio=%.3f\n",
      static_cast<long long>(census.vertices), static_cast<long long>(census.triangles), census.components.size(),
      static_cast<long long>(census.borderEdges), static_cast<long long>(census.nonManifoldEdges),
      static_cast<long long>(census.nonManifoldVertices), static_cast<long long>(census.misorientedEdges),
      largestGenus, chamfer / truth.diagonal, surface.area() / truth.area, surface.signedVolume() / truth.volume);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "points") == 0 && argc == 7) {
    const std::string shape = argv[2];
    const int count = std::atoi(argv[3]);
    const double noise = std::atof(argv[4]);
    if ((shape != "sphere" && shape != "torus") || count < 4 || !(noise >= 0)) return usage(argv[0]);
    return writePoints(shape, count, noise, static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)), argv[6]);
  }
  if (argc == 4 && std::strcmp(argv[1], "measure") == 0) return measure(argv[2], argv[3]);
  return usage(argv[0]);
}
