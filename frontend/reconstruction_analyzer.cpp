// The reconstruction analyzer's array interface: Init builds and orients,
// Run extracts, GetResult copies the triangles out.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "frontend/host_arrays.h"
#include "frontend/log_file.h"
#include "implicit/implicit_function.h"
#include "surface/point_denoising.h"
#include "surface/point_outliers.h"
#include "surface/robust_surface.h"
#include "surface/surface_mesher.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

using zormesh::implicitFunc;
using zormesh::SurfaceMesher;
using zormesh::SurfaceTriangle;

IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu() : IFCmdlAnalyzerNoVisu(nullptr) {}

IFCmdlAnalyzerNoVisu::IFCmdlAnalyzerNoVisu(void (*onStep)())
    : func(nullptr), mesher(nullptr), fctOnStep(onStep), dumpAsciiStl(0), dumpBinaryStl(0), dumpVrml(0),
      runStatus(-1), insertOrder(ZOR_INSERT_IN_INPUT_ORDER), threadCount(1), progressCallback(nullptr),
      progressUser(nullptr), cancelled(false), robust(false), denoiseScale(0), keepSmallComponents(false),
      smoothed(false), noisyPoints(false), outliersRemoved(0), componentsDropped(0), initPoints(nullptr), initPointCount(0) {}

IFCmdlAnalyzerNoVisu::~IFCmdlAnalyzerNoVisu() {
  release();
  std::free(initPoints);
}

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

/// Names of the robust mode's stages of Init.
constexpr const char* kStageOutliers = "outliers";
constexpr const char* kStageDenoise = "denoise";

/// The median scatter of points about their neighbours' planes, as a
/// fraction of their spacing, below which the automatic smoothing leaves
/// the points as they are. Measured on 10^5 bunny samples: 0.025 clean or
/// unevenly dense, 0.42 with noise of 0.25 % of the diagonal, 0.49 at
/// 0.5 %, 0.52 at 1 %, 0.46 for the one-sided scan.
constexpr double kNoiseFreeScatter = 0.1;

/// The points a robust Init reconstructs from: the host's points with the
/// outliers masked out and, with denoising, smoothed in a copy.
struct RobustPoints {
  std::vector<float> xyz;
  std::vector<unsigned char> mask;
  int outliers = 0;
  bool smoothed = false;  ///< the positions were smoothed
  /// The points lie off their neighbours' planes by more than a noise-free
  /// sampling explains (whether or not they were smoothed).
  bool noisy = false;
};

/// Prepares the points of a robust Init (count >= 0, points and the box
/// not null); the outlier test and the smoothing run on `threads` threads.
RobustPoints robustPoints(const float* boxMin, const float* boxMax, int count, const float* points,
                          const unsigned char* mask, float denoiseScale, int threads, zormesh::Progress& progress) {
  RobustPoints out;
  out.xyz.assign(points, points + 3 * static_cast<std::size_t>(count));
  std::vector<uint8_t> use(static_cast<std::size_t>(count), 1);
  for (int i = 0; i < count; ++i) {
    const bool inBox = [&] {
      for (int k = 0; k < 3; ++k) {
        if (!(points[3 * i + k] >= boxMin[k] && points[3 * i + k] <= boxMax[k])) return false;
      }
      return true;
    }();
    // Only points inside the box count towards the spacing: the others are
    // either skipped by Init or few.
    if ((mask != nullptr && mask[i] == 0) || !inBox) use[i] = 0;
  }
  std::vector<uint8_t> kept = use;
  progress.beginStage(kStageOutliers, 1);
  double spacing = 0, scatter = 0;
  out.outliers = zormesh::markOutliers(points, count, kept, zormesh::OutlierSettings(), &spacing, threads, &scatter);
  progress.endStage();
  out.mask.assign(static_cast<std::size_t>(count), 1);
  for (int i = 0; i < count; ++i) {
    const bool host = mask == nullptr || mask[i] != 0;
    const bool outlier = use[i] != 0 && kept[i] == 0;
    out.mask[i] = host && !outlier ? 1 : 0;
  }
  out.noisy = spacing > 0 && scatter >= kNoiseFreeScatter * spacing;
  if (denoiseScale == 0) return out;
  // The smoothing must not pull points towards the outliers or the points
  // the host left out: those are hidden from it as not-a-number positions
  // (which it leaves alone), and the mask keeps them out of Init.
  const float hidden = std::nanf("");
  for (int i = 0; i < count; ++i) {
    if (out.mask[i] == 0) out.xyz[3 * i] = out.xyz[3 * i + 1] = out.xyz[3 * i + 2] = hidden;
  }
  // The automatic choice smooths only points that show noise: on a sampled
  // smooth surface the points lie off their neighbours' plane by a few
  // hundredths of the spacing (the curvature), on a noisy scan by about the
  // noise, and noise of a tenth of the spacing is below what the
  // reconstruction notices. Smoothing noise-free points only rounds off
  // their edges and ears.
  if (denoiseScale < 0 && spacing > 0 && !out.noisy) {
    progress.beginStage(kStageDenoise, 1);
    progress.endStage();
    return out;
  }
  zormesh::DenoiseSettings settings;
  settings.threads = threads;
  // Noisy points: the smoothing measures their noise and chooses its
  // neighbourhoods from it (see automaticNeighbours).
  settings.automatic = denoiseScale < 0;
  // A given noise scale chooses the neighbours by the same rule as the
  // measured one.
  if (denoiseScale > 0) settings.noise = denoiseScale;
  progress.beginStage(kStageDenoise, 1);
  zormesh::denoisePoints(out.xyz, boxMin, boxMax, settings);
  progress.endStage();
  out.smoothed = true;
  return out;
}

}  // namespace

