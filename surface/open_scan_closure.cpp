#include "surface/open_scan_closure.h"

#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "delaunay/insertion.h"
#include "implicit/concurrent_evaluation.h"
#include "implicit/vertex_roles.h"
#include "platform/thread_pool.h"
#include "surface/robust_surface.h"

namespace zormesh {

namespace {

/// The data vertices of `mesh`, in the order of its vertex iteration (the
/// same for the same mesh, whatever the thread count of the run).
std::vector<TetVertex*> samplesOf(const TetMesh& mesh) {
  std::vector<TetVertex*> samples;
  for (VertexIterator it(mesh); !it.done(); it.advance()) {
    TetVertex* v = it.vertex();
    if (v != nullptr && isDataVertex(v)) samples.push_back(v);
  }
  return samples;
}

/// Forgets every link between `mesh` and the triangles of a triangulation
/// about to hold triangles that lie on none of its faces: no face holds a
/// triangle or the rejected mark, no vertex counts a triangle.
void unlinkTriangles(TetMesh& mesh) {
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    TetAttributes& a = tetAttributes(t);
    a.faceMask = 0;
    for (void*& slot : a.faceTriangle) slot = nullptr;
  }
  for (VertexIterator it(mesh); !it.done(); it.advance()) vertexAttributes(it.vertex()).triangleCount = 0;
}

}  // namespace

