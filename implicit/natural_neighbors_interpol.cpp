// Natural-neighbour interpolation of scattered values, the implementation
// of the exported NaturalNeighborsInterpol.

#include <memory>
#include <mutex>
#include <vector>

#include "implicit/implicit_function.h"
#include "implicit/natural_neighbours.h"
#include "implicit/query.h"
#include "implicit/vertex_roles.h"
#include "zormesh/NaturalNeighborsInterpol.h"

NaturalNeighborsInterpol::~NaturalNeighborsInterpol() = default;

namespace zormesh {

namespace {

/// An implicit function over the caller's points (point i with index i,
/// without normals) and one value per point.
///
/// Interpolate writes nothing into the engine: each call borrows a scratch
/// of natural-neighbour queries from the object's pool (made when none is
/// free) and gives it back, so that calls from several threads may overlap
/// and each gets the result it would get alone.
class NaturalNeighborsInterpolImpl final : public NaturalNeighborsInterpol {
 public:
  NaturalNeighborsInterpolImpl(const float* points, int pointCount, const float* boxMin, const float* boxMax)
      : count(pointCount) {
    std::vector<unsigned int> ids(static_cast<std::size_t>(pointCount));
    for (int i = 0; i < pointCount; ++i) ids[static_cast<std::size_t>(i)] = static_cast<unsigned int>(i);
    engine = new implicitFunc(points, pointCount, boxMin, boxMax, ids.data());
    try {
      values = new float[static_cast<std::size_t>(pointCount)]();
    } catch (...) {
      delete engine;
      throw;
    }
  }

  ~NaturalNeighborsInterpolImpl() override {
    delete engine;
    delete[] values;
  }

  NaturalNeighborsInterpolImpl(const NaturalNeighborsInterpolImpl&) = delete;
  NaturalNeighborsInterpolImpl& operator=(const NaturalNeighborsInterpolImpl&) = delete;

  void SetValues(const float* v) override {
    if (v == nullptr || values == nullptr) return;
    for (int i = 0; i < count; ++i) values[i] = v[i];
  }

  int Interpolate(const float* q, float* result) override {
    if (result == nullptr) return 4;
    *result = 0.0f;
    if (engine == nullptr || values == nullptr || q == nullptr) return 4;
    if (engine->mesh == nullptr) return 1;
    const TetMesh& mesh = *engine->mesh;
    float point[3];
    engine->frame.toMesh(q, point);
    std::unique_ptr<NaturalNeighbourScratch> scratch = borrowScratch();
    const int code = interpolateWith(mesh, point, *scratch, result);
    giveBack(std::move(scratch));
    return code;
  }

  /// Interpolate past its argument checks, with the coordinates computed in
  /// `scratch`.
  int interpolateWith(const TetMesh& mesh, const float point[3], NaturalNeighbourScratch& scratch,
                      float* result) const {
    const int status = naturalNeighbourCoordinates(mesh, point, scratch);
    if (status == kQueryInside) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < scratch.neighbours.size(); ++k) {
        const TetVertex* v = scratch.neighbours[k];
        if (v == nullptr || !isDataVertex(v)) continue;
        if (v->index < 0 || v->index >= count) {
          *result = sum;
          return 3;
        }
        sum += static_cast<float>(scratch.weights[k]) * values[v->index];
      }
      *result = sum;
      return 0;
    }
    if (status == kQueryOnVertex) {
      const TetVertex* hit = scratch.hit;
      if (hit == nullptr || !isDataVertex(hit) || hit->index < 0 || hit->index >= count) return 2;
      *result = values[hit->index];
      return 0;
    }
    return 2;
  }

  /// A free scratch of the pool, or a new one.
  std::unique_ptr<NaturalNeighbourScratch> borrowScratch() {
    {
      std::lock_guard<std::mutex> lock(poolLock);
      if (!pool.empty()) {
        std::unique_ptr<NaturalNeighbourScratch> scratch = std::move(pool.back());
        pool.pop_back();
        return scratch;
      }
    }
    return std::unique_ptr<NaturalNeighbourScratch>(new NaturalNeighbourScratch);
  }

  /// Returns a borrowed scratch to the pool.
  void giveBack(std::unique_ptr<NaturalNeighbourScratch> scratch) {
    std::lock_guard<std::mutex> lock(poolLock);
    pool.push_back(std::move(scratch));
  }

  implicitFunc* engine = nullptr;  ///< owning
  float* values = nullptr;         ///< owning; count entries
  int count;
  /// Scratches of the calls of Interpolate, one per call at a time: a
  /// single caller reuses one, overlapping callers get one each.
  std::vector<std::unique_ptr<NaturalNeighbourScratch>> pool;
  std::mutex poolLock;
};

}  // namespace

}  // namespace zormesh

NaturalNeighborsInterpol* NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(float* points, int count,
                                                                                     float* boxMin,
                                                                                     float* boxMax) {
  if (points == nullptr || boxMin == nullptr || boxMax == nullptr || count < 1) return nullptr;
  return new zormesh::NaturalNeighborsInterpolImpl(points, count, boxMin, boxMax);
}
