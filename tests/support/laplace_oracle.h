// A brute-force oracle for natural-neighbour (Laplace, non-Sibsonian)
// coordinates in 3D: the Voronoi cell of a query point among a set of sites,
// built facet by facet by clipping each bisector plane against the bisector
// half-spaces of all the other sites. Independent of the library's Delaunay
// structures; meant for up to a few thousand sites per query.
#pragma once

#include <array>
#include <vector>

namespace zormesh_test {

/// One natural neighbour of the query point.
struct LaplaceNeighbour {
  int site;          ///< index into the site list
  double facetArea;  ///< area of the Voronoi facet shared by the query's cell and the site's cell
  double distance;   ///< |q - site|
  double weight;     ///< (facetArea / distance) / (sum of that ratio over all neighbours)
};

/// The natural-neighbour coordinates of a query point.
struct LaplaceResult {
  /// Every site whose facet with the query point has an area above the
  /// threshold, in increasing site index.
  std::vector<LaplaceNeighbour> neighbours;
  /// False when the query's Voronoi cell is unbounded, i.e. the query point
  /// is outside the convex hull of the sites or on its boundary. The facets
  /// are then truncated by the oracle's working square and the areas and
  /// weights are not meaningful. Also false when there are no sites.
  bool bounded = true;
  /// True when the query point equals a site exactly; `neighbours` is then
  /// empty and `bounded` is not evaluated (left true): the interpolant at a
  /// site is the site's own value.
  bool coincident = false;
};

/// The natural-neighbour (Laplace) coordinates of `q` relative to
/// `sites`, by brute force. The cell is q's Voronoi cell in the diagram of
/// sites + {q}. For each site i the facet is the bisector plane of (q, site i)
/// clipped by the half-spaces |x - q|^2 <= |x - site j|^2 of every other site
/// j; clipping starts from a square of half-size 1e3 times the diagonal of
/// the bounding box of sites + {q}, centred on the midpoint of q and site i,
/// and the cell is reported unbounded when some non-empty facet still
/// reaches that square's boundary. The clipping runs in long double; a
/// polygon corner within 1e-13 times the bounding-box diagonal of a
/// clipping plane counts as on it and is kept, so that the facets which
/// degenerate to a point or a segment at coincident Voronoi vertices (regular
/// grids, cospherical sites) come out with an area of the order of that
/// tolerance times their extent, not garbage.
///
/// Preconditions:
///  - all coordinates are finite and the sites are pairwise distinct
///    (std::invalid_argument is thrown otherwise);
///  - when the cell is bounded, its Voronoi vertices lie within about 1e3
///    bounding-box diagonals D of q, otherwise the cell is misreported as
///    unbounded. A vertex at distance R is the centre of a ball through q
///    with no site inside, which puts q within D^2 / (2R) of the hull's
///    boundary; so this holds whenever q is at least 1e-3 D inside the hull;
///  - the points are not spread over wildly different scales: the
///    tolerance is relative to the extent of all the points, so a cell much
///    smaller than 1e-9 diagonals loses precision.
///
/// Cost: O(n log n) for sorting the sites by distance to q, then for each
/// site the clipping by the others in that order; the clipping of a facet
/// stops as soon as it is empty or the remaining sites are too far to cut
/// it, so a query costs about n times the number of neighbours in practice
/// and at most n^2 clippings.
///
/// @param sites        the sites (pairwise distinct)
/// @param q            the query point
/// @param areaEpsilon  facets of area at most this are left out of
///                     `neighbours` (and of the normalisation of the weights)
LaplaceResult laplaceCoordinates(const std::vector<std::array<double, 3>>& sites,
                                 const std::array<double, 3>& q, double areaEpsilon = 0.0);

}  // namespace zormesh_test
