// The host's own inside/outside test for meshing oriented points.
//
// How to use it
// -------------
// Derive a class from ZORCldResMeshExtClassifier, implement Classify, and
// pass an instance to ZORCldMeshPtCldWithNormal::SetClassifier. During
// ZORCldMeshPtCldWithNormal::Run the library builds the Delaunay
// tetrahedralisation of the points and calls Classify once, on the calling
// thread, with one query per tetrahedron: the centre of its circumsphere.
// The surface is made of the faces between tetrahedra classified inside and
// tetrahedra classified outside.
//
// Ownership
// ---------
// The classifier belongs to the host: the library never deletes it, and
// only uses it during Run. The query array belongs to the library; it is
// valid only during the call of Classify and must not be freed or kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zormesh/ZORExport.h"

/// One question to the classifier: is the point (x, y, z) inside the object?
/// 32 bytes, little-endian on the platforms the library supports.
struct ClassifierQuery {
  float x;             ///< the circumcentre of one tetrahedron (not snapped to the grid)
  float y;
  float z;
  /// A number identifying the tetrahedron: no two queries of one Classify
  /// call share it. Numbers are counted per Run from the same start, so the
  /// same cloud meshed twice with the same settings gives the same tags; a
  /// tag says nothing across runs.
  uint32_t tag;
  int32_t answer;      ///< 0 on entry; write 1 for inside, 0 for outside
  uint8_t reserved[12];  ///< not used; leave as it is
};

static_assert(sizeof(ClassifierQuery) == 32, "ClassifierQuery is 32 bytes");
static_assert(offsetof(ClassifierQuery, x) == 0, "ClassifierQuery::x at offset 0");
static_assert(offsetof(ClassifierQuery, y) == 4, "ClassifierQuery::y at offset 4");
static_assert(offsetof(ClassifierQuery, z) == 8, "ClassifierQuery::z at offset 8");
static_assert(offsetof(ClassifierQuery, tag) == 12, "ClassifierQuery::tag at offset 12");
static_assert(offsetof(ClassifierQuery, answer) == 16, "ClassifierQuery::answer at offset 16");
static_assert(offsetof(ClassifierQuery, reserved) == 20, "ClassifierQuery::reserved at offset 20");

/// The host's inside/outside test, called by ZORCldMeshPtCldWithNormal::Run.
class ZOR_EXPORT ZORCldResMeshExtClassifier {
 public:
  ZORCldResMeshExtClassifier() = default;
  ZORCldResMeshExtClassifier(const ZORCldResMeshExtClassifier&) = default;
  ZORCldResMeshExtClassifier& operator=(const ZORCldResMeshExtClassifier&) = default;
  virtual ~ZORCldResMeshExtClassifier();

  /// Classifies every query: for each of the `count` records, write
  /// `answer` = 1 when the point x, y, z lies inside the object, 0 when it
  /// lies outside. Write nothing but the answers.
  ///
  /// Called at most once per ZORCldMeshPtCldWithNormal::Run, on the thread
  /// that called Run, with one record per tetrahedron of the mesh.
  ///
  /// @param queries  the array of `count` records, owned by the library
  /// @param count    the number of records
  /// @return 0 on success. Any other value, or an answer other than 0 and
  ///         1, makes the run report "Error !\n" on the message stream and
  ///         use no answer: no tetrahedron gets a side, and the run finds no
  ///         triangle.
  virtual int Classify(ClassifierQuery* queries, int count) = 0;
};
