#include "surface/open_scan_closure.h"

#include <array>
#include <memory>
#include <vector>

#include "delaunay/insertion.h"
#include "implicit/natural_neighbours.h"
#include "implicit/query.h"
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

ScanClosureReport closeOpenScan(const implicitFunc& function, SurfaceTriangulation& triangulation,
                                const ScanClosureSettings& settings) {
  ScanClosureReport report;
  TetMesh& runMesh = *function.mesh;
  const std::vector<TetVertex*> samples = samplesOf(runMesh);
  if (samples.size() < 4) return report;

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
  // The run's record of each closure vertex, by serial.
  std::vector<TetVertex*> runVertex(static_cast<std::size_t>(closure->store.nextVertexSerial), nullptr);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    TetVertex* v = vertexOf[k];
    if (v == nullptr) continue;
    v->kind = kDataPointKind;
    v->index = samples[k]->index;
    runVertex[v->serial] = samples[k];
  }

  ManifoldLabelling labelling(*closure);
  // The evidence: the run's function at the centroid of each tetrahedron of
  // samples. The centroid, not the circumcentre: a tetrahedron spanning an
  // opening is flat, its circumcentre far outside it, often beyond the
  // samples where the function says nothing of the opening.
  std::vector<Tetrahedron*> sampleTets;
  for (Tetrahedron* t : labelling.tetrahedra) {
    if (labelling.hasSampleCorners(t)) sampleTets.push_back(t);
  }
  report.sampleTetrahedra = static_cast<int>(sampleTets.size());
  if (sampleTets.empty()) return report;
  std::vector<float> evidence(labelling.number.size(), 0.0f);
  const float sign = settings.inverted ? -1.0f : 1.0f;
  ThreadPool pool(settings.threads);
  pool.forEachChunk(pool.plan(sampleTets.size()), [&](std::size_t, std::size_t begin, std::size_t end) {
    NaturalNeighbourScratch scratch;
    for (std::size_t i = begin; i < end; ++i) {
      const Tetrahedron* t = sampleTets[i];
      float centroid[3] = {0, 0, 0};
      for (const TetVertex* v : t->vertex) {
        centroid[0] += 0.25f * v->x;
        centroid[1] += 0.25f * v->y;
        centroid[2] += 0.25f * v->z;
      }
      int status = 0;
      const float value = function.evaluateAt(centroid, &status, scratch);
      evidence[labelling.number(t)] = status == kQueryInside ? sign * value : 0.0f;
    }
  });

  report.cut = regulariseByMinCut(labelling, evidence, settings.cut);
  report.labelling = labelling.makeManifold();
  if (!settings.keepSmallComponents) {
    report.componentsDropped = dropSmallComponents(labelling, settings.smallVolumeFraction, report.componentsKept);
    report.labelling.insideTetrahedra = 0;
    for (Tetrahedron* t : labelling.tetrahedra) report.labelling.insideTetrahedra += labelling.isInside(t) ? 1 : 0;
  }
  report.closed = report.labelling.manifold();
  if (!report.closed) return report;

  std::vector<std::array<TetVertex*, 3>> faces;
  labelling.surfaceTriangles(faces);
  triangulation.clear();
  unlinkTriangles(runMesh);
  for (const std::array<TetVertex*, 3>& face : faces) {
    SurfaceTriangle* triangle = triangulation.newTriangle();
    for (int k = 0; k < 3; ++k) {
      // Outward for the labelling; turned when the normals point in.
      TetVertex* v = runVertex[face[settings.inverted && k > 0 ? 3 - k : k]->serial];
      triangle->corner[k] = v;
      ++vertexAttributes(v).triangleCount;
    }
  }
  report.triangles = static_cast<int>(faces.size());
  return report;
}

}  // namespace zormesh
