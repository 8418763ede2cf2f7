// The classifier-driven implicit function.

#include "implicit/classified_implicit_function.h"

#include <cmath>
#include <cstring>

#include "platform/message_stream.h"
#include "delaunay/circumcentre.h"
#include "implicit/query.h"
#include "implicit/vertex_roles.h"

// Builds a tetrahedral mesh from oriented points and lets a host classifier replace the voted
// values by inside/outside answers. The constructor inserts the points and copies their normals to
// the vertices they reach. With a classifier set, the calls must follow one order: beginTetrahedra
// sizes the query array, evaluateCached appends to it, classifyBatch hands it over, and
// takeTetrahedronValue reads the answers back by position. The array and its two counters carry
// the state between these calls.
ZORCldResMeshExtClassifier::~ZORCldResMeshExtClassifier() = default;

namespace zormesh {

namespace {

/// The points with a finite normal, each with 3 * i; every vertex reached
/// takes the point's normal, unchanged.
struct OrientedPoints : DataPoints {
  const float* normals = nullptr;
  int zeroNormals = 0;
  const float* normalOf(int i) const { return normals + 3 * static_cast<std::size_t>(i); }
  bool use(int i) const override {
    const float* n = normalOf(i);
    return std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]);
  }
  // Points that coincide call this on the same vertex, so the last normal stays, while zeroNormals
  // counts points: two zero normals on one vertex count 2.
  void inserted(int i, TetVertex* v) override {
    const float* n = normalOf(i);
    VertexAttributes& a = vertexAttributes(v);
    a.normal[0] = n[0];
    a.normal[1] = n[1];
    a.normal[2] = n[2];
    a.hasNormal = true;
    if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) ++zeroNormals;
  }
};

}  // namespace

classifiedImplicitFunc::classifiedImplicitFunc(const float* points, const float* normals, int count,
                                               const float* boxMin, const float* boxMax,
                                               const BuildOptions& options) {
  takeOptions(options);
  if (points == nullptr || normals == nullptr || count < 0) {
    PrintTo(MessageStream, "-implicitFunc- Error in the point array: %s\n",
            points == nullptr ? "no point array" : normals == nullptr ? "no normal array" : "a negative point count");
    return;
  }
  limitToDomain = true;
  try {
    if (!buildDomain(boxMin, boxMax, nullptr)) return;
    OrientedPoints data;
    data.xyz = points;
    data.count = count;
    data.normals = normals;
    // Points refused by use() never reach the domain test, so skippedPoints does not include them
    // and they need a count of their own.
    for (int i = 0; i < count; ++i) skippedNormals += data.use(i) ? 0 : 1;
    insertDataPoints(data, options.order);
    zeroNormals = data.zeroNormals;
    reportSkippedPoints(nullptr);
    if (skippedNormals > 0) {
      PrintTo(MessageStream, "-implicitFunc- Warning: %d points skipped: their normal is not finite\n",
              skippedNormals);
    }
    if (zeroNormals > 0) {
      PrintTo(MessageStream, "-implicitFunc- Warning: %d points have a zero normal: they do not vote\n",
              zeroNormals);
    }
  } catch (...) {
    // When a constructor body throws, this class's destructor does not run; the base part's still
    // does, and finds its pointers already null.
    releaseAll();
    throw;
  }
}

classifiedImplicitFunc::~classifiedImplicitFunc() {
  classifier = nullptr;
  queryCapacity = 0;
  delete[] queries;
  queries = nullptr;
  queryCount = 0;
}

void classifiedImplicitFunc::setClassifier(ZORCldResMeshExtClassifier* c) { classifier = c; }

void classifiedImplicitFunc::beginTetrahedra(int count) {
  delete[] queries;
  // Reset before the allocation: if that throws, the destructor finds a null array and not a freed
  // one.
  queries = nullptr;
  queryCapacity = 0;
  queryCount = 0;
  if (count <= 0) return;
  // Zeroed, so that a classifier reading the reserved bytes reads no
  // uninitialised memory.
  queries = new ClassifierQuery[count]();
  queryCapacity = count;
}

int classifiedImplicitFunc::classifyBatch() {
  if (classifier == nullptr) return 0;
  // The whole capacity is passed, so the zeroed tail goes too when fewer queries were recorded;
  // only recorded answers are checked below.
  const int result = classifier->Classify(queries, queryCapacity);
  if (result != 0) return result;
  for (int i = 0; i < queryCount; ++i) {
    if (queries[i].answer != 0 && queries[i].answer != 1) return -1;
  }
  return 0;
}

void classifiedImplicitFunc::takeTetrahedronValue(Tetrahedron* t, int position) {
  if (t == nullptr || queries == nullptr || position < 0 || position >= queryCount) return;
  computeCircumcentre(t);
  TetAttributes& a = tetAttributes(t);
  // Answer 1 gives 2 * 1 - 1 = 1 and answer 0 gives -1; this relies on classifyBatch having
  // refused other answers, as 2 would give 3.
  a.value = static_cast<float>(2 * queries[position].answer - 1);
  a.valueKnown = true;
}

float classifiedImplicitFunc::evaluateCached(CentreValue* centre, Tetrahedron* t, int* status) {
  if (t == nullptr) return 0.0f;
  if (classifier == nullptr) return implicitFunc::evaluateCached(centre, t, status);
  if (mesh == nullptr) return 0.0f;
  const int queryStatus = setUpQuery(*mesh, centre->circumcentre);
  if (status != nullptr) *status = queryStatus;
  for (const TetVertex* v : t->vertex) {
    if (v == nullptr) return 0.0f;
  }
  if (queryCount >= queryCapacity) return 0.0f;  // more queries than announced
  // The host asks about its own coordinates.
  float point[3];
  frame.toCaller(centre->circumcentre, point);
  ClassifierQuery& q = queries[queryCount++];
  q.x = point[0];
  q.y = point[1];
  q.z = point[2];
  q.tag = t->serial;
  q.answer = 0;
  // Unlike the base evaluation, this does not mark centre as known: a repeated call records a
  // second query and shifts the positions of later ones.
  return 0.0f;
}

}  // namespace zormesh
