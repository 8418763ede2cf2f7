// The implicit function object: construction of its domain and bounding
// shell, insertion of the samples (from arrays or a point file), and the
// base behaviour of its virtual operations.

#include "implicit/implicit_function.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include "delaunay/insertion.h"
#include "platform/message_stream.h"
#include "platform/thread_pool.h"
#include "implicit/normal_estimator.h"
#include "implicit/vertex_roles.h"

namespace zormesh {

namespace {

/// Points per side of the square grid the shell puts on each face of the
/// outer box: floor(sqrt(100)) + 1.
constexpr int kShellSide = 11;

bool isFinite(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

/// Whether a point array can be read; otherwise writes the one error line.
bool acceptsPointArray(const float* points, int count) {
  if (points != nullptr && count >= 0) return true;
  PrintTo(MessageStream, "-implicitFunc- Error in the point array: %s\n",
          points == nullptr ? "no point array" : "a negative point count");
  return false;
}

}  // namespace

int threadsForSetting(int setting) {
  if (setting > 0) return ThreadPool::cappedCount(setting);
  if (setting < 0) return 1;
  const unsigned int hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? ThreadPool::cappedCount(static_cast<int>(std::min(hardware, 1u << 20))) : 1;
}

BuildOptions frontEndOptions(bool sorted, int threadSetting, Progress* progress) {
  BuildOptions options;
  options.order = sorted ? InsertionOrder::SpatiallySorted : InsertionOrder::Input;
  options.threads = threadsForSetting(threadSetting);
  options.progress = progress;
  return options;
}

implicitFunc::implicitFunc() = default;

implicitFunc::implicitFunc(const char* path) {
  try {
    loadFile(path);
  } catch (...) {
    releaseAll();
    throw;
  }
}

namespace {

/// The points of the identifier constructor: all of them, each with its
/// identifier or 3 * i.
struct IdentifiedPoints : DataPoints {
  const unsigned int* ids = nullptr;
  int32_t index(int i) const override { return ids != nullptr ? static_cast<int32_t>(ids[i]) : 3 * i; }
};

/// The points of the mask constructor: those marked, each with 3 * i.
struct MaskedPoints : DataPoints {
  const unsigned char* mask = nullptr;
  bool use(int i) const override { return mask == nullptr || mask[i] != 0; }
};

}  // namespace

implicitFunc::implicitFunc(const float* points, int count, const float* boxMin, const float* boxMax,
                           const unsigned int* ids, const BuildOptions& options) {
  takeOptions(options);
  if (!acceptsPointArray(points, count)) return;
  limitToDomain = true;
  try {
    if (!buildDomain(boxMin, boxMax, nullptr)) return;
    IdentifiedPoints data;
    data.xyz = points;
    data.count = count;
    data.ids = ids;
    insertDataPoints(data, options.order);
    reportSkippedPoints(nullptr);
  } catch (...) {
    releaseAll();
    throw;
  }
}

implicitFunc::implicitFunc(const float* boxMin, const float* boxMax, int count, const float* points,
                           const unsigned char* mask, const BuildOptions& options) {
  takeOptions(options);
  if (!acceptsPointArray(points, count)) return;
  limitToDomain = true;
  try {
    if (!buildDomain(boxMin, boxMax, nullptr)) return;
    MaskedPoints data;
    data.xyz = points;
    data.count = count;
    data.mask = mask;
    insertDataPoints(data, options.order);
    reportSkippedPoints(nullptr);
  } catch (...) {
    releaseAll();
    throw;
  }
}

void implicitFunc::takeOptions(const BuildOptions& options) {
  threads = options.threads > 1 ? options.threads : 1;
  progress = options.progress != nullptr ? options.progress : &silentProgress;
}

void implicitFunc::insertDataPoints(DataPoints& data, InsertionOrder order) {
  const std::size_t n = data.count > 0 ? static_cast<std::size_t>(data.count) : 0;
  progress->beginStage(kStageTetrahedralisation, n);
  if (order == InsertionOrder::Input) {
    for (std::size_t i = 0; i < n; ++i) {
      const int k = static_cast<int>(i);
      if (data.use(k)) {
        TetVertex* v = insertDataPoint(data.xyz + 3 * i, data.index(k));
        if (v != nullptr) data.inserted(k, v);
      }
      progress->advance(i + 1);
    }
    progress->endStage();
    return;
  }

  // Sorted: the points that pass the domain test, in the mesh's frame, are
  // ordered and inserted; then every point, in input order, gives its index
  // to the vertex it reached, as input-order insertion would have left it.
  std::vector<TetVertex*> vertexOf(n, nullptr);
  {
    // In the identity frame (boxes of ordinary size and place) the caller's
    // coordinates are the mesh's: they are read where they are.
    std::vector<float> mapped(frame.identity ? 0 : 3 * n);
    std::vector<const float*> where(n, nullptr);
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!data.use(static_cast<int>(i))) continue;
      float p[3];
      if (!toDomain(data.xyz + 3 * i, p)) {
        ++skippedPoints;
        continue;
      }
      if (frame.identity) {
        where[i] = data.xyz + 3 * i;
      } else {
        std::copy(p, p + 3, &mapped[3 * i]);
        where[i] = &mapped[3 * i];
      }
      ++candidates;
    }
    const std::vector<uint32_t> sequence = sortedInsertionOrder(*mesh, where.data(), n);
    // The points the mesh refuses (beyond its coordinate bound) are left out
    // of the order: skipped, as insertDataPoint counts them.
    skippedPoints += static_cast<int>(candidates - sequence.size());
    insertInOrder(*mesh, where.data(), sequence, vertexOf.data(), kSortedInsertionSearch, progress);
  }
  for (std::size_t i = 0; i < n; ++i) {
    TetVertex* v = vertexOf[i];
    if (v == nullptr) continue;
    v->kind = kDataPointKind;
    v->index = data.index(static_cast<int>(i));
    ++pointCount;
    data.inserted(static_cast<int>(i), v);
  }
  progress->endStage();
}

