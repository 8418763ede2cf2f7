// Point location through the level hierarchy.
//
// A point is located by starting near it in a high level (from the nearest
// vertex of a small sample of that level), walking to the tetrahedron that
// contains it, and stepping down one level at a time from the nearest corner
// of the tetrahedron found, whose level links give a tetrahedron of the level
// below to start the next walk from.
#pragma once

#include <cstdint>

#include "delaunay/tet_mesh.h"

namespace zormesh {

/// Draws the level of a new point: level k with probability about ratio^-k,
/// capped at maxLevel. Advances the generator by one or more steps.
int16_t drawLevel(LevelGenerator& generator, int16_t maxLevel);

/// Offers a newly located vertex v of level `level` to the location samples
/// (before v is counted in its levels).
void updateSamples(TetMesh& mesh, TetVertex* v, int level);

/// Where a location starts.
struct StartPoint {
  int level;         ///< start level S (also the slot of the located array)
  Tetrahedron* tet;  ///< a tetrahedron of level S near the point
};

/// Chooses the start level and tetrahedron for a vertex v drawn at `level`.
/// The start level is never below `level`.
StartPoint findStartTetrahedron(const TetMesh& mesh, const TetVertex* v, int level);

/// The tetrahedron, and the corner, that walkToContaining(mesh, p, start,
/// coincident) finds, by a shorter walk: of the faces that have p strictly
/// on their outer side it crosses the one whose determinant with p is most
/// negative, which heads more straight for p than the first such face does
/// (on thin tetrahedra, points of a surface, it takes about a third fewer
/// steps). Every visibility walk ends in a Delaunay tetrahedralisation
/// (the in-front relation from any point is acyclic), and in a tetrahedron
/// that holds p. Where p lies strictly inside it, that tetrahedron is the
/// only one and walkToContaining ends there too. Where p lies on its
/// boundary (a face, an edge or a corner), several tetrahedra hold p and the
/// one reached depends on the path: then walkToContaining itself walks from
/// `start`, so the answer is its answer in every case.
///
/// Preconditions and result as for walkToContaining.
Tetrahedron* walkToContainingDirectly(const TetMesh& mesh, const float p[3], Tetrahedron* start,
                                      int* coincident);

/// Visibility walk from `start` to the tetrahedron of its level containing p
/// (on its boundary included), crossing the first face, in the order 0-3,
/// that has p strictly on its outer side.
///
/// @param p           a snapped point within [-B, B]
/// @param start       a tetrahedron of a level list
/// @param coincident  receives the local index of the corner equal to p, or -1
/// @return the tetrahedron found, or null (coincident untouched) when the walk
///         leaves the cube, which a point within the bound never does
Tetrahedron* walkToContaining(const TetMesh& mesh, const float p[3], Tetrahedron* start,
                              int* coincident);

/// Walks from `start` at level `startLevel` down to level 0, storing the
/// tetrahedron found at each level L in slots[L].
///
/// @return the existing vertex at v's position (the descent stops there), or
///         null when there is none (slots startLevel..0 are then all filled;
///         a slot stays null only if a walk failed)
TetVertex* descendHierarchy(const TetMesh& mesh, int startLevel, Tetrahedron** slots,
                            const TetVertex* v, Tetrahedron* start);

/// Locates a query point: snaps p in place, descends the hierarchy and
/// returns the level-0 tetrahedron containing p, or, when p coincides with a
/// vertex of a higher level, that level's tetrahedron holding the vertex.
///
/// @param p           the point; overwritten with its snapped coordinates
/// @param coincident  receives the local index of the corner equal to p, or -1
/// @return the tetrahedron, or null when p is outside [-B, B] or not a number
///         (then no record is taken and coincident is untouched)
Tetrahedron* locatePoint(TetMesh& mesh, float p[3], int* coincident);

}  // namespace zormesh
