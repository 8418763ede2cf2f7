// Natural-neighbour interpolation of scattered values, the implementation
// of the exported NaturalNeighborsInterpol.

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
    TetMesh& mesh = *engine->mesh;
    float point[3];
    engine->frame.toMesh(q, point);
    const int status = simulateInsertion(mesh, point);
    if (status == kQueryInside) {
      float sum = 0.0f;
      for (TetVertex* v : mesh.recorder->naturalNeighbours) {
        if (v == nullptr || !isDataVertex(v)) continue;
        if (v->index < 0 || v->index >= count) {
          *result = sum;
          return 3;
        }
        sum += static_cast<float>(vertexAttributes(v).nnWeight) * values[v->index];
      }
      *result = sum;
      return 0;
    }
    if (status == kQueryOnVertex) {
      const TetVertex* hit = mesh.queryHit;
      if (hit == nullptr || !isDataVertex(hit) || hit->index < 0 || hit->index >= count) return 2;
      *result = values[hit->index];
      return 0;
    }
    return 2;
  }

  implicitFunc* engine = nullptr;  ///< owning
  float* values = nullptr;         ///< owning; count entries
  int count;
};

}  // namespace

}  // namespace zormesh

NaturalNeighborsInterpol* NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(float* points, int count,
                                                                                     float* boxMin,
                                                                                     float* boxMax) {
  if (points == nullptr || boxMin == nullptr || boxMax == nullptr || count < 1) return nullptr;
  return new zormesh::NaturalNeighborsInterpolImpl(points, count, boxMin, boxMax);
}
