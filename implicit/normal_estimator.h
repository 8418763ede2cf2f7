// Normals of the samples from their Voronoi poles, and their consistent
// orientation.
//
// The Voronoi cell of a sample on a densely sampled surface is long and thin
// along the surface normal; its farthest corner, the pole, lies on the
// normal line. The corners of the cell are the circumcentres of the
// tetrahedra around the sample, so the tetrahedralisation gives the normal
// direction directly. Its sign is then made consistent by propagation: two
// samples of a tetrahedron whose circumcentre is a pole of both get normals
// that point the same way relative to that circumcentre.
#pragma once

#include <cstdint>
#include <vector>

#include "delaunay/tet_mesh.h"
#include "platform/progress.h"

namespace zormesh {

/// Estimates, orients and finalises the normals of the data vertices of a
/// mesh. Holds a non-owning pointer to the mesh and the lists of its data
/// and shell vertices.
class NormalEstimator {
 public:
  /// @param threads   threads the estimation and orientation may use (below 1: one)
  /// @param progress  where the estimation reports and learns of a stop; may be null
  explicit NormalEstimator(TetMesh* tetMesh, int threads = 1, Progress* progress = nullptr)
      : mesh(tetMesh), threads(threads), progress(progress) {}

  /// Gives every data vertex, in vertex-iteration order, a pole, an
  /// estimated unit normal (sign not yet consistent), a spread (how far the
  /// corners of its Voronoi cell stray from the pole axis, 0 best; 1.0 for
  /// the fallback of a vertex without well-supported tetrahedra) and up to
  /// six pole tetrahedra in decreasing circumradius, and clears `oriented`.
  /// Does nothing without a mesh.
  ///
  /// Runs on `threads` threads with the same result for any count: each
  /// vertex is estimated from a star collected without stamps and writes
  /// only its own attributes and, on several threads, the circumcentre
  /// caches of the tetrahedra whose first data corner it is (see centreOf).
  /// Messages come out in vertex order after the pass. Reports the vertices
  /// done to `progress` and stops with RunCancelled when it asks.
  void estimateNormals();

  /// Estimates the normal of one data vertex from its star (the level-0
  /// tetrahedra holding it). See estimateNormals.
  void estimateVertexNormal(TetVertex* v, const std::vector<Tetrahedron*>& star);

  /// Orients the estimated normals consistently: from the seed (the vertex
  /// of smallest spread with six pole tetrahedra) across pole tetrahedra,
  /// first through vertices of small spread only, relaxing the limit pass by
  /// pass (at most 13 passes). Vertices it does not reach stay unoriented.
  /// Does nothing without a mesh or without a seed.
  ///
  /// Everything the propagation tests that does not depend on its progress
  /// (the cone test of each vertex and of the corners of its pole tetrahedra
  /// against their circumcentres, for both thresholds, and the sign of each
  /// pair's product) is computed first on `threads` threads, into compact
  /// tables in vertex order; the propagation itself, whose outcome depends
  /// on the order it visits the vertices in, then walks those tables alone
  /// on the calling thread. The result is the same for any thread count.
  /// Reports to `progress` and stops with RunCancelled when it asks.
  void propagateOrientation();

  /// Makes the oriented normals point out of the object: the bounding shell
  /// lies outside it, so the normals of the samples joined to a shell point
  /// by a Delaunay edge should point towards that shell point. When most of
  /// them point away instead, every oriented normal is negated. The
  /// propagation fixes the sign of the whole result by the seed's estimate
  /// alone, which points towards the seed's pole, inside or outside.
  /// Collects the shell points' stars on `threads` threads, with the same
  /// result for any count; stops with RunCancelled when `progress` asks.
  void orientOutward();

  /// Copies the estimated normal of every oriented data vertex into its
  /// normal (hasNormal set); a vertex given a normal beforehand takes its
  /// estimate, oriented or not. Unoriented vertices get no normal. Runs on
  /// `threads` threads (each vertex writes only its own attributes).
  void finaliseNormals();

  TetMesh* mesh;  ///< not owned
  int threads = 1;                 ///< threads estimateNormals and propagateOrientation may use
  Progress* progress = nullptr;    ///< not owned; may be null

  /// The number of data vertices (listed on first use): the units of the
  /// stage of estimateNormals.
  std::size_t sampleCount() { return samples().size(); }
  /// The units of the stage of propagateOrientation: one per sample for
  /// the tables, then one per vertex the seed pass orients, then one per
  /// sample and pass over all vertices, for the most passes it can make.
  uint64_t orientationWork();

 private:
  /// A data vertex with its attributes.
  struct Sample {
    TetVertex* vertex;
    VertexAttributes* attributes;
  };
  /// The data vertices in vertex-iteration order, listed on first use. The
  /// passes over the vertices read this list instead of iterating the mesh
  /// again: the iteration reaches each vertex through two dependent loads
  /// from random places, many times the cost of the pass's own work.
  const std::vector<Sample>& samples();
  std::vector<Sample> samples_;
  std::vector<TetVertex*> shell_;  ///< the bounding shell's vertices, listed with the samples
  /// A tetrahedron's circumcentre as an estimation reads it.
  struct Centre {
    float* cache;     ///< the tetrahedron's cached circumcentre (what a pole points to)
    float xyz[3];     ///< its position
    float radius2;    ///< its squared radius
  };
  /// A well-supported tetrahedron of the star being estimated.
  struct Supported {
    Tetrahedron* t;
    Centre centre;
  };
  /// A vertex whose pole lies on it, reported after the parallel pass.
  struct PoleOnVertex {
    const TetVertex* vertex;
    float sum[3];
  };
  /// The scratch of one thread's estimations, reused from vertex to vertex.
  struct Scratch {
    std::vector<Supported> supported;
    /// Whether other threads estimate at the same time: circumcentres are
    /// then computed without reading their caches (see centreOf).
    bool concurrent = false;
    /// Where the message of a pole on its vertex goes; null: straight to
    /// the message stream.
    std::vector<PoleOnVertex>* messages = nullptr;
  };
  /// The circumcentre of t, a tetrahedron of v's star. Alone, through the
  /// cache (filled on first use). Concurrent, computed anew by the cache's
  /// rules, so the same bits, and stored in the cache only when v is t's
  /// first data corner: each cache then has one writer, and no reader
  /// until the pass is over.
  static Centre centreOf(Tetrahedron* t, const TetVertex* v, const Scratch& scratch);
  /// The fallback of a vertex whose star gave no direction: the pole is the
  /// farthest circumcentre of the whole star (from the current one, at
  /// poleAt, if any), the antipole the farthest one on the other side of v,
  /// the normal points to the pole and the spread is 1. Updates poleAt and
  /// the squared radii of the pole tetrahedra set.
  static void estimateFromWholeStar(TetVertex* v, const std::vector<Tetrahedron*>& star, const Scratch& scratch,
                                    VertexAttributes& a, float (&poleAt)[3], float (&poleRadii)[6]);
  /// estimateVertexNormal with a thread's scratch; writes only v's
  /// attributes and, concurrent, the caches centreOf writes.
  void estimateVertexNormal(TetVertex* v, const std::vector<Tetrahedron*>& star, Scratch& scratch);
  Scratch scratch_;  ///< of the public estimateVertexNormal
  bool listed_ = false;
};

}  // namespace zormesh