ScanClosure closeOpenScan(const implicitFunc& function, const ScanClosureSettings& settings) {
  // Tells the caller's progress that `done` (1 to 4) of the phases are
  // done, each a fifth of its span (the last fifth is the caller's
  // hand-over), which gives the host a chance to stop.
  auto reach = [&settings](int done) {
    if (settings.progress == nullptr || settings.progressTo <= settings.progressFrom) return;
    const uint64_t span = settings.progressTo - settings.progressFrom;
    settings.progress->advance(settings.progressFrom + span * static_cast<uint64_t>(done) / 5);
  };
  ScanClosure result;
  ScanClosureReport& report = result.report;
  TetMesh& runMesh = *function.mesh;
  const std::vector<TetVertex*> samples = samplesOf(runMesh);
  if (samples.size() < 4) return result;

  // The same box gives the same grid: the samples' positions, snapped once
  // already, are inserted where they stand, and the closure's vertex k is
  // the run's samples[k]. No shell: only the cube corners, at twice the
  // coordinate bound, stand outside the samples.
  std::unique_ptr<TetMesh> closure(new TetMesh(runMesh.boxMin, runMesh.boxMax));
  std::vector<const float*> where(samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) where[k] = samples[k]->position();
  std::vector<TetVertex*> vertexOf(samples.size(), nullptr);
  const std::vector<uint32_t> order = sortedInsertionOrder(*closure, where.data(), where.size());
  insertInOrder(*closure, where.data(), order, vertexOf.data(), kSortedInsertionSearch);
  reach(1);
  // The run's record of each closure vertex, by serial; the closure's
  // vertices take the run's normals, so that a tetrahedron of the closure
  // is evaluated as the run evaluates one of its own.
  std::vector<TetVertex*> runVertex(static_cast<std::size_t>(closure->store.nextVertexSerial), nullptr);
  // Allocated here at once: the evaluation below reads them from several
  // threads, and a first reach would allocate.
  allocateAllAttributes(*closure);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    TetVertex* v = vertexOf[k];
    if (v == nullptr) continue;
    v->kind = kDataPointKind;
    v->index = samples[k]->index;
    runVertex[v->serial] = samples[k];
    const VertexAttributes* from = existingVertexAttributes(samples[k]);
    if (from == nullptr || !from->hasNormal) continue;
    VertexAttributes& to = vertexAttributes(v);
    to.hasNormal = true;
    to.spread = from->spread;
    for (int c = 0; c < 3; ++c) to.normal[c] = from->normal[c];
  }

  ManifoldLabelling labelling(*closure, settings.threads);
  // The evidence: the run's function at the centroid of each tetrahedron of
  // samples. The centroid, not the circumcentre: a tetrahedron spanning an
  // opening is flat, its circumcentre far outside it, where its corners'
  // votes say nothing of the opening. The votes of the corners rather than
  // the natural-neighbour value: the same signs on the open scans measured,
  // at a fraction of the cost (a natural-neighbour query from the middle of
  // an opening has a cavity of thousands of tetrahedra in the run's mesh).
  std::vector<Tetrahedron*> sampleTets;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (labelling.hasSampleCorners(t)) sampleTets.push_back(t);
  }
  report.sampleTetrahedra = static_cast<int>(sampleTets.size());
  if (sampleTets.empty()) return result;
  std::vector<float> evidence(labelling.number.size(), 0.0f);
  ThreadPool pool(settings.threads);
  pool.forEachChunk(pool.plan(sampleTets.size()), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Tetrahedron* t = sampleTets[i];
      float centroid[3] = {0, 0, 0};
      for (const TetVertex* v : t->vertex) {
        centroid[0] += 0.25f * v->x;
        centroid[1] += 0.25f * v->y;
        centroid[2] += 0.25f * v->z;
      }
      evidence[labelling.number(t)] = valueInTetrahedron(function, centroid, t);
    }
  });
  // Normals that point into the object make its inside negative. The
  // samples' hull holds the object with its openings spanned, so the
  // object is most of the hull's volume: when the volume the function calls
  // inside is the smaller part, the normals point in, and the sides are
  // taken the other way round. (The run's own test, which side holds the
  // bounding shell, fails here: the shell is on both sides of an opening.)
  double insideVolume = 0, outsideVolume = 0;
  for (const Tetrahedron* t : sampleTets) {
    const float e = evidence[labelling.number(t)];
    (e > 0 ? insideVolume : outsideVolume) += e != 0 ? tetrahedronVolume(t) : 0.0;
  }
  report.inverted = outsideVolume > insideVolume;
  if (report.inverted) {
    for (const Tetrahedron* t : sampleTets) evidence[labelling.number(t)] *= -1.0f;
  }

  reach(2);
  report.cut = regulariseByMinCut(labelling, evidence, settings.cut);
  reach(3);
  report.labelling = labelling.makeManifold();
  reach(4);
  if (!settings.keepSmallComponents) {
    report.componentsDropped = dropSmallComponents(labelling, settings.smallVolumeFraction, report.componentsKept);
    report.labelling.insideTetrahedra = 0;
    for (Tetrahedron* t : labelling.tetrahedra) report.labelling.insideTetrahedra += labelling.isInside(t) ? 1 : 0;
  }
  // A labelling left empty by the cut and the repair gets one tetrahedron
  // back (makeManifold): manifold, but a crumb, not a closure.
  report.closed = report.labelling.manifold() && !report.labelling.reseeded;
  if (!report.closed) return result;

  labelling.surfaceTriangles(result.triangles);
  for (std::array<TetVertex*, 3>& triangle : result.triangles) {
    for (TetVertex*& v : triangle) v = runVertex[v->serial];
    // Outward for the labelling; turned when the normals point in.
    if (report.inverted) std::swap(triangle[1], triangle[2]);
  }
  report.triangles = static_cast<int>(result.triangles.size());
  report.area = surfaceArea(result.triangles);
  return result;
}

int replaceWithClosure(SurfaceTriangulation& triangulation, TetMesh& mesh,
                       const std::vector<std::array<TetVertex*, 3>>& triangles) {
  triangulation.clear();
  unlinkTriangles(mesh);
  for (const std::array<TetVertex*, 3>& corners : triangles) {
    SurfaceTriangle* triangle = triangulation.newTriangle();
    for (int k = 0; k < 3; ++k) {
      triangle->corner[k] = corners[k];
      ++vertexAttributes(corners[k]).triangleCount;
    }
  }
  return static_cast<int>(triangles.size());
}

double surfaceArea(const std::vector<std::array<TetVertex*, 3>>& triangles) {
  double area = 0;
  for (const std::array<TetVertex*, 3>& t : triangles) {
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = double(t[1]->position()[k]) - t[0]->position()[k];
      w[k] = double(t[2]->position()[k]) - t[0]->position()[k];
    }
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
  return area;
}

}  // namespace zormesh
