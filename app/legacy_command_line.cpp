// The program's first command line, kept as it has always behaved:
//
//   zormesh -fscan.pts -stl -bin -vrml -lrun.log
//
// It hands its command line to
// IFCmdlAnalyzerNoVisu::ParseCommandLine and runs the reconstruction with
// runApplication, which writes the requested files into the current
// working directory. It then prints on the standard output how many
// triangles the surface has and whether it is closed.
//
// Exit status: 0 when the run went ahead and every requested file was
// written; 1 when the point file could not be read, a file could not be
// written or memory ran out; 2 when the command line was refused (the
// usage has been printed).

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "app/legacy_command_line.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

/// How the triangles' edges are shared: a closed surface has every edge in
/// exactly two triangles, traversed once in each direction.
struct EdgeCensus {
  long long border = 0;       ///< edges of one triangle
  long long nonManifold = 0;  ///< edges of more than two triangles
  long long misoriented = 0;  ///< edges of two triangles traversed the same way
};

EdgeCensus censusEdges(const int* corners, int count) {
  std::map<std::pair<int, int>, std::pair<int, int>> edges;  // (low, high) -> (forward, backward) uses
  for (int t = 0; t + 2 < count; t += 3) {
    for (int k = 0; k < 3; ++k) {
      const int a = corners[t + k], b = corners[t + (k + 1) % 3];
      std::pair<int, int>& uses = edges[{a < b ? a : b, a < b ? b : a}];
      (a < b ? uses.first : uses.second) += 1;
    }
  }
  EdgeCensus census;
  for (const auto& [edge, uses] : edges) {
    const int total = uses.first + uses.second;
    if (total == 1) ++census.border;
    if (total > 2) ++census.nonManifold;
    if (total == 2 && uses.first != 1) ++census.misoriented;
  }
  return census;
}

}  // namespace

namespace zormesh_app {

int runLegacyCommandLine(int argc, char** argv) {
  IFCmdlAnalyzerNoVisu analyzer;
  if (analyzer.ParseCommandLine(argc, argv) == 0) return 2;
  try {
    analyzer.runApplication();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zormesh: out of memory\n");
    return 1;
  }

  const int status = analyzer.GetRunStatus();
  if (status == 1) {
    std::fprintf(stderr, "zormesh: the point file could not be read\n");
    return 1;
  }
  int count = 0;
  int* corners = nullptr;
  try {
    analyzer.GetResult(count, corners);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zormesh: out of memory\n");
    return 1;
  }
  const int triangles = count > 0 ? count / 3 : 0;
  const EdgeCensus census = censusEdges(corners, count);
  std::free(corners);
  if (triangles == 0) {
    std::printf("zormesh: no triangle\n");
  } else if (census.border == 0 && census.nonManifold == 0 && census.misoriented == 0) {
    std::printf("zormesh: %d triangles; the surface is closed and consistently oriented\n", triangles);
  } else {
    std::printf("zormesh: %d triangles; the surface is not closed: %lld border edges, %lld edges of more than "
                "two triangles, %lld edges oriented the same way twice\n",
                triangles, census.border, census.nonManifold, census.misoriented);
  }
  if (status == 2) {
    std::fprintf(stderr, "zormesh: a requested file could not be written\n");
    return 1;
  }
  return 0;
}

}  // namespace zormesh_app
