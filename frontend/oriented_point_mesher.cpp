// The oriented point-cloud mesher: points with normals, optionally the
// host's classifier, one extraction without repair.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "frontend/host_arrays.h"
#include "implicit/classified_implicit_function.h"
#include "surface/robust_surface.h"
#include "surface/surface_mesher.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

// The box is copied only when both corners are given; otherwise it stays zero, hasBox is false and
// Run returns 1.
ZORCldMeshPtCldWithNormal::ZORCldMeshPtCldWithNormal(const float* const lo, const float* const hi)
    : func(nullptr), mesher(nullptr), boxMin{0, 0, 0}, boxMax{0, 0, 0}, hasBox(lo != nullptr && hi != nullptr),
      points(nullptr), normals(nullptr), pointCount(0), classifier(nullptr), insertOrder(ZOR_INSERT_IN_INPUT_ORDER),
      threadCount(1), progressCallback(nullptr), progressUser(nullptr), cancelled(false), robust(false),
      keepSmallComponents(false), componentsDropped(0) {
  if (!hasBox) return;
  for (int k = 0; k < 3; ++k) {
    boxMin[k] = lo[k];
    boxMax[k] = hi[k];
  }
}

// Points, normals and classifier belong to the caller, so they are only forgotten here; release
// deletes what this object owns.
ZORCldMeshPtCldWithNormal::~ZORCldMeshPtCldWithNormal() {
  classifier = nullptr;
  release();
  points = nullptr;
  normals = nullptr;
  pointCount = 0;
}

void ZORCldMeshPtCldWithNormal::release() {
  delete func;  // also the classifier's queries
  func = nullptr;
  delete mesher;
  mesher = nullptr;
}

// Keeps the pointers without copying, so both arrays must still be valid when Run reads them. A
// surface already extracted stays until the next Run.
void ZORCldMeshPtCldWithNormal::SetPointCloud(unsigned int count, const float* p, const float* n) {
  pointCount = count;
  points = p;
  normals = n;
}

void ZORCldMeshPtCldWithNormal::SetClassifier(ZORCldResMeshExtClassifier* c) { classifier = c; }

void ZORCldMeshPtCldWithNormal::SetInsertOrder(ZOR3DDelaunayInsertOrder order) {
  if (order == ZOR_INSERT_IN_INPUT_ORDER || order == ZOR_INSERT_SPATIALLY_SORTED) insertOrder = order;
}

void ZORCldMeshPtCldWithNormal::SetThreadCount(int threads) {
  if (threads >= 0) threadCount = threads;
}

void ZORCldMeshPtCldWithNormal::SetProgress(bool (*callback)(const char*, double, void*), void* user) {
  progressCallback = callback;
  progressUser = user;
}

bool ZORCldMeshPtCldWithNormal::WasCancelled() const { return cancelled; }

// Returns 0 on success, 1 when the input is unusable and 2 when cancelled. The earlier result is
// released first, so even a refused Run leaves nothing for GetResult.
int ZORCldMeshPtCldWithNormal::Run() {
  release();
  cancelled = false;
  componentsDropped = 0;
  if (points == nullptr || normals == nullptr || pointCount == 0) return 1;
  // The count is cast to int below, so it must not exceed INT_MAX.
  if (!hasBox || pointCount > static_cast<unsigned int>(INT_MAX)) return 1;
  zormesh::Progress progress(progressCallback, progressUser);
  const zormesh::BuildOptions options =
      zormesh::frontEndOptions(insertOrder == ZOR_INSERT_SPATIALLY_SORTED, threadCount, &progress);
  zormesh::ProgressLoan lent{func};
  try {
    zormesh::classifiedImplicitFunc* f = new zormesh::classifiedImplicitFunc(
        points, normals, static_cast<int>(pointCount), boxMin, boxMax, options);
    // Stored before the remaining steps so that release can free the function if one of them is
    // cancelled.
    func = f;
    if (f->mesh == nullptr || f->pointCount == 0) {
      release();
      return 1;
    }
    f->setClassifier(classifier);
    mesher = new zormesh::SurfaceMesher(f, nullptr);
    mesher->keepListed = robust;  // the robust mode's labelling takes the run's list
    mesher->run(true);
    if (robust) {
      zormesh::RobustSurfaceSettings settings;
      settings.keepSmallComponents = keepSmallComponents;
      settings.progress = &progress;
      componentsDropped = zormesh::makeSurfaceRobust(*mesher, settings).componentsDropped;
    }
  } catch (const zormesh::RunCancelled&) {
    cancelled = true;
    release();
    return 2;
  }
  return 0;
}

int ZORCldMeshPtCldWithNormal::GetResult(int& count, int*& indices) {
  if (mesher == nullptr) return 1;
  const zormesh::SurfaceTriangulation& triangles = mesher->triangulation;
  const int64_t n = triangles.size();
  // The limit is on indices, not triangles: 715827882 triangles need 2147483646 ints and pass, one
  // more exceeds INT_MAX.
  if (3 * n > INT_MAX) throw std::bad_alloc();
  count = static_cast<int>(n);
  // The incoming pointer is overwritten, not freed, so the caller must release an earlier array
  // first. An empty surface gives count 0, a null pointer and a return of 0.
  indices = nullptr;
  if (count == 0) return 0;
  indices = zormesh::newHostIntArray(3 * static_cast<std::size_t>(count));
  int k = 0;
  for (const zormesh::SurfaceTriangle* t = triangles.head->next; t != triangles.tail; t = t->next) {
    for (const zormesh::TetVertex* corner : t->corner) {
      // Corner indices count floats, three per point, so an index of 12 becomes point 4.
      if (corner != nullptr) indices[k++] = corner->index / 3;
    }
  }
  return 0;
}

void ZORCldMeshPtCldWithNormal::SetRobustSurface(bool on) { robust = on; }

void ZORCldMeshPtCldWithNormal::SetKeepSmallComponents(bool keep) { keepSmallComponents = keep; }

bool ZORCldMeshPtCldWithNormal::GetSurfaceIsManifold() const {
  return mesher != nullptr && zormesh::surfaceIsManifold(mesher->triangulation);
}

// Describes the last Run: reset at its start and left at 0 when robust mode is off or the run is
// cancelled.
int ZORCldMeshPtCldWithNormal::GetComponentsDropped() const { return componentsDropped; }

// Uses the thread setting current at the call, which may differ from the one Run used. The array
// is the host's to free, as in GetResult.
int ZORCldMeshPtCldWithNormal::GetTriangleConfidence(int& count, float*& confidence) {
  if (mesher == nullptr) return 1;
  const std::vector<float> values =
      zormesh::surfaceConfidence(mesher->triangulation, zormesh::threadsForSetting(threadCount));
  if (values.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  count = static_cast<int>(values.size());
  confidence = nullptr;
  if (count == 0) return 0;
  confidence = zormesh::newHostFloatArray(values.size());
  for (int t = 0; t < count; ++t) confidence[t] = values[t];
  return 0;
}
