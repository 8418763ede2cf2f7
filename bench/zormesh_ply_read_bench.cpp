// Reading speed of the point readers: a binary little-endian PLY of N
// points (x y z nx ny nz as float, red green blue as uchar, like a scanner
// writes) and the same points as XYZ text, each read R times with
// zormesh's reader; the median wall time is printed with the rate. The
// files are generated when missing, so that a peer's reader can be timed
// on the very same bytes (see run_ply_read_bench.sh).
//
//   zormesh_ply_read_bench FILE.ply FILE.xyz [N] [R]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "io/point_reader.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

/// Points on a unit sphere with their normals and a colour.
void generate(const std::string& ply, const std::string& xyz, std::size_t n) {
  std::mt19937_64 random(20261226);
  std::normal_distribution<float> gauss;
  std::FILE* p = std::fopen(ply.c_str(), "wb");
  std::FILE* t = std::fopen(xyz.c_str(), "w");
  if (p == nullptr || t == nullptr) {
    std::perror("cannot write the benchmark files");
    std::exit(1);
  }
  std::fprintf(p,
               "ply\nformat binary_little_endian 1.0\ncomment benchmark points\nelement vertex %zu\n"
               "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
               "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
               n);
  for (std::size_t i = 0; i < n; ++i) {
    float v[3] = {gauss(random), gauss(random), gauss(random)};
    const float r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (float& c : v) c /= r;
    unsigned char record[27];
    std::memcpy(record, v, 12);
    std::memcpy(record + 12, v, 12);
    record[24] = 200;
    record[25] = 100;
    record[26] = 50;
    std::fwrite(record, 1, sizeof record, p);
    std::fprintf(t, "%.9g %.9g %.9g\n", v[0], v[1], v[2]);
  }
  std::fclose(p);
  std::fclose(t);
}

double medianSeconds(const std::string& path, int runs, std::size_t& points) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const zormesh::io::PointSet set = zormesh::io::readPoints(path);
    const auto stop = std::chrono::steady_clock::now();
    points = set.size();
    times.push_back(std::chrono::duration<double>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE.ply FILE.xyz [points] [runs]\n", argv[0]);
    return 2;
  }
  const std::string ply = argv[1], xyz = argv[2];
  const std::size_t n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
  if (!exists(ply) || !exists(xyz)) generate(ply, xyz, n);
  for (const std::string& path : {ply, xyz}) {
    std::size_t points = 0;
    const double s = medianSeconds(path, runs, points);
    std::printf("zormesh  %-4s %9zu points  %8.4f s  %7.1f Mpoints/s\n", path == ply ? "ply" : "xyz", points, s,
                points / s / 1e6);
  }
  return 0;
}
