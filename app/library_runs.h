// The library's runs as the program makes them: one place that knows how to
// call the exported classes, feed their progress to the display and keep
// their messages off the user's terminal.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zormesh/ZOR3DDelaunayMesh.h"

namespace zormesh_app {

class LibraryMessages;
class ProgressDisplay;

/// How the library runs.
struct RunSettings {
  ZOR3DDelaunayInsertOrder order = ZOR_INSERT_SPATIALLY_SORTED;
  int threads = 0;  ///< 0 = one per hardware thread
  /// The robust surface mode of the reconstructions (SetRobustSurface),
  /// its smoothing (SetDenoise: 0 none, negative automatic) and whether
  /// small pieces stay (SetKeepSmallComponents).
  bool robust = false;
  float denoise = 0;
  bool keepSmall = false;
};

/// What the robust mode tells beside the triangles; the plain
/// reconstruction leaves it at its defaults.
struct SurfaceFacts {
  std::vector<float> confidence;  ///< one per triangle, in the triangles' order
  int outliersRemoved = 0;
  int componentsDropped = 0;
  bool manifold = false;          ///< GetSurfaceIsManifold
  /// The positions the surface lies over (GetPoints), three per point of
  /// the reconstruction's input; empty on the oriented road.
  std::vector<float> points;
};

/// A box of float corners, as the library takes it.
struct FloatBox {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

/// The bounding box of `xyz` (three floats per point, at least one point).
FloatBox boundingBox(const std::vector<float>& xyz);

/// Reconstructs the surface of points without normals
/// (IFCmdlAnalyzerNoVisu: Init, Run, GetResult). The library's stages and
/// their fractions go to `display`; an interrupt (Ctrl-C) during the run
/// stops it cleanly through the progress callback.
///
/// @param xyz  three finite floats per point, no two points equal, at least 4
/// @return three point positions (into xyz / 3) per triangle, oriented with
///         the right-hand normal pointing out
/// @throws CommandError with the out-of-memory status when the library runs
///         out of memory, with the interrupted status after an interrupt
/// @param facts  when not null, receives the facts of the surface
std::vector<std::int32_t> reconstructUnoriented(const std::vector<float>& xyz, const FloatBox& box,
                                                const RunSettings& settings, ProgressDisplay& display,
                                                LibraryMessages& messages, SurfaceFacts* facts = nullptr);

/// Meshes points with their normals (ZORCldMeshPtCldWithNormal, without
/// classifier): the side of each tetrahedron comes from the given normals.
///
/// @param normals  three floats per point of xyz
/// @return as reconstructUnoriented
/// @throws CommandError as reconstructUnoriented
std::vector<std::int32_t> reconstructOriented(const std::vector<float>& xyz, const std::vector<float>& normals,
                                              const FloatBox& box, const RunSettings& settings,
                                              ProgressDisplay& display, LibraryMessages& messages,
                                              SurfaceFacts* facts = nullptr);

/// The Delaunay tetrahedralisation of the points (ZOR3DDelaunayMesh).
struct Tetrahedralisation {
  /// Four point positions (into xyz / 3) per tetrahedron: every tetrahedron
  /// whose corners are all points.
  std::vector<std::int32_t> tets;
  /// Tetrahedra with a corner of the library's enclosing cube, left out. Near
  /// the convex hull they stand where a Delaunay tetrahedron of the points
  /// alone would have a circumsphere reaching a corner of the cube.
  std::size_t touchingCube = 0;
};

/// @throws CommandError as reconstructUnoriented
Tetrahedralisation tetrahedralise(const std::vector<float>& xyz, const RunSettings& settings,
                                  ProgressDisplay& display, LibraryMessages& messages);

/// One interpolated value and the library's result code (see
/// NaturalNeighborsInterpol::Interpolate: 0 success, 2 outside, ...).
struct Interpolated {
  float value = 0;
  int code = 0;
};

/// Natural-neighbour interpolation of `values` known at the sites `xyz`, at
/// every query of `queries` (three floats each), over the sites' bounding box.
/// @throws CommandError as reconstructUnoriented
std::vector<Interpolated> interpolate(const std::vector<float>& xyz, const std::vector<float>& values,
                                      const std::vector<float>& queries, ProgressDisplay& display,
                                      LibraryMessages& messages);

}  // namespace zormesh_app
