// Natural-neighbour coordinates of a query point by a simulated insertion.
//
// Inserting the query point q would remove its cavity, the tetrahedra whose
// circumsphere holds it, and join q to every face of the cavity's boundary.
// The circumcentres of those star tetrahedra are the corners of q's Voronoi
// cell; turning around each edge from q to a neighbour v gives the facet the
// two cells would share. The coordinate of v is of the Laplace kind,
// area(facet) / |q - v|, normalised to sum 1 over the samples.
//
// Nothing of this is written into the mesh: the cavity is found by the
// insertion's own search (delaunay/cavity_search.h) with its marks in the
// caller's scratch, and the star is only imagined, its tetrahedra being the
// cavity's boundary faces with q, their adjacency the pairing of those faces
// along their edges. Several threads may therefore query one mesh at the
// same time, each with a scratch of its own, while nobody modifies it.
#pragma once

#include <cstdint>
#include <vector>

#include "delaunay/cavity_search.h"
#include "delaunay/tet_mesh.h"

namespace zormesh {

/// The results and the working state of natural-neighbour queries, owned by
/// whoever queries (one per thread that queries at the same time). Its
/// storage is kept from one query to the next, so that a query allocates
/// only when its cavity is larger than any before.
class NaturalNeighbourScratch : public RecorderScratch {
 public:
  NaturalNeighbourScratch();

  // Results. -------------------------------------------------------------------

  /// After a query of status 2: every vertex of the cavity's boundary once,
  /// in the order the star walk meets it (the natural neighbours). Kept as
  /// they were after a query of status 0 or 1.
  std::vector<TetVertex*> neighbours;
  /// weights[i] is the coordinate of neighbours[i]: non-zero only for
  /// samples (kind 2), summing to 1 over them, or all 0 when every facet has
  /// zero area or no sample is a neighbour.
  std::vector<double> weights;
  /// The sum of the raw weights, before the normalisation (1 when a total
  /// that was not finite gave the whole weight to the nearest neighbour).
  double totalWeight = 0.0;
  /// The query point of the last query of status 1 or 2, snapped as the
  /// mesh snaps inserted points, with kind 2 (a vertex of no mesh).
  TetVertex probe;
  /// After a query of status 1: the vertex at the query point.
  TetVertex* hit = nullptr;

  // Working state. -------------------------------------------------------------

  CavityScratch cavity;
  /// Listed vertices: their position in `neighbours`.
  RecordMarks<int32_t> listed;
  /// Boundary faces in the order their star tetrahedra would be made.
  std::vector<int32_t> order;
  /// Per boundary face: its three corners, the corners of its star
  /// tetrahedron with the query point as fourth.
  std::vector<const TetVertex*> corners;
  /// Per boundary face: bits 0-2, its star tetrahedron's faces 0-2 joined
  /// by the walk; bits 3-5, its edges from corner 0-2 to the query point
  /// measured; bit 6, `centres` filled.
  std::vector<uint8_t> faceState;
  /// Per boundary face: the circumcentre of its star tetrahedron.
  std::vector<float> centres;
  /// The facet being measured: circumcentres in turning order.
  std::vector<const float*> polygon;
};

/// Computes the natural neighbours of q and their coordinates, reading the
/// mesh only: neither the mesh nor any of its records is written (no stamp,
/// no cache, no attribute is created), so several threads may run it on one
/// mesh at the same time, each with its own scratch, as long as nobody
/// modifies the mesh meanwhile.
///
/// The neighbours, their order and their coordinates are, bit for bit,
/// those of an insertion of q that builds its star from the cavity found by
/// the insertion's search and measures the facets around its edges in the
/// order the star's tetrahedra are made (see simulateInsertion).
///
/// When every facet has zero area or no sample is a neighbour, a message is
/// written to the message stream and every coordinate is 0 (status 2).
///
/// @param mesh     the mesh (read only)
/// @param q        the query point (read only)
/// @param scratch  receives the results (see NaturalNeighbourScratch)
/// @return 0 when q lies outside the coordinate bound or is not a number, 1
///         when q coincides with a vertex (scratch.hit), 2 when the
///         coordinates were computed
int naturalNeighbourCoordinates(const TetMesh& mesh, const float q[3], NaturalNeighbourScratch& scratch);

/// The same for the mesh's single caller, with the results published in the
/// mesh: after a result of 2 the mesh recorder's naturalNeighbours lists the
/// neighbours, and each listed vertex's nnWeight holds its coordinate (the
/// vertices listed by the query before have nnWeight 0 unless listed
/// again). After 0 or 1 the previous list and weights stay as they were.
/// The query fields are set (queryStatus, queryVertex, queryHit for status 1)
/// and the stamp counter advances by one.
///
/// The triangulation is not touched: corners, neighbours, level lists, the
/// free list, the level links and every cached circumcentre and value stay
/// as they were.
///
/// @param mesh  the mesh; no other query through this function may run on
///              it at the same time
/// @param q     the query point (read only)
/// @return the new queryStatus: 0 when q lies outside the coordinate bound
///         or is not a number, 1 when q coincides with a vertex (stored in
///         mesh.queryHit), 2 when the coordinates were computed
int simulateInsertion(TetMesh& mesh, const float q[3]);

}  // namespace zormesh