bool implicitFunc::toDomain(const float point[3], float p[3]) const {
  frame.toMesh(point, p);
  if (!limitToDomain) return true;
  for (int k = 0; k < 3; ++k) {
    // Written so that a NaN fails too.
    if (!(p[k] >= innerMin[k] && p[k] <= innerMax[k])) return false;
  }
  return true;
}

implicitFunc::~implicitFunc() { releaseAll(); }

void implicitFunc::releaseAll() {
  delete mesh;
  mesh = nullptr;
  delete estimator;
  estimator = nullptr;
}

bool implicitFunc::buildDomain(const float lo[3], const float hi[3], const char* source) {
  const char* problem = nullptr;
  if (lo == nullptr || hi == nullptr) {
    problem = "no box corner";
  } else if (!isFinite(lo) || !isFinite(hi)) {
    problem = "a box corner is not a finite number";
  } else if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) {
    problem = "the lower corner of the box lies above the upper corner";
  }
  if (problem != nullptr) {
    if (source != nullptr) {
      PrintTo(MessageStream, "-implicitFunc::loadFile- Error in the file %s: %s\n", source, problem);
    } else {
      PrintTo(MessageStream, "-implicitFunc- Error in the point array: %s\n", problem);
    }
    return false;
  }

  // The mesh holds the points in a frame of its own when they lie far from
  // the origin or have an extreme extent (see CoordinateFrame); everything
  // below is computed in it.
  frame = CoordinateFrame::forBox(lo, hi);
  float low[3], high[3];
  frame.toMesh(lo, low);
  frame.toMesh(hi, high);

  // The domain box: the caller's box widened on every side by a fifth of its
  // largest extent. The outer box scales it by 1.4 about its centre; the
  // shell on its faces keeps the Voronoi cell of every sample bounded and
  // well away from the cube corners.
  const float margin = 0.2f * std::fmax(std::fmax(high[0] - low[0], high[1] - low[1]), high[2] - low[2]);
  for (int k = 0; k < 3; ++k) {
    innerMin[k] = low[k] - margin;
    innerMax[k] = high[k] + margin;
    const float centre = (innerMin[k] + innerMax[k]) * 0.5f;
    const float half = (innerMax[k] - innerMin[k]) * 0.5f * 1.4f;
    outerMin[k] = centre - half;
    outerMax[k] = centre + half;
  }

  try {
    mesh = new TetMesh(outerMin, outerMax);
  } catch (const std::bad_alloc&) {
    mesh = nullptr;
    return false;
  }
  mesh->frame = frame;

  // The bounding shell: the eight corners of the outer box (x outermost,
  // then y, then z, each from its minimum to its maximum), then on each face
  // (x minimum, x maximum, y minimum, ...) an 11 x 11 grid of inner points.
  auto insertShellPoint = [this](float x, float y, float z) {
    TetVertex* v = insertPoint(*mesh, x, y, z, nullptr);
    if (v != nullptr) v->kind = kShellPointKind;
  };
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      for (int c = 0; c < 2; ++c) {
        insertShellPoint(a != 0 ? outerMax[0] : outerMin[0], b != 0 ? outerMax[1] : outerMin[1],
                         c != 0 ? outerMax[2] : outerMin[2]);
      }
    }
  }
  static constexpr int kFaceAxes[3][2] = {{1, 2}, {0, 2}, {0, 1}};  // (u, w) of the face across each axis
  for (int axis = 0; axis < 3; ++axis) {
    const int u = kFaceAxes[axis][0];
    const int w = kFaceAxes[axis][1];
    const float stepU = (outerMax[u] - outerMin[u]) / static_cast<float>(kShellSide + 1);
    const float stepW = (outerMax[w] - outerMin[w]) / static_cast<float>(kShellSide + 1);
    for (int side = 0; side < 2; ++side) {
      float p[3];
      p[axis] = side != 0 ? outerMax[axis] : outerMin[axis];
      for (int i = 1; i <= kShellSide; ++i) {
        for (int j = 1; j <= kShellSide; ++j) {
          p[u] = outerMin[u] + static_cast<float>(i) * stepU;
          p[w] = outerMin[w] + static_cast<float>(j) * stepW;
          insertShellPoint(p[0], p[1], p[2]);
        }
      }
    }
  }
  return true;
}

