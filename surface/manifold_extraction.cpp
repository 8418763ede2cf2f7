#include "surface/manifold_extraction.h"

#include <utility>
#include <vector>

#include "delaunay/face_corners.h"
#include "implicit/vertex_roles.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

int neighbourIndexOf(const Tetrahedron* n, const Tetrahedron* t) {
  for (int g = 0; g < 4; ++g) {
    if (n->neighbour[g] == t) return g;
  }
  return -1;
}

/// Runs visit(t) for every tetrahedron of the labelling, in chunks on its
/// threads; visit writes only t's entries. The attributes are allocated
/// first: on first use they would be, by whichever thread came first.
template <class Visit>
void forEachTetrahedron(const ManifoldLabelling& labelling, Visit visit) {
  allocateAllAttributes(labelling.mesh);
  ThreadPool& pool = labelling.pool();
  pool.forEachChunk(pool.plan(labelling.tetrahedra.size(), 4096), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) visit(labelling.tetrahedra[k]);
  });
}

}  // namespace

void takeExtractionSides(ManifoldLabelling& labelling) {
  forEachTetrahedron(labelling, [&labelling](Tetrahedron* t) {
    const TetAttributes& a = tetAttributes(t);
    const float value = a.valueKnown ? a.value : 0.0f;
    const int sign = value > 0 ? 1 : (value < 0 ? -1 : 0);  // 0 also for not a number
    const uint32_t k = labelling.number(t);
    labelling.inside[k] = sign * a.sideSign > 0 ? 1 : 0;
    labelling.confidence[k] = sign != 0 ? (value < 0 ? -value : value) : 0.0f;
  });
}

std::vector<float> circumcentreValues(const ManifoldLabelling& labelling) {
  std::vector<float> values(labelling.number.size(), 0.0f);
  forEachTetrahedron(labelling, [&](Tetrahedron* t) {
    const TetAttributes& a = tetAttributes(t);
    values[labelling.number(t)] = a.valueKnown ? a.value : 0.0f;
  });
  return values;
}

int replaceWithLabelledSurface(SurfaceTriangulation& triangulation, const ManifoldLabelling& labelling) {
  triangulation.clear();
  // Every examinable face is decided, as after an extraction: rejected
  // unless the labelling's surface holds it. Every vertex's count of
  // triangles starts again from 0, each vertex cleared by the one
  // tetrahedron it names as its own (as a VertexIterator visits it).
  SurfaceTriangle* const rejected = triangulation.rejectedFace;
  forEachTetrahedron(labelling, [&labelling, rejected](Tetrahedron* t) {
    for (int c = 0; c < 4; ++c) {
      TetVertex* v = t->vertex[c];
      if (v->levelTets[0] == t) vertexAttributes(v).triangleCount = 0;
    }
    TetAttributes& a = tetAttributes(t);
    a.faceMask = 0;
    for (int f = 0; f < 4; ++f) {
      const bool examinable = t->neighbour[f] != nullptr && labelling.isSampleFace(t, f);
      a.faceTriangle[f] = examinable ? rejected : nullptr;
    }
  });
  std::vector<std::pair<Tetrahedron*, int>> faces;
  labelling.surfaceFaces(faces);
  for (const auto& [t, f] : faces) {
    Tetrahedron* n = t->neighbour[f];
    const int g = n != nullptr ? neighbourIndexOf(n, t) : -1;
    if (g < 0) continue;  // a level-0 tetrahedron always has the neighbour
    const std::array<TetVertex*, 3> corners = ManifoldLabelling::outwardCorners(t, f);
    SurfaceTriangle* triangle = triangulation.newTriangle();
    for (int k = 0; k < 3; ++k) {
      triangle->corner[k] = corners[k];
      ++vertexAttributes(corners[k]).triangleCount;
    }
    triangle->tetrahedron = t;
    triangle->opposite = n;
    triangle->faceInTetrahedron = f;
    triangle->faceInOpposite = g;
    TetAttributes& at = tetAttributes(t);
    TetAttributes& an = tetAttributes(n);
    at.faceTriangle[f] = triangle;
    at.faceMask = static_cast<uint8_t>(at.faceMask | (1u << f));
    an.faceTriangle[g] = triangle;
    an.faceMask = static_cast<uint8_t>(an.faceMask | (1u << g));
  }
  return static_cast<int>(triangulation.size());
}

}  // namespace zormesh
