// The tests' view of the one checker of surfaces (surface/surface_census.h),
// shared by the tests of the surface extraction, the front ends and the
// readers and writers.
//
// A surface is a set of triangles given by three vertex identities each,
// plus the positions of the vertices. The checker takes its census
// (edges by number of triangles, connected components with their Euler
// characteristic and genus, orientation, degenerate and repeated triangles,
// pinched vertices) and its signed volume and area, and reports them in one
// record that can be printed in a failure message.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "surface/surface_triangulation.h"

namespace zormesh_test {

/// One connected piece of a surface: the triangles reachable from each other
/// through shared edges. Degenerate and invalid triangles belong to no
/// component.
struct SurfaceComponent {
  int vertices = 0;
  int edges = 0;
  int triangles = 0;
  int euler = 0;  ///< vertices - edges + triangles
  int borderEdges = 0;       ///< edges carried by one triangle of the component
  int nonManifoldEdges = 0;  ///< edges carried by more than two
  int misorientedEdges = 0;  ///< two-triangle edges traversed twice the same way
  int nonManifoldVertices = 0;  ///< vertices whose triangles here form more than one fan
  bool closed = false;       ///< no border edge
  /// The triangles can be reoriented so that every two-triangle edge is
  /// traversed once each way (true of any consistently oriented component;
  /// false for a Moebius strip or a Klein bottle). Edges carried by more
  /// than two triangles are left out.
  bool orientable = false;
  /// (2 - euler) / 2 when the component is closed, orientable, free of
  /// non-manifold edges and vertices; otherwise -1.
  int genus = -1;
  double signedVolume = 0;  ///< sum of a . (b x c) / 6 over its triangles
  double area = 0;
};

/// An edge named in a report: vertex labels (the caller's vertex numbers;
/// TetVertex::index for a SurfaceTriangulation) and positions. Border and
/// misoriented edges are given in the direction their triangles traverse
/// them.
struct SurfaceEdgeSample {
  int from = 0;
  int to = 0;
  int triangles = 0;  ///< triangles carrying the edge
  std::array<double, 3> fromPosition{};
  std::array<double, 3> toPosition{};
};

/// A non-manifold vertex named in a report.
struct SurfaceVertexSample {
  int label = 0;
  int fans = 0;  ///< groups of its triangles joined through edges at the vertex
  std::array<double, 3> position{};
};

/// The census of a triangle set. Counts of edges cover the valid,
/// non-degenerate triangles; `vertices` counts the distinct vertices of all
/// valid triangles.
struct SurfaceReport {
  int triangles = 0;  ///< all triangles given, valid or not
  int vertices = 0;
  int borderEdges = 0;       ///< undirected edges carried by exactly one triangle
  int manifoldEdges = 0;     ///< by exactly two
  int nonManifoldEdges = 0;  ///< by more than two
  int misorientedEdges = 0;  ///< two-triangle edges traversed twice the same way
  int degenerateTriangles = 0;  ///< a corner repeated
  /// Triangles whose three corners (in any order) are those of an earlier
  /// non-degenerate triangle; each copy after the first counts once.
  int duplicateTriangles = 0;
  /// A corner that names no vertex: a null corner, or an index outside the
  /// positions.
  int invalidTriangles = 0;
  /// Vertices whose triangles form more than one fan, components included:
  /// two surfaces touching at a vertex make it non-manifold.
  int nonManifoldVertices = 0;
  /// In the order of their first triangle.
  std::vector<SurfaceComponent> components;
  double signedVolume = 0;  ///< over all valid triangles
  double area = 0;
  /// Empty, or what is wrong with the links of a SurfaceTriangulation's list
  /// (the walk stops there).
  std::string listError;

  /// A few offenders of each kind (triangles by their position in the input,
  /// or in list order from head->next for a SurfaceTriangulation).
  std::vector<SurfaceEdgeSample> borderEdgeSamples;
  std::vector<SurfaceEdgeSample> nonManifoldEdgeSamples;
  std::vector<SurfaceEdgeSample> misorientedEdgeSamples;
  std::vector<SurfaceVertexSample> nonManifoldVertexSamples;
  std::vector<int> degenerateTriangleSamples;
  std::vector<int> duplicateTriangleSamples;
  std::vector<int> invalidTriangleSamples;

  /// At least one triangle, no border edge and no non-manifold edge.
  bool closed() const;
  /// No two-triangle edge traversed twice the same way.
  bool consistentlyOriented() const { return misorientedEdges == 0; }
  /// One readable paragraph for failure messages.
  std::string describe() const;
};

/// The census of `triangles`, whose corners index `positions`.
SurfaceReport analyseSurface(const std::vector<std::array<int, 3>>& triangles,
                             const std::vector<std::array<double, 3>>& positions);

/// The census of the triangles of `triangulation`, walked from head->next to
/// tail. Vertices are the TetVertex records themselves (two records at the
/// same place are two vertices); positions are their x, y, z and their
/// labels in samples their `index`. The list's next and prev links are
/// checked on the way (listError).
SurfaceReport analyseSurface(const zormesh::SurfaceTriangulation& triangulation);

/// Success when the report shows `expectedComponents` closed, manifold,
/// consistently oriented components of genus `expectedGenusEach`, each with
/// positive signed volume (the stored corner order's right-hand normals face
/// out), and no degenerate, repeated or invalid triangle, no pinched vertex
/// and an intact list. A surface with a cavity (an inner component of
/// negative volume) does not pass: check its components one by one.
::testing::AssertionResult isClosedOrientedSurface(const SurfaceReport& report, int expectedComponents,
                                                   int expectedGenusEach);

}  // namespace zormesh_test
