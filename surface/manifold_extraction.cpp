#include "surface/manifold_extraction.h"

#include <array>
#include <cstddef>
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

/// Runs visit(chunk, t) for every tetrahedron of the labelling, in the
/// chunks of `plan` on its threads; visit writes only t's entries and its
/// chunk's. The attributes are allocated first: on first use they would
/// be, by whichever thread came first. The record and the attributes of the
/// tetrahedron kRecordsAhead places on are prefetched (the attributes'
/// address comes from the record's alone). With kCorners, visit reads the
/// corners' records too, and those of the tetrahedron half as far on are
/// prefetched (its record has arrived by then).
template <bool kCorners = false, class Visit>
void forEachTetrahedron(const ManifoldLabelling& labelling, const ChunkPlan& plan, Visit visit) {
  allocateAllAttributes(labelling.mesh);
  const std::vector<Tetrahedron*>& tetrahedra = labelling.tetrahedra;
  labelling.pool().forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (k + kRecordsAhead < end) {
        Tetrahedron* ahead = tetrahedra[k + kRecordsAhead];
        prefetchTetrahedron(ahead);
        prefetchRecord(&tetAttributes(ahead));
      }
      if (kCorners && k + kRecordsAhead / 2 < end) {
        for (const TetVertex* v : tetrahedra[k + kRecordsAhead / 2]->vertex) prefetchRecord(v);
      }
      visit(chunk, tetrahedra[k]);
    }
  });
}

ChunkPlan planOf(const ManifoldLabelling& labelling) { return labelling.pool().plan(labelling.tetrahedra.size(), 4096); }

}  // namespace

ShellSides takeExtractionSides(ManifoldLabelling& labelling) {
  const ChunkPlan plan = planOf(labelling);
  std::vector<ShellSides> shell(plan.chunks());
  forEachTetrahedron(labelling, plan, [&labelling, &shell](std::size_t chunk, Tetrahedron* t) {
    const TetAttributes& a = tetAttributes(t);
    const float value = a.valueKnown ? a.value : 0.0f;
    const int sign = value > 0 ? 1 : (value < 0 ? -1 : 0);  // 0 also for not a number
    const uint32_t k = labelling.number(t);
    const bool inside = sign * a.sideSign > 0;
    labelling.inside[k] = inside ? 1 : 0;
    labelling.confidence[k] = sign != 0 ? (value < 0 ? -value : value) : 0.0f;
    if (!labelling.hasSampleCorners(t)) (inside ? shell[chunk].inside : shell[chunk].outside) += 1;
  });
  ShellSides sum;
  for (const ShellSides& s : shell) {
    sum.inside += s.inside;
    sum.outside += s.outside;
  }
  return sum;
}

std::vector<float> circumcentreValues(const ManifoldLabelling& labelling) {
  std::vector<float> values(labelling.number.size(), 0.0f);
  forEachTetrahedron(labelling, planOf(labelling), [&](std::size_t, Tetrahedron* t) {
    const TetAttributes& a = tetAttributes(t);
    values[labelling.number(t)] = a.valueKnown ? a.value : 0.0f;
  });
  return values;
}

int replaceWithLabelledSurface(SurfaceTriangulation& triangulation, const ManifoldLabelling& labelling) {
  std::vector<std::pair<Tetrahedron*, int>> faces;
  labelling.surfaceFaces(faces);
  return replaceWithLabelledSurface(triangulation, labelling, faces);
}

int replaceWithLabelledSurface(SurfaceTriangulation& triangulation, const ManifoldLabelling& labelling,
                               const std::vector<std::pair<Tetrahedron*, int>>& faces) {
  triangulation.clear();
  // Every examinable face is decided, as after an extraction: rejected
  // unless the labelling's surface holds it. Every vertex's count of
  // triangles starts again from 0, each vertex cleared by the one
  // tetrahedron it names as its own (as a VertexIterator visits it).
  SurfaceTriangle* const rejected = triangulation.rejectedFace;
  forEachTetrahedron<true>(labelling, planOf(labelling), [&](std::size_t, Tetrahedron* t) {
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
  // The faces in list order; each one reads the records of its two
  // tetrahedra, their attributes and its corners' attributes, all at random
  // places: the records are prefetched two steps ahead, and what they point
  // to one step ahead.
  const std::size_t count = faces.size();
  // Counted as made: the list was emptied first, and a walk of it to count
  // is another random read per triangle.
  int made = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (k + 2 * kRecordsAhead < count) prefetchTetrahedron(faces[k + 2 * kRecordsAhead].first);
    if (k + kRecordsAhead < count) {
      const auto& [ta, fa] = faces[k + kRecordsAhead];
      Tetrahedron* na = ta->neighbour[fa];
      if (na != nullptr) {
        prefetchTetrahedron(na);
        prefetchRecord(&tetAttributes(na));
      }
      prefetchRecord(&tetAttributes(ta));
      for (int c = 0; c < 4; ++c) {
        if (c != fa) prefetchRecord(&vertexAttributes(ta->vertex[c]).triangleCount);
      }
    }
    Tetrahedron* t = faces[k].first;
    const int f = faces[k].second;
    Tetrahedron* n = t->neighbour[f];
    const int g = n != nullptr ? neighbourIndexOf(n, t) : -1;
    if (g < 0) continue;  // a level-0 tetrahedron always has the neighbour
    const std::array<TetVertex*, 3> corners = ManifoldLabelling::outwardCorners(t, f);
    SurfaceTriangle* triangle = triangulation.newTriangle();
    ++made;
    for (int c = 0; c < 3; ++c) {
      triangle->corner[c] = corners[c];
      ++vertexAttributes(corners[c]).triangleCount;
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
  return made;
}

}  // namespace zormesh
