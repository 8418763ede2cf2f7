// Calls of the exported classes, with progress and diverted messages.

#include "app/library_runs.h"

#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "app/exit_status.h"
#include "app/library_messages.h"
#include "app/progress_display.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"
#include "zormesh/NaturalNeighborsInterpol.h"
#include "zormesh/ZORCldMeshPtCldWithNormal.h"

namespace zormesh_app {

namespace {

CommandError outOfMemory(const std::string& during) {
  return CommandError(kExitOutOfMemory, "out of memory during " + during);
}

/// Set by the interrupt handler (Ctrl-C) while a library call runs; the
/// progress callback then asks the library to stop. A signal handler can
/// only reach process-wide state, hence the one global.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) { interrupted = 1; }

/// While it lives, an interrupt stops the library's run cleanly (through
/// the progress callback) instead of killing the process; the previous
/// handler comes back afterwards.
class InterruptScope {
 public:
  InterruptScope() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previous_ {};
};

CommandError interruptedError() { return CommandError(kExitInterrupted, "interrupted"); }

/// The library's progress callback: the stage and its fraction go to the
/// display; false (stop) once the user has interrupted.
bool onProgress(const char* stage, double fraction, void* user) {
  static_cast<ProgressDisplay*>(user)->report(stage, fraction);
  return interrupted == 0;
}

int pointCount(const std::vector<float>& xyz) {
  if (xyz.size() / 3 > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw CommandError(kExitInputOutput, "too many points for the library (more than 2^31 - 1)");
  }
  return static_cast<int>(xyz.size() / 3);
}

/// Copies the library's array of `count` ints out and frees it.
std::vector<std::int32_t> takeArray(int* array, int count, int divisor) {
  std::unique_ptr<int, decltype(&std::free)> owner(array, &std::free);
  std::vector<std::int32_t> out;
  if (array == nullptr || count <= 0) return out;
  out.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = array[i] / divisor;
  return out;
}

/// Copies the library's array of `count` floats out and frees it.
void takeFloats(float* array, int count, std::vector<float>& out) {
  std::unique_ptr<float, decltype(&std::free)> owner(array, &std::free);
  out.clear();
  if (array != nullptr && count > 0) out.assign(array, array + count);
}

}  // namespace

FloatBox boundingBox(const std::vector<float>& xyz) {
  FloatBox box;
  for (int axis = 0; axis < 3; ++axis) {
    box.min[axis] = std::numeric_limits<float>::infinity();
    box.max[axis] = -std::numeric_limits<float>::infinity();
  }
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) {
    for (int axis = 0; axis < 3; ++axis) {
      box.min[axis] = std::min(box.min[axis], xyz[i + axis]);
      box.max[axis] = std::max(box.max[axis], xyz[i + axis]);
    }
  }
  return box;
}

std::vector<std::int32_t> reconstructUnoriented(const std::vector<float>& xyz, const FloatBox& box,
                                                const RunSettings& settings, ProgressDisplay& display,
                                                LibraryMessages& messages, SurfaceFacts* facts) {
  const int count = pointCount(xyz);
  // Init takes the arrays as non-const pointers (it only reads them).
  std::vector<float> points(xyz);
  FloatBox corners = box;
  IFCmdlAnalyzerNoVisu analyzer;
  analyzer.SetInsertOrder(settings.order);
  analyzer.SetThreadCount(settings.threads);
  analyzer.SetProgress(&onProgress, &display);
  analyzer.SetRobustSurface(settings.robust);
  analyzer.SetDenoise(settings.denoise);
  analyzer.SetKeepSmallComponents(settings.keepSmall);
  InterruptScope interrupts;
  {
    LibraryMessages::Divert divert(messages);
    // The points are finite, distinct and inside the box, so a refusal that
    // is not a cancellation can only be memory running out (Init catches
    // the exception itself).
    if (!analyzer.Init(points.data(), count, corners.min.data(), corners.max.data())) {
      if (analyzer.WasCancelled()) throw interruptedError();
      throw outOfMemory("the tetrahedralisation");
    }
    if (!analyzer.Run()) {
      if (analyzer.WasCancelled()) throw interruptedError();
      throw outOfMemory("the surface extraction");
    }
  }
  int n = 0;
  int* indices = nullptr;
  try {
    analyzer.GetResult(n, indices);
    // The facts are those of the robust mode, and asking for them costs a
    // census and a confidence pass over the surface: only when they are
    // reported.
    if (facts != nullptr && settings.robust) {
      float* confidence = nullptr;
      int triangles = 0;
      analyzer.GetTriangleConfidence(triangles, confidence);
      takeFloats(confidence, triangles, facts->confidence);
      facts->outliersRemoved = analyzer.GetOutliersRemoved();
      facts->componentsDropped = analyzer.GetComponentsDropped();
      facts->manifold = analyzer.GetSurfaceIsManifold();
      float* used = nullptr;
      int usedCount = 0;
      analyzer.GetPoints(usedCount, used);
      takeFloats(used, 3 * usedCount, facts->points);
    }
  } catch (const std::bad_alloc&) {
    std::free(indices);
    throw outOfMemory("the copy of the triangles");
  }
  // The analyzer reports a point i as 3 * i.
  return takeArray(indices, n, 3);
}

