// The implicit function of oriented points whose values may come from the
// host's inside/outside classifier.
#pragma once

#include "implicit/implicit_function.h"
#include "zormesh/ZORCldResMeshExtClassifier.h"

namespace zormesh {

/// An implicit function built from points with their normals (no normal is
/// estimated). With a classifier, the value of every tetrahedron is the
/// classifier's answer for its circumcentre (+1 inside, -1 outside): the
/// surface mesher records one query per tetrahedron through
/// evaluateCached, hands them over in one classifyBatch, and takes each
/// answer with takeTetrahedronValue. Without a classifier it is the base
/// function on the given normals.
class classifiedImplicitFunc : public implicitFunc {
 public:
  /// Builds the mesh over the box and inserts point i (kind 2, index 3 * i)
  /// with normals[3i .. 3i+2] as its normal, unchanged.
  ///
  /// A point with a coordinate or a normal component that is not finite, or
  /// outside the coordinate bound, is skipped, and one warning line counts
  /// such points; a zero normal is kept (the point then does not vote) and
  /// counted in a warning as well. Null arrays, a negative count or an
  /// unusable box give no mesh and an error line.
  ///
  /// The points go in the order of options.order, within the stage
  /// "tetrahedralisation" of options.progress; of points that coincide, the
  /// vertex keeps the index and the normal of the last one either way.
  /// @throws RunCancelled when the progress asks to stop (nothing is kept)
  classifiedImplicitFunc(const float* points, const float* normals, int count, const float* boxMin,
                         const float* boxMax, const BuildOptions& options = BuildOptions());
  /// Forgets the classifier, releases the queries, then the base part.
  ~classifiedImplicitFunc() override;

  void setClassifier(ZORCldResMeshExtClassifier* classifier) override;
  /// Makes room for `count` queries (the previous ones are released) and
  /// restarts their numbering at 0.
  void beginTetrahedra(int count) override;
  /// Without classifier: 0. Otherwise Classify(queries, queryCapacity); a
  /// classifier that succeeds but writes an answer other than 0 or 1 counts
  /// as a failure (-1).
  int classifyBatch() override;
  /// Makes the answer of query `position` t's value: +1 for 1, -1 for 0;
  /// nothing when the query was not recorded.
  void takeTetrahedronValue(Tetrahedron* t, int position) override;
  /// Without classifier: the base evaluation. Otherwise records a query for
  /// the circumcentre (x, y, z as computed, tag = t's serial, answer 0) and
  /// returns 0; nothing is recorded beyond the announced count, or for a
  /// tetrahedron with a null corner.
  float evaluateCached(CentreValue* centre, Tetrahedron* t, int* status) override;

  int queryCount = 0;                   ///< queries recorded
  ClassifierQuery* queries = nullptr;   ///< owned; queryCapacity records
  int queryCapacity = 0;
  ZORCldResMeshExtClassifier* classifier = nullptr;  ///< not owned

  int skippedNormals = 0;  ///< points skipped for a normal that is not finite
  int zeroNormals = 0;     ///< points kept with a zero normal
};

}  // namespace zormesh
