/*
 * Turns a surface into a printable report and judges it. Both analyseSurface overloads reduce
 * their input to index triples, positions and labels, and pass them to one routine that runs the
 * library's census and copies its result. For a linked triangulation the list is walked first,
 * numbering vertices as they appear and checking the links. The verdict function then reads the
 * finished report and quotes its description on failure.
 */
#include "support/surface_checker.h"

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "surface/surface_census.h"

namespace zormesh_test {

using zormesh::SurfaceTriangle;
using zormesh::SurfaceTriangulation;
using zormesh::TetVertex;

namespace {

// Caps the components spelled out in a message; the total is still printed. With 10 components the
// first 8 are described and " ..." follows, while exactly 8 give no ellipsis.
constexpr std::size_t kComponentsDescribed = 8;

using Position = std::array<double, 3>;

/// The census proper is the library's (takeSurfaceCensus); this turns its
/// record into the report the tests print, with labels[v] naming vertex v
/// and its position beside it in samples.
SurfaceReport analyse(const std::vector<std::array<int, 3>>& tri, const std::vector<Position>& pos,
                      const std::vector<int>& labels) {
  // The census takes flat arrays, so vertex v sits at xyz[3v] to xyz[3v + 2]: vertex 2 occupies
  // entries 6, 7 and 8. Corners are flattened the same way, which keeps triangle numbers equal to
  // input positions.
  std::vector<double> xyz;
  xyz.reserve(3 * pos.size());
  for (const Position& p : pos) xyz.insert(xyz.end(), p.begin(), p.end());
  std::vector<int32_t> corners;
  corners.reserve(3 * tri.size());
  for (const auto& t : tri) corners.insert(corners.end(), t.begin(), t.end());
  const zormesh::SurfaceCensus c = zormesh::takeSurfaceCensus(xyz.data(), pos.size(), corners.data(), tri.size());

  // The census counts in 64 bits and the report in int, so counts and indices must fit an int.
  auto narrow = [](int64_t v) { return static_cast<int>(v); };
  SurfaceReport r;
  r.triangles = narrow(c.triangles);
  r.vertices = narrow(c.vertices);
  r.borderEdges = narrow(c.borderEdges);
  r.manifoldEdges = narrow(c.manifoldEdges);
  r.nonManifoldEdges = narrow(c.nonManifoldEdges);
  r.misorientedEdges = narrow(c.misorientedEdges);
  r.degenerateTriangles = narrow(c.degenerateTriangles);
  r.duplicateTriangles = narrow(c.duplicateTriangles);
  r.invalidTriangles = narrow(c.invalidTriangles);
  r.nonManifoldVertices = narrow(c.nonManifoldVertices);
  r.signedVolume = c.signedVolume;
  r.area = c.area;
  for (const zormesh::CensusComponent& k : c.components) {
    SurfaceComponent s;
    s.vertices = narrow(k.vertices);
    s.edges = narrow(k.edges);
    s.triangles = narrow(k.triangles);
    s.euler = narrow(k.euler);
    s.borderEdges = narrow(k.borderEdges);
    s.nonManifoldEdges = narrow(k.nonManifoldEdges);
    s.misorientedEdges = narrow(k.misorientedEdges);
    s.nonManifoldVertices = narrow(k.nonManifoldVertices);
    s.closed = k.closed;
    s.orientable = k.orientable;
    s.genus = narrow(k.genus);
    s.signedVolume = k.signedVolume;
    s.area = k.area;
    r.components.push_back(s);
  }
  // Census samples name vertices by their number in pos. That number looks up both the label and
  // the position, so labels and pos must have equal length.
  auto edges = [&](const std::vector<zormesh::CensusEdge>& from, std::vector<SurfaceEdgeSample>& to) {
    for (const zormesh::CensusEdge& e : from) {
      to.push_back({labels[e.from], labels[e.to], narrow(e.triangles), pos[e.from], pos[e.to]});
    }
  };
  edges(c.borderEdgeSamples, r.borderEdgeSamples);
  edges(c.nonManifoldEdgeSamples, r.nonManifoldEdgeSamples);
  edges(c.misorientedEdgeSamples, r.misorientedEdgeSamples);
  for (const zormesh::CensusVertex& v : c.nonManifoldVertexSamples) {
    r.nonManifoldVertexSamples.push_back({labels[v.vertex], narrow(v.fans), pos[v.vertex]});
  }
  auto triangles = [&](const std::vector<int64_t>& from, std::vector<int>& to) {
    for (int64_t t : from) to.push_back(narrow(t));
  };
  triangles(c.degenerateTriangleSamples, r.degenerateTriangleSamples);
  triangles(c.duplicateTriangleSamples, r.duplicateTriangleSamples);
  triangles(c.invalidTriangleSamples, r.invalidTriangleSamples);
  return r;
}

void printPosition(std::ostream& out, const Position& p) {
  out << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
}

// Writes nothing for an empty list; otherwise text such as " border edges: 3(0, 0, 0)->7(1, 0, 0)
// x1;", where 3 and 7 are labels and x1 is the number of triangles on the edge.
void printEdges(std::ostream& out, const char* what, const std::vector<SurfaceEdgeSample>& samples) {
  if (samples.empty()) return;
  out << " " << what << ":";
  for (const SurfaceEdgeSample& s : samples) {
    out << " " << s.from;
    printPosition(out, s.fromPosition);
    out << "->" << s.to;
    printPosition(out, s.toPosition);
    out << " x" << s.triangles;
  }
  out << ";";
}

void printTriangles(std::ostream& out, const char* what, const std::vector<int>& samples) {
  if (samples.empty()) return;
  out << " " << what << ":";
  for (int t : samples) out << " #" << t;
  out << ";";
}

}  // namespace

// Pinched vertices, orientation and list errors have no say here; isClosedOrientedSurface tests
// those as well.
bool SurfaceReport::closed() const {
  return triangles > 0 && borderEdges == 0 && nonManifoldEdges == 0;
}

std::string SurfaceReport::describe() const {
  std::ostringstream out;
  out.precision(10);
  out << triangles << " triangles on " << vertices << " vertices; edges: " << borderEdges << " border, "
      << manifoldEdges << " with two triangles (" << misorientedEdges << " misoriented), " << nonManifoldEdges
      << " non-manifold; " << degenerateTriangles << " degenerate, " << duplicateTriangles << " duplicate, "
      << invalidTriangles << " invalid triangles; " << nonManifoldVertices << " non-manifold vertices; "
      << "signed volume " << signedVolume << ", area " << area << "; " << components.size() << " components:";
  for (std::size_t i = 0; i < components.size() && i < kComponentsDescribed; ++i) {
    const SurfaceComponent& c = components[i];
    out << " [" << i << ": V " << c.vertices << " E " << c.edges << " F " << c.triangles << " chi " << c.euler
        << (c.closed ? " closed" : " open") << (c.orientable ? " orientable" : " non-orientable");
    // Defect counts appear only when non-zero, which keeps the line of a sound component short.
    if (c.misorientedEdges != 0) out << " misoriented " << c.misorientedEdges;
    if (c.nonManifoldEdges != 0) out << " non-manifold edges " << c.nonManifoldEdges;
    if (c.nonManifoldVertices != 0) out << " non-manifold vertices " << c.nonManifoldVertices;
    out << " genus " << c.genus << " volume " << c.signedVolume << " area " << c.area << "]";
  }
  if (components.size() > kComponentsDescribed) out << " ...";
  out << ".";
  printEdges(out, "border edges", borderEdgeSamples);
  printEdges(out, "non-manifold edges", nonManifoldEdgeSamples);
  printEdges(out, "misoriented edges", misorientedEdgeSamples);
  if (!nonManifoldVertexSamples.empty()) {
    out << " non-manifold vertices:";
    for (const SurfaceVertexSample& s : nonManifoldVertexSamples) {
      out << " " << s.label;
      printPosition(out, s.position);
      out << " in " << s.fans << " fans";
    }
    out << ";";
  }
  printTriangles(out, "degenerate triangles", degenerateTriangleSamples);
  printTriangles(out, "duplicate triangles", duplicateTriangleSamples);
  printTriangles(out, "invalid triangles", invalidTriangleSamples);
  if (!listError.empty()) out << " list: " << listError << ".";
  return out.str();
}

SurfaceReport analyseSurface(const std::vector<std::array<int, 3>>& triangles,
                             const std::vector<std::array<double, 3>>& positions) {
  // Here a vertex's label is its own index, so samples show the caller's numbers.
  std::vector<int> labels(positions.size());
  std::iota(labels.begin(), labels.end(), 0);
  return analyse(triangles, positions, labels);
}

// Two records with equal coordinates get different numbers because the map is keyed by address.
// Triangles with corners A, B, C and C, B, D become {0, 1, 2} and {2, 1, 3}. When a link is
// broken, the triangles collected up to that point still go through the census.
SurfaceReport analyseSurface(const SurfaceTriangulation& triangulation) {
  std::vector<std::array<int, 3>> triangles;
  std::vector<Position> positions;
  std::vector<int> labels;
  std::unordered_map<const TetVertex*, int> number;
  std::unordered_set<const SurfaceTriangle*> seen;
  std::string listError;

  const SurfaceTriangle* head = triangulation.head;
  const SurfaceTriangle* tail = triangulation.tail;
  if (head == nullptr || tail == nullptr) {
    listError = "missing sentinel";
  } else {
    const SurfaceTriangle* prev = head;
    for (const SurfaceTriangle* t = head->next;; prev = t, t = t->next) {
      // The order of the tests matters: null is ruled out before t is dereferenced, and a
      // revisited triangle is reported as a loop before its prev link is compared.
      if (t == nullptr) {
        listError = "null next link after triangle #" + std::to_string(triangles.size());
        break;
      }
      // The tail is exempt because reaching it is the normal end. The head is tested by name
      // because it is never put in seen. Without this test a cyclic list would keep the walk going
      // forever.
      if (t != tail && (t == head || !seen.insert(t).second)) {
        listError = "the list loops back after triangle #" + std::to_string(triangles.size());
        break;
      }
      if (t->prev != prev) {
        listError = "prev link wrong at triangle #" + std::to_string(triangles.size());
        break;
      }
      // The exit comes after the prev test, so the tail's own back link is checked too.
      if (t == tail) break;
      std::array<int, 3> c{};
      for (int k = 0; k < 3; ++k) {
        const TetVertex* v = t->corner[k];
        if (v == nullptr) {
          // No position has index -1, so the census counts the triangle as invalid. It stays in
          // the list, which keeps later triangle numbers in step with list order.
          c[k] = -1;
          continue;
        }
        auto it = number.find(v);
        if (it == number.end()) {
          it = number.emplace(v, static_cast<int>(positions.size())).first;
          positions.push_back({double(v->x), double(v->y), double(v->z)});
          // Positions and labels grow together, so entry n of each describes the vertex numbered
          // n.
          labels.push_back(v->index);
        }
        c[k] = it->second;
      }
      triangles.push_back(c);
    }
  }
  SurfaceReport r = analyse(triangles, positions, labels);
  // The error is stored last because analyse returns a fresh report that knows nothing of the
  // list.
  r.listError = listError;
  return r;
}

::testing::AssertionResult isClosedOrientedSurface(const SurfaceReport& report, int expectedComponents,
                                                   int expectedGenusEach) {
  // Each failed condition adds its own phrase, so one message names them all, and an empty text
  // means success.
  std::ostringstream why;
  if (report.triangles == 0) why << " no triangle;";
  if (!report.listError.empty()) why << " broken list;";
  if (report.invalidTriangles != 0) why << " invalid triangles;";
  if (report.degenerateTriangles != 0) why << " degenerate triangles;";
  if (report.duplicateTriangles != 0) why << " duplicate triangles;";
  if (report.borderEdges != 0) why << " border edges;";
  if (report.nonManifoldEdges != 0) why << " non-manifold edges;";
  if (report.nonManifoldVertices != 0) why << " non-manifold vertices;";
  if (report.misorientedEdges != 0) why << " misoriented edges;";
  if (static_cast<int>(report.components.size()) != expectedComponents) {
    why << " " << report.components.size() << " components instead of " << expectedComponents << ";";
  }
  for (std::size_t i = 0; i < report.components.size(); ++i) {
    const SurfaceComponent& c = report.components[i];
    // A component with a border, a non-manifold part or no orientation has genus -1 and so fails
    // for any expected genus of 0 or more. A closed sphere has Euler characteristic 2 and genus 0,
    // a torus 0 and 1.
    if (c.genus != expectedGenusEach) {
      why << " component " << i << " of genus " << c.genus << " instead of " << expectedGenusEach << ";";
    }
    // Written as a negated comparison so that a NaN volume fails along with zero and negative
    // ones.
    if (!(c.signedVolume > 0)) why << " component " << i << " has signed volume " << c.signedVolume << ";";
  }
  const std::string reasons = why.str();
  if (reasons.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a closed oriented surface:" << reasons << " " << report.describe();
}

}  // namespace zormesh_test