std::vector<std::int32_t> reconstructOriented(const std::vector<float>& xyz, const std::vector<float>& normals,
                                              const FloatBox& box, const RunSettings& settings,
                                              ProgressDisplay& display, LibraryMessages& messages,
                                              SurfaceFacts* facts) {
  pointCount(xyz);
  ZORCldMeshPtCldWithNormal mesher(box.min.data(), box.max.data());
  mesher.SetPointCloud(static_cast<unsigned>(xyz.size() / 3), xyz.data(), normals.data());
  mesher.SetInsertOrder(settings.order);
  mesher.SetThreadCount(settings.threads);
  mesher.SetProgress(&onProgress, &display);
  mesher.SetRobustSurface(settings.robust);
  mesher.SetKeepSmallComponents(settings.keepSmall);
  InterruptScope interrupts;
  int n = 0;
  int* indices = nullptr;
  try {
    LibraryMessages::Divert divert(messages);
    if (mesher.Run() != 0) {
      if (mesher.WasCancelled()) throw interruptedError();
      throw CommandError(kExitInputOutput, "the library refused the oriented points");
    }
    mesher.GetResult(n, indices);
    if (facts != nullptr && settings.robust) {
      float* confidence = nullptr;
      int triangles = 0;
      if (mesher.GetTriangleConfidence(triangles, confidence) == 0) takeFloats(confidence, triangles, facts->confidence);
      facts->componentsDropped = mesher.GetComponentsDropped();
      facts->manifold = mesher.GetSurfaceIsManifold();
    }
  } catch (const std::bad_alloc&) {
    std::free(indices);
    throw outOfMemory("the meshing of the oriented points");
  }
  // GetResult counts triangles and names points by number.
  return takeArray(indices, n * 3, 1);
}

Tetrahedralisation tetrahedralise(const std::vector<float>& xyz, const RunSettings& settings,
                                  ProgressDisplay& display, LibraryMessages& messages) {
  const int count = pointCount(xyz);
  std::vector<float*> pointers(static_cast<std::size_t>(count));
  std::vector<int> ids(static_cast<std::size_t>(count));
  // Identifier 0 would hide the point's tetrahedra from the listing, and -1
  // names the cube corners: point i is known as i + 1.
  std::vector<float> points(xyz);
  for (int i = 0; i < count; ++i) {
    pointers[static_cast<std::size_t>(i)] = points.data() + 3 * static_cast<std::size_t>(i);
    ids[static_cast<std::size_t>(i)] = i + 1;
  }
  Tetrahedralisation result;
  std::vector<std::int32_t>& tets = result.tets;
  int** listed = nullptr;
  int listedCount = 0;
  try {
    display.beginStage("tetrahedralisation");
    LibraryMessages::Divert divert(messages);
    std::unique_ptr<ZOR3DDelaunayMesh> mesh(
        ZOR3DDelaunayMesh::ZORCreate3DDelaunayMesh(pointers.data(), ids.data(), count, settings.order));
    if (!mesh) throw outOfMemory("the tetrahedralisation");
    mesh->GetTetrahedra(&listed, &listedCount);
  } catch (const std::bad_alloc&) {
    throw outOfMemory("the tetrahedralisation");
  }
  try {
    for (int k = 0; k < listedCount; ++k) {
      const int* corners = listed[k];
      const bool inner = corners[0] > 0 && corners[1] > 0 && corners[2] > 0 && corners[3] > 0;
      if (inner) {
        for (int c = 0; c < 4; ++c) tets.push_back(corners[c] - 1);
      } else {
        ++result.touchingCube;
      }
    }
  } catch (const std::bad_alloc&) {
    for (int k = 0; k < listedCount; ++k) std::free(listed[k]);
    std::free(listed);
    throw outOfMemory("the listing of the tetrahedra");
  }
  for (int k = 0; k < listedCount; ++k) std::free(listed[k]);
  std::free(listed);
  return result;
}

std::vector<Interpolated> interpolate(const std::vector<float>& xyz, const std::vector<float>& values,
                                      const std::vector<float>& queries, ProgressDisplay& display,
                                      LibraryMessages& messages) {
  const int count = pointCount(xyz);
  std::vector<float> points(xyz);
  FloatBox box = boundingBox(xyz);
  std::vector<Interpolated> results(queries.size() / 3);
  try {
    display.beginStage("tetrahedralisation");
    LibraryMessages::Divert divert(messages);
    std::unique_ptr<NaturalNeighborsInterpol> interpolator(NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(
        points.data(), count, box.min.data(), box.max.data()));
    if (!interpolator) throw outOfMemory("the tetrahedralisation");
    interpolator->SetValues(values.data());
    display.beginStage("interpolation");
    for (std::size_t q = 0; q < results.size(); ++q) {
      Interpolated& r = results[q];
      r.code = interpolator->Interpolate(queries.data() + 3 * q, &r.value);
      if (r.code == 1) throw outOfMemory("the tetrahedralisation");
      if ((q & 1023) == 0) display.advance(static_cast<double>(q) / static_cast<double>(results.size()));
    }
  } catch (const std::bad_alloc&) {
    throw outOfMemory("the interpolation");
  }
  return results;
}

}  // namespace zormesh_app