bool IFCmdlAnalyzerNoVisu::initFrom(const float* boxMin, const float* boxMax, int count, const float* points,
                                    const unsigned char* mask) {
  zormesh::LogFile::Open(nullptr);
  release();
  cancelled = false;
  outliersRemoved = 0;
  componentsDropped = 0;
  smoothed = false;
  noisyPoints = false;
  std::free(initPoints);
  initPoints = nullptr;
  initPointCount = 0;
  zormesh::Progress progress(progressCallback, progressUser);
  const zormesh::BuildOptions options =
      zormesh::frontEndOptions(insertOrder == ZOR_INSERT_SPATIALLY_SORTED, threadCount, &progress);
  zormesh::ProgressLoan lent{func};
  try {
    if (robust && points != nullptr && boxMin != nullptr && boxMax != nullptr && count > 0) {
      RobustPoints prepared = robustPoints(boxMin, boxMax, count, points, mask, denoiseScale, options.threads, progress);
      outliersRemoved = prepared.outliers;
      smoothed = prepared.smoothed;
      noisyPoints = prepared.noisy;
      func = new implicitFunc(boxMin, boxMax, count, prepared.xyz.data(), prepared.mask.data(), options);
      // The points hidden from the smoothing get their own positions back.
      for (std::size_t i = 0; i < prepared.mask.size(); ++i) {
        if (prepared.mask[i] == 0) {
          for (int k = 0; k < 3; ++k) prepared.xyz[3 * i + k] = points[3 * i + k];
        }
      }
      keepPoints(prepared.xyz.data(), count);
      return finishInit(func, mesher, fctOnStep);
    }
    func = new implicitFunc(boxMin, boxMax, count, points, mask, options);
    if (points != nullptr && count > 0) keepPoints(points, count);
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

void IFCmdlAnalyzerNoVisu::keepPoints(const float* xyz, int count) {
  initPoints = zormesh::newHostFloatArray(3 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(count); ++i) initPoints[i] = xyz[i];
  initPointCount = count;
}

bool IFCmdlAnalyzerNoVisu::GetPoints(int& count, float*& xyz) {
  std::free(xyz);
  xyz = nullptr;
  if (mesher == nullptr) {
    count = -1;
    return false;
  }
  count = initPointCount;
  if (count == 0) return true;
  xyz = zormesh::newHostFloatArray(3 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(count); ++i) xyz[i] = initPoints[i];
  return true;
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
    mesher->keepListed = robust;  // the robust mode's labelling takes the run's list
    mesher->run(false);
    if (robust) {
      zormesh::RobustSurfaceSettings settings;
      settings.regularise = smoothed;
      settings.keepSmallComponents = keepSmallComponents;
      settings.closeLeakingScans = !noisyPoints;
      settings.progress = &progress;
      componentsDropped = zormesh::makeSurfaceRobust(*mesher, settings).componentsDropped;
    }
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

void IFCmdlAnalyzerNoVisu::SetRobustSurface(bool on) { robust = on; }

void IFCmdlAnalyzerNoVisu::SetDenoise(float noiseScale) { denoiseScale = std::isnan(noiseScale) ? 0 : noiseScale; }

void IFCmdlAnalyzerNoVisu::SetKeepSmallComponents(bool keep) { keepSmallComponents = keep; }

bool IFCmdlAnalyzerNoVisu::GetSurfaceIsManifold() const {
  return mesher != nullptr && zormesh::surfaceIsManifold(mesher->triangulation);
}

int IFCmdlAnalyzerNoVisu::GetOutliersRemoved() const { return outliersRemoved; }

int IFCmdlAnalyzerNoVisu::GetComponentsDropped() const { return componentsDropped; }

bool IFCmdlAnalyzerNoVisu::GetTriangleConfidence(int& count, float*& confidence) {
  std::free(confidence);
  confidence = nullptr;
  if (mesher == nullptr) {
    count = -1;
    return false;
  }
  const std::vector<float> values =
      zormesh::surfaceConfidence(mesher->triangulation, zormesh::threadsForSetting(threadCount));
  if (values.size() > static_cast<std::size_t>(INT_MAX)) throw std::bad_alloc();
  count = static_cast<int>(values.size());
  if (count == 0) return true;
  confidence = zormesh::newHostFloatArray(values.size());
  for (int t = 0; t < count; ++t) confidence[t] = values[t];
  return true;
}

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
