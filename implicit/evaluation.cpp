// Evaluation of the implicit function: at a tetrahedron's circumcentre from
// its four corners (cached), and at any point from its natural neighbours.
//
// Sign convention: a sample v with normal n votes positive for a point q
// when (v - q) . n > 0, that is when q lies behind v's tangent plane, on the
// side opposite to the one n points to: inside the object.

#include <cfloat>
#include <typeinfo>

#include "implicit/classified_implicit_function.h"
#include "implicit/concurrent_evaluation.h"
#include "implicit/implicit_function.h"
#include "implicit/natural_neighbours.h"
#include "implicit/query.h"
#include "implicit/vertex_roles.h"
#include "platform/message_stream.h"

namespace zormesh {

namespace {

/// The weight of a sample's vote: the inverse of its spread, capped at 1000
/// (a spread that was never estimated, -1, weighs 1000 too).
inline float reliability(float spread) { return 1.0f / (spread > 0.001f ? spread : 0.001f); }

/// The votes of t's corners for p: 0 for a null corner or fewer than three
/// data corners, otherwise the sum, in corner order, of ((v - p) . n)^3
/// weighted by reliability over the corners with a normal.
float cornerVotes(const Tetrahedron* t, const float point[3]) {
  int dataCorners = 0;
  for (const TetVertex* v : t->vertex) {
    if (v == nullptr) return 0.0f;
    dataCorners += isDataVertex(v) ? 1 : 0;
  }
  if (dataCorners < 3) return 0.0f;
  float value = 0.0f;
  for (TetVertex* v : t->vertex) {
    const VertexAttributes& a = vertexAttributes(v);
    if (!a.hasNormal) continue;
    const float s = (v->x - point[0]) * a.normal[0] + (v->y - point[1]) * a.normal[1] +
                    (v->z - point[2]) * a.normal[2];
    value += s * s * s * reliability(a.spread);
  }
  return value;
}

}  // namespace

bool evaluatesConcurrently(const implicitFunc& func) {
  if (typeid(func) == typeid(implicitFunc)) return true;
  if (typeid(func) == typeid(classifiedImplicitFunc)) {
    return static_cast<const classifiedImplicitFunc&>(func).classifier == nullptr;
  }
  return false;
}

float valueInTetrahedron(const implicitFunc& func, const float p[3], const Tetrahedron* t) {
  // The bound test of the query set-up, without its writes: a NaN fails
  // both comparisons.
  const double bound = func.mesh->grid.bound;
  for (int k = 0; k < 3; ++k) {
    const double c = p[k];
    if (!(c <= bound && c >= -bound)) return -FLT_MAX;
  }
  return cornerVotes(t, p);
}

float implicitFunc::evaluateInTetrahedron(const float point[3], Tetrahedron* t, int* status, int flag) {
  if (mesh == nullptr) return 0.0f;
  const int queryStatus = setUpQuery(*mesh, point);
  if (status != nullptr) *status = queryStatus;
  if (queryStatus == kQueryOutside) return -FLT_MAX;
  if (t == nullptr || flag != 0) {
    PrintTo(MessageStream, "Probleme ni 3Sp ni 4SP \n");
    return 0.0f;
  }
  return cornerVotes(t, point);
}

float implicitFunc::evaluateCached(CentreValue* centre, Tetrahedron* t, int* status) {
  if (centre->valueKnown) return centre->value;
  const float point[3] = {centre->circumcentre[0], centre->circumcentre[1], centre->circumcentre[2]};
  const float value = evaluateInTetrahedron(point, t, status, 0);
  centre->value = value;
  centre->valueKnown = true;
  return value;
}

namespace {

/// The value at the query point q from its natural neighbours and their
/// coordinates (weightOf(k) for neighbours[k]). Reads the neighbours'
/// attributes without creating any: a vertex whose block has none has no
/// normal, as a fresh record has not.
template <class WeightOf>
float naturalNeighbourValue(const TetVertex* q, const std::vector<TetVertex*>& neighbours, const WeightOf& weightOf) {
  float weighted = 0.0f;     // the natural-neighbour mean of the weighted votes
  float dataWeight = 0.0f;   // the coordinates of the samples
  float signs = 0.0f;        // their votes by sign only
  for (std::size_t k = 0; k < neighbours.size(); ++k) {
    const TetVertex* v = neighbours[k];
    if (v == nullptr) continue;
    const float w = static_cast<float>(weightOf(k));
    const VertexAttributes* a = existingVertexAttributes(v);
    const bool hasNormal = a != nullptr && a->hasNormal;
    float s = 0.0f;
    if (hasNormal) {
      s = (v->x - q->x) * a->normal[0] + (v->y - q->y) * a->normal[1] + (v->z - q->z) * a->normal[2];
      weighted += w * s * reliability(a->spread);
    }
    if (isDataVertex(v)) {
      dataWeight += w;
      // A vertex without a normal votes 0.
      const float sign = !hasNormal ? 0.0f : s > 0.0f ? 1.0f : s < 0.0f ? -1.0f : 0.0f;
      signs += w * sign;
    }
  }
  return dataWeight > 0.0f ? weighted : signs;
}

}  // namespace

float implicitFunc::evaluateAt(const float point[3], int* status) {
  if (mesh == nullptr) return 0.0f;
  const int queryStatus = simulateInsertion(*mesh, point);
  if (status != nullptr) *status = queryStatus;
  if (queryStatus == kQueryOutside) return -FLT_MAX;
  if (queryStatus == kQueryOnVertex) return 0.0f;
  return naturalNeighbourValue(mesh->queryVertex, mesh->recorder->naturalNeighbours,
                               [this](std::size_t k) { return vertexAttributes(mesh->recorder->naturalNeighbours[k]).nnWeight; });
}

float implicitFunc::evaluateAt(const float point[3], int* status, NaturalNeighbourScratch& scratch) const {
  if (mesh == nullptr) return 0.0f;
  const int queryStatus = naturalNeighbourCoordinates(*mesh, point, scratch);
  if (status != nullptr) *status = queryStatus;
  if (queryStatus == kQueryOutside) return -FLT_MAX;
  if (queryStatus == kQueryOnVertex) return 0.0f;
  return naturalNeighbourValue(&scratch.probe, scratch.neighbours,
                               [&scratch](std::size_t k) { return scratch.weights[k]; });
}

}  // namespace zormesh
