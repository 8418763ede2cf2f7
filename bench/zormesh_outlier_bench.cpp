// Times the outlier test of the robust surface mode and counts what it
// leaves out, on a point file.
//
// Usage: zormesh_outlier_bench POINTS.pts [STRAY] [threads=K,...]
//
// STRAY says that the last STRAY points of the file are the stray ones (the
// outlier set of examples/robust/make_robust_sets.js ends with its uniform
// points); the others are genuine samples. threads lists the thread counts
// to run (default 1); the marks must be the same for each, and the line
// says so.
//
// Prints one line of key=value fields per thread count: points, marked
// (points left out), stray_marked and genuine_marked (of the STRAY last
// points and of the others), spacing (the median isolation), seconds (the
// best of five runs) and same_marks (the marks equal those of the first
// thread count).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "point_generator.h"
#include "surface/point_outliers.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s POINTS.pts [STRAY] [threads=K,...]\n", argv[0]);
    return 2;
  }
  const zormesh::bench::PointFile file = zormesh::bench::readPointFile(argv[1]);
  if (!file.ok) {
    std::fprintf(stderr, "%s\n", file.error.c_str());
    return 1;
  }
  const int count = static_cast<int>(file.xyz.size() / 3);
  int stray = 0;
  std::vector<int> threads = {1};
  for (int a = 2; a < argc; ++a) {
    if (std::strncmp(argv[a], "threads=", 8) == 0) {
      threads.clear();
      for (const char* p = argv[a] + 8; *p != '\0';) {
        char* end = nullptr;
        threads.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') break;
      }
    } else {
      stray = std::atoi(argv[a]);
    }
  }
  stray = std::min(std::max(stray, 0), count);
  std::vector<uint8_t> first;
  for (int t : threads) {
    double best = 1e300, spacing = 0;
    std::vector<uint8_t> use;
    int marked = 0;
    for (int run = 0; run < 5; ++run) {
      use.assign(static_cast<std::size_t>(count), 1);
      const auto start = std::chrono::steady_clock::now();
      marked = zormesh::markOutliers(file.xyz.data(), count, use, zormesh::OutlierSettings(), &spacing, t);
      const auto stop = std::chrono::steady_clock::now();
      best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    int strayMarked = 0;
    for (int i = count - stray; i < count; ++i) strayMarked += use[i] == 0 ? 1 : 0;
    if (first.empty()) first = use;
    std::printf("file=%s threads=%d points=%d marked=%d stray_marked=%d/%d genuine_marked=%d spacing=%.6g seconds=%.4f "
                "same_marks=%s\n",
                argv[1], t, count, marked, strayMarked, stray, marked - strayMarked, spacing, best,
                use == first ? "yes" : "no");
  }
  return 0;
}