TetVertex* implicitFunc::insertDataPoint(const float point[3], int32_t index) {
  float p[3];
  if (!toDomain(point, p)) {
    ++skippedPoints;
    return nullptr;
  }
  TetVertex* v = insertPoint(*mesh, p[0], p[1], p[2], nullptr);
  if (v == nullptr) {
    ++skippedPoints;
    return nullptr;
  }
  v->kind = kDataPointKind;
  v->index = index;
  ++pointCount;
  return v;
}

void implicitFunc::reportSkippedPoints(const char* source) const {
  if (skippedPoints == 0 || mesh == nullptr) return;
  if (source != nullptr) {
    PrintTo(MessageStream,
            "-implicitFunc::loadFile- Warning: %d points of the file %s skipped: "
            "not finite or beyond the coordinate bound %g\n",
            skippedPoints, source, mesh->grid.bound);
  } else {
    float low[3], high[3];
    frame.toCaller(innerMin, low);
    frame.toCaller(innerMax, high);
    PrintTo(MessageStream,
            "-implicitFunc- Warning: %d points skipped: not finite or outside the domain box "
            "(%g %g %g) (%g %g %g)\n",
            skippedPoints, low[0], low[1], low[2], high[0], high[1], high[2]);
  }
}

void implicitFunc::loadFile(const char* path) {
  if (path == nullptr) return;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return;
  PrintTo(MessageStream, "+++implicitFunc::loadFile (%s...\n", path);
  struct Closer {
    std::FILE* file;
    ~Closer() { std::fclose(file); }
  } closer{file};

  int announced = 0;
  float lo[3], hi[3];
  if (std::fscanf(file, "%d", &announced) != 1) {
    PrintTo(MessageStream, "-implicitFunc::loadFile- Error in the file %s: %s\n", path,
            "the point count cannot be read");
  } else if (std::fscanf(file, "%f %f %f %f %f %f", &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2]) != 6) {
    PrintTo(MessageStream, "-implicitFunc::loadFile- Error in the file %s: %s\n", path,
            "the box cannot be read");
  } else if (buildDomain(lo, hi, path)) {
    float p[3];
    // A point keeps its number in the file, skipped points counted.
    while (std::fscanf(file, "%f %f %f", &p[0], &p[1], &p[2]) == 3) insertDataPoint(p, pointCount + skippedPoints);
    // Reading stops at the first line that is not three numbers; say so when
    // that is not the end of the file, so that no sample is lost unnoticed.
    int next;
    do {
      next = std::fgetc(file);
    } while (next != EOF && (next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
                             next == '\v' || next == '\f'));
    if (next != EOF) {
      PrintTo(MessageStream,
              "-implicitFunc::loadFile- Warning: reading of the file %s stopped after %d points: "
              "a point is not three numbers\n",
              path, pointCount + skippedPoints);
    }
    reportSkippedPoints(path);
  }
  PrintTo(MessageStream, "---implicitFunc::loadFile) \n\n");
}

void implicitFunc::setClassifier(ZORCldResMeshExtClassifier*) {}

void implicitFunc::beginTetrahedra(int) {}

int implicitFunc::classifyBatch() { return 0; }

void implicitFunc::takeTetrahedronValue(Tetrahedron*, int) {}

void implicitFunc::compute() {
  // The normals are estimated once: a second call would start from the
  // spreads, rounds and normals of the first and give other results.
  if (mesh == nullptr || estimator != nullptr) return;
  estimator = new NormalEstimator(mesh, threads, progress);
  progress->beginStage(kStageNormals, estimator->sampleCount());
  estimator->estimateNormals();
  progress->endStage();
  progress->beginStage(kStageOrientation, estimator->orientationWork());
  estimator->propagateOrientation();
  estimator->orientOutward();
  estimator->finaliseNormals();
  progress->endStage();
}

TetVertex* implicitFunc::addPoint(const float point[3]) {
  if (mesh == nullptr) return nullptr;
  float p[3];
  frame.toMesh(point, p);
  return insertPoint(*mesh, p[0], p[1], p[2], nullptr);
}

TetVertex* implicitFunc::addPointWithNormal(const float point[3], const float normal[3]) {
  if (mesh == nullptr) return nullptr;
  const float squared = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
  if (squared == 0.0f) {
    PrintTo(MessageStream, "could not normalize %f %f %f. Skipping %f %f %f\n", normal[0], normal[1],
            normal[2], point[0], point[1], point[2]);
    return nullptr;
  }
  TetVertex* v = addPoint(point);
  if (v != nullptr) {
    VertexAttributes& a = vertexAttributes(v);
    a.normal[0] = normal[0];
    a.normal[1] = normal[1];
    a.normal[2] = normal[2];
    a.hasNormal = true;
  }
  return v;
}

const std::vector<TetVertex*>* implicitFunc::naturalNeighbours() {
  if (mesh == nullptr) return nullptr;
  return &mesh->recorder->naturalNeighbours;
}

}  // namespace zormesh
