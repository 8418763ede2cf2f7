// The census of a triangle set: edges by the number of triangles carrying
// them, connected components with their Euler characteristic and genus,
// orientation, fans around each vertex, degenerate and repeated triangles,
// signed volume, area and bounding box.
//
// It is the one quality check of meshes: the program's report, its `info`
// of any mesh file and the tests all read the same record. It depends on
// the standard library only and takes plain arrays, so it serves the
// library's own surfaces and meshes read from files alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zormesh {

/// One connected piece of a triangle set: the triangles reachable from each
/// other through shared edges. Degenerate and invalid triangles belong to no
/// component.
struct CensusComponent {
  int64_t vertices = 0;
  int64_t edges = 0;
  int64_t triangles = 0;
  int64_t euler = 0;             ///< vertices - edges + triangles
  int64_t borderEdges = 0;       ///< edges carried by one triangle of the component
  int64_t nonManifoldEdges = 0;  ///< edges carried by more than two
  int64_t misorientedEdges = 0;  ///< two-triangle edges traversed twice the same way
  int64_t nonManifoldVertices = 0;  ///< vertices whose triangles here form more than one fan
  bool closed = false;              ///< no border edge
  /// The triangles can be reoriented so that every two-triangle edge is
  /// traversed once each way (true of any consistently oriented component;
  /// false for a Moebius strip or a Klein bottle). Edges carried by more
  /// than two triangles are left out.
  bool orientable = false;
  /// (2 - euler) / 2 when the component is closed, orientable, free of
  /// non-manifold edges and vertices; otherwise -1.
  int64_t genus = -1;
  double signedVolume = 0;  ///< sum of a . (b x c) / 6 over its triangles
  double area = 0;
};

/// An edge named in a census, by vertex index, in the direction its first
/// triangle traverses it (from the lower index for non-manifold edges).
struct CensusEdge {
  int64_t from = 0;
  int64_t to = 0;
  int64_t triangles = 0;  ///< triangles carrying the edge
};

/// A non-manifold vertex named in a census.
struct CensusVertex {
  int64_t vertex = 0;
  int64_t fans = 0;  ///< groups of its triangles joined through edges at the vertex
};

/// The census of a triangle set. Counts of edges cover the valid,
/// non-degenerate triangles; `vertices` counts the distinct vertices of all
/// valid triangles.
struct SurfaceCensus {
  int64_t positions = 0;  ///< vertex positions given, used or not
  int64_t triangles = 0;  ///< all triangles given, valid or not
  int64_t vertices = 0;   ///< distinct vertices of the valid triangles
  int64_t borderEdges = 0;       ///< undirected edges carried by exactly one triangle
  int64_t manifoldEdges = 0;     ///< by exactly two
  int64_t nonManifoldEdges = 0;  ///< by more than two
  int64_t misorientedEdges = 0;  ///< two-triangle edges traversed twice the same way
  int64_t degenerateTriangles = 0;  ///< a corner repeated
  /// Triangles whose three corners (in any order) are those of an earlier
  /// non-degenerate triangle; each copy after the first counts once.
  int64_t duplicateTriangles = 0;
  /// A corner outside [0, positions).
  int64_t invalidTriangles = 0;
  /// Vertices whose triangles form more than one fan, components included:
  /// two surfaces touching at a vertex make it non-manifold.
  int64_t nonManifoldVertices = 0;
  /// In the order of their first triangle.
  std::vector<CensusComponent> components;
  double signedVolume = 0;  ///< over all valid triangles
  double area = 0;
  /// The box of the vertices of the valid triangles; all zero when there
  /// is none.
  std::array<double, 3> boxMin{};
  std::array<double, 3> boxMax{};

  /// A few offenders of each kind (triangles by their position in the
  /// input), at most kSampleLimit each.
  static constexpr std::size_t kSampleLimit = 5;
  std::vector<CensusEdge> borderEdgeSamples;
  std::vector<CensusEdge> nonManifoldEdgeSamples;
  std::vector<CensusEdge> misorientedEdgeSamples;
  std::vector<CensusVertex> nonManifoldVertexSamples;
  std::vector<int64_t> degenerateTriangleSamples;
  std::vector<int64_t> duplicateTriangleSamples;
  std::vector<int64_t> invalidTriangleSamples;

  /// At least one triangle, no border edge and no non-manifold edge.
  bool closed() const { return triangles > 0 && borderEdges == 0 && nonManifoldEdges == 0; }
  /// No two-triangle edge traversed twice the same way.
  bool consistentlyOriented() const { return misorientedEdges == 0; }
  /// Closed, consistently oriented, no non-manifold vertex and no
  /// degenerate, duplicate or invalid triangle: the boundary of a solid.
  bool watertight() const {
    return closed() && consistentlyOriented() && nonManifoldVertices == 0 && degenerateTriangles == 0 &&
           duplicateTriangles == 0 && invalidTriangles == 0;
  }
};

/// The census of `triangleCount` triangles, three corners each at
/// `corners`, over `positionCount` vertices at `xyz` (three coordinates
/// each). A corner outside [0, positionCount) makes its triangle invalid.
/// Either pointer may be null when its count is zero.
SurfaceCensus takeSurfaceCensus(const double* xyz, std::size_t positionCount, const int32_t* corners,
                                std::size_t triangleCount);

}  // namespace zormesh
