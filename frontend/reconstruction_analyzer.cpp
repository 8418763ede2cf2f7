// The reconstruction analyzer's array interface: Init builds and orients,
// Run extracts, GetResult copies the triangles out.

#include <climits>
#include <cstdlib>
#include <new>

#include "frontend/host_arrays.h"
#include "frontend/log_file.h"
#include "implicit/implicit_function.h"
#include "surface/surface_mesher.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

using zormesh::implicitFunc;
using zormesh::SurfaceMesher;
using zormesh::SurfaceTriangle;

IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu() : IFCmdlAnalyzerNoVisu(nullptr) {}

IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu(void (*onStep)())
    : func(nullptr), mesher(nullptr), fctOnStep(onStep), dumpAsciiStl(0), dumpBinaryStl(0), dumpVrml(0),
      runStatus(-1), insertOrder(ZOR_INSERT_IN_INPUT_ORDER), threadCount(1), progressCallback(nullptr),
      progressUser(nullptr), cancelled(false) {}

IFCmdlAnalyzerNoVisu::~IFCmdlAnalyzerNoVisu() { release(); }

void IFCmdlAnalyzerNoVisu::release() {
  delete mesher;
  mesher = nullptr;
  delete func;
  func = nullptr;
}

namespace {

/// The steps shared by both Init forms, once the function exists: no usable
/// point makes the analyzer empty; otherwise normals, then the mesher.
bool finishInit(implicitFunc*& func, SurfaceMesher*& mesher, void (*fctOnStep)()) {
  if (func->mesh == nullptr || func->pointCount == 0) {
    delete func;
    func = nullptr;
    return false;
  }
  func->compute();
  mesher = new SurfaceMesher(func, fctOnStep);
  return true;
}

}  // namespace

bool IFCmdlAnalyzerNoVisu::initFrom(const float* boxMin, const float* boxMax, int count, const float* points,
                                    const unsigned char* mask) {
  zormesh::LogFile::Open(nullptr);
  release();
  cancelled = false;
  zormesh::Progress progress(progressCallback, progressUser);
  const zormesh::BuildOptions options =
      zormesh::frontEndOptions(insertOrder == ZOR_INSERT_SPATIALLY_SORTED, threadCount, &progress);
  zormesh::ProgressLoan lent{func};
  try {
    func = new implicitFunc(boxMin, boxMax, count, points, mask, options);
    return finishInit(func, mesher, fctOnStep);
  } catch (const zormesh::RunCancelled&) {
    cancelled = true;
    release();
    return false;
  } catch (...) {
    release();
    return false;
  }
}

bool IFCmdlAnalyzerNoVisu::Init(float* points, int count, float* boxMin, float* boxMax) {
  // Without a mask every point is used, numbered 3 * i: the same function.
  return initFrom(boxMin, boxMax, count, points, nullptr);
}

bool IFCmdlAnalyzerNoVisu::Init(float* const boxMin, float* const boxMax, int count, float* points,
                                unsigned char* mask) {
  return initFrom(boxMin, boxMax, count, points, mask);
}

bool IFCmdlAnalyzerNoVisu::Run() {
  cancelled = false;
  if (mesher == nullptr) return false;
  zormesh::Progress progress(progressCallback, progressUser);
  zormesh::ProgressLoan lent{func};
  func->progress = &progress;
  func->threads = zormesh::threadsForSetting(threadCount);
  try {
    mesher->run(false);
  } catch (const zormesh::RunCancelled&) {
    // The values, sides and triangles are half done: nothing of them can
    // serve again, so everything goes.
    cancelled = true;
    release();
    return false;
  } catch (...) {
    return false;
  }
  return true;
}

void IFCmdlAnalyzerNoVisu::SetInsertOrder(ZOR3DDelaunayInsertOrder order) {
  if (order == ZOR_INSERT_IN_INPUT_ORDER || order == ZOR_INSERT_SPATIALLY_SORTED) insertOrder = order;
}

void IFCmdlAnalyzerNoVisu::SetThreadCount(int threads) {
  if (threads >= 0) threadCount = threads;
}

void IFCmdlAnalyzerNoVisu::SetProgress(bool (*callback)(const char*, double, void*), void* user) {
  progressCallback = callback;
  progressUser = user;
}

bool IFCmdlAnalyzerNoVisu::WasCancelled() const { return cancelled; }

void IFCmdlAnalyzerNoVisu::SetFctOnStep(void (*onStep)()) {
  fctOnStep = onStep;
  if (mesher != nullptr) mesher->fctOnStep = onStep;
}

namespace {

/// 3 * the number of triangles of the list, as an int.
/// @throws std::bad_alloc when that does not fit an int (no array could hold it)
int cornerCount(const zormesh::SurfaceTriangulation& triangles) {
  const int64_t corners = 3 * triangles.size();
  if (corners > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(corners);
}

}  // namespace

bool IFCmdlAnalyzerNoVisu::GetResult(int& count, int*& indices) {
  std::free(indices);
  indices = nullptr;
  if (mesher == nullptr) {
    count = -1;
    return false;
  }
  const zormesh::SurfaceTriangulation& triangles = mesher->triangulation;
  count = cornerCount(triangles);
  if (count < 1) return true;
  indices = zormesh::newHostIntArray(static_cast<std::size_t>(count));
  count = 0;
  for (const SurfaceTriangle* t = triangles.head->next; t != triangles.tail; t = t->next) {
    for (const zormesh::TetVertex* corner : t->corner) {
      if (corner != nullptr) indices[count++] = corner->index;
    }
  }
  return true;
}

bool IFCmdlAnalyzerNoVisu::GetResult(int& count, int*& indices, int*& adjacency) {
  std::free(indices);
  indices = nullptr;
  std::free(adjacency);
  adjacency = nullptr;
  if (mesher == nullptr) {
    count = -1;
    return false;
  }
  zormesh::SurfaceTriangulation& triangles = mesher->triangulation;
  count = cornerCount(triangles);
  if (count < 1) return true;
  indices = zormesh::newHostIntArray(static_cast<std::size_t>(count));
  try {
    adjacency = zormesh::newHostIntArray(static_cast<std::size_t>(count));
  } catch (...) {
    std::free(indices);
    indices = nullptr;
    throw;
  }
  int ordinal = 0;
  for (SurfaceTriangle* t = triangles.head->next; t != triangles.tail; t = t->next) t->ordinal = ordinal++;
  count = 0;
  for (const SurfaceTriangle* t = triangles.head->next; t != triangles.tail; t = t->next) {
    for (int k = 0; k < 3; ++k) {
      if (t->corner[k] == nullptr) continue;
      indices[count] = t->corner[k]->index;
      adjacency[count] = t->adjacent[k] != nullptr ? t->adjacent[k]->ordinal : 0;
      ++count;
    }
  }
  return true;
}
