// Natural-neighbour (Laplace) coordinates by clipping bisector planes.

#include "support/laplace_oracle.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace zormesh_test {
namespace {

using Vec = std::array<long double, 3>;

long double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec scaled(const Vec& a, long double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

/// A point of a bisector plane, in the plane's own orthonormal frame.
struct PlanePoint {
  long double a, b;
};

/// A half-plane s(a, b) = k0 + ka * a + kb * b <= 0 in a plane's frame; s is
/// the signed distance to the clipping plane (the frame is orthonormal and
/// the coefficients come from a unit normal).
struct HalfPlane {
  long double k0, ka, kb;
};

/// Sutherland-Hodgman clipping of the convex polygon `polygon` (corners in
/// order, either orientation, possibly degenerate) by `halfPlane`, into
/// `out`. A corner with s <= tolerance is inside and kept as it is; a corner
/// with 0 <= s <= tolerance counts as on the clipping line, so no crossing
/// point is made next to it. A crossing point is made only on an edge from a
/// corner with s < 0 to one with s > tolerance (or back), where the
/// parameter s_a / (s_a - s_b) lies strictly between 0 and 1. Each corner's
/// s is evaluated once, so the inside test is consistent along both of its
/// edges.
///
/// Preconditions: tolerance >= 0; `out` is not `polygon`.
void clip(const std::vector<PlanePoint>& polygon, const HalfPlane& halfPlane, long double tolerance,
          std::vector<long double>& side, std::vector<PlanePoint>& out) {
  out.clear();
  const std::size_t m = polygon.size();
  side.resize(m);
  for (std::size_t k = 0; k < m; ++k) {
    side[k] = halfPlane.k0 + halfPlane.ka * polygon[k].a + halfPlane.kb * polygon[k].b;
  }
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t next = (k + 1) % m;
    const long double sa = side[k], sb = side[next];
    if (sa <= tolerance) out.push_back(polygon[k]);
    if ((sa < 0 && sb > tolerance) || (sa > tolerance && sb < 0)) {
      const long double t = sa / (sa - sb);
      const PlanePoint& pa = polygon[k];
      const PlanePoint& pb = polygon[next];
      out.push_back({pa.a + t * (pb.a - pa.a), pa.b + t * (pb.b - pa.b)});
    }
  }
}

/// Area of a polygon given by its corners in order (shoelace formula);
/// 0 for fewer than three corners.
long double polygonArea(const std::vector<PlanePoint>& polygon) {
  const std::size_t m = polygon.size();
  if (m < 3) return 0;
  long double twice = 0;
  // Relative to the first corner, to keep the products small.
  for (std::size_t k = 1; k + 1 < m; ++k) {
    const long double ua = polygon[k].a - polygon[0].a, ub = polygon[k].b - polygon[0].b;
    const long double va = polygon[k + 1].a - polygon[0].a, vb = polygon[k + 1].b - polygon[0].b;
    twice += ua * vb - ub * va;
  }
  return std::fabs(twice) / 2;
}

/// Two unit vectors u, v such that (n/|n|, u, v) is an orthonormal frame.
///
/// Precondition: n is not the zero vector.
void planeFrame(const Vec& n, Vec& u, Vec& v) {
  const Vec unit = scaled(n, 1 / std::sqrt(dot(n, n)));
  // Cross with the axis least aligned with n, so the product is far from 0.
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::fabs(unit[k]) < std::fabs(unit[axis])) axis = k;
  }
  Vec e = {0, 0, 0};
  e[axis] = 1;
  const Vec w = cross(unit, e);
  u = scaled(w, 1 / std::sqrt(dot(w, w)));
  v = cross(unit, u);
}

/// Throws std::invalid_argument unless every coordinate is finite and the
/// sites are pairwise distinct.
void checkInput(const std::vector<std::array<double, 3>>& sites, const std::array<double, 3>& q) {
  for (double c : q) {
    if (!std::isfinite(c)) throw std::invalid_argument("laplaceCoordinates: non-finite query point");
  }
  for (const auto& s : sites) {
    for (double c : s) {
      if (!std::isfinite(c)) throw std::invalid_argument("laplaceCoordinates: non-finite site");
    }
  }
  std::vector<std::array<double, 3>> sorted(sites);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    throw std::invalid_argument("laplaceCoordinates: duplicate sites");
  }
}

}  // namespace

LaplaceResult laplaceCoordinates(const std::vector<std::array<double, 3>>& sites,
                                 const std::array<double, 3>& q, double areaEpsilon) {
  checkInput(sites, q);
  LaplaceResult result;
  if (sites.empty()) {
    // q's cell is the whole space.
    result.bounded = false;
    return result;
  }
  for (const auto& s : sites) {
    if (s == q) {
      result.coincident = true;
      return result;
    }
  }

  // Everything is computed relative to q: site i is then the vector n_i,
  // its bisector plane is n_i . x = |n_i|^2 / 2 and the half-space of q's
  // side is n_i . x <= |n_i|^2 / 2.
  const int n = static_cast<int>(sites.size());
  std::vector<Vec> rel(n);
  std::vector<long double> length(n);
  Vec lo = {0, 0, 0}, hi = {0, 0, 0};  // bounding box of sites + {q}, relative to q
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      rel[i][k] = static_cast<long double>(sites[i][k]) - static_cast<long double>(q[k]);
      lo[k] = std::min(lo[k], rel[i][k]);
      hi[k] = std::max(hi[k], rel[i][k]);
    }
    length[i] = std::sqrt(dot(rel[i], rel[i]));
  }
  const Vec extent = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const long double diagonal = std::sqrt(dot(extent, extent));
  const long double half = 1e3L * diagonal;
  const long double tolerance = 1e-13L * diagonal;
  // A corner this close to the square's boundary lies on it: crossing points
  // on a square edge keep that edge's coordinate exactly, so this only
  // absorbs the rounding of the corners' coordinates.
  const long double boundaryLimit = half * (1 - 1e-12L);

  // Sites by increasing distance to q (ties by index, for determinism): the
  // nearest sites cut the facets most, so a facet is reduced quickly and the
  // loop over the others can stop early.
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return length[a] != length[b] ? length[a] < length[b] : a < b;
  });

  std::vector<PlanePoint> polygon, clipped;
  std::vector<long double> side;
  std::vector<long double> ratio;
  for (int i = 0; i < n; ++i) {
    Vec u, v;
    planeFrame(rel[i], u, v);
    // The facet's plane is centre + a u + b v, with the centre the midpoint
    // of q and site i; |centre + a u + b v|^2 = |centre|^2 + a^2 + b^2.
    const Vec centre = scaled(rel[i], 0.5L);
    const long double centreSquared = dot(centre, centre);
    polygon = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    long double reachSquared = centreSquared + 2 * half * half;
    for (int j : order) {
      if (j == i) continue;
      if (polygon.empty()) break;
      // Every point x of the polygon has |x| <= reach, so for a site with
      // |n_j| > 2 reach: n_j . x - |n_j|^2 / 2 <= |n_j| (reach - |n_j| / 2) < 0.
      // That site and all the farther ones leave the polygon as it is.
      if (length[j] > 2 * std::sqrt(reachSquared) * (1 + 1e-9L) + tolerance) break;
      const long double inv = 1 / length[j];
      const HalfPlane h = {(dot(rel[j], centre) - length[j] * length[j] / 2) * inv,
                           dot(rel[j], u) * inv, dot(rel[j], v) * inv};
      clip(polygon, h, tolerance, side, clipped);
      polygon.swap(clipped);
      reachSquared = 0;
      for (const PlanePoint& p : polygon) {
        reachSquared = std::max(reachSquared, centreSquared + p.a * p.a + p.b * p.b);
      }
    }
    for (const PlanePoint& p : polygon) {
      if (std::max(std::fabs(p.a), std::fabs(p.b)) >= boundaryLimit) result.bounded = false;
    }
    const long double area = polygonArea(polygon);
    if (area > areaEpsilon) {
      LaplaceNeighbour neighbour;
      neighbour.site = i;
      neighbour.facetArea = static_cast<double>(area);
      neighbour.distance = static_cast<double>(length[i]);
      neighbour.weight = 0;
      result.neighbours.push_back(neighbour);
      ratio.push_back(area / length[i]);
    }
  }

  long double total = 0;
  for (long double r : ratio) total += r;
  if (total > 0) {
    for (std::size_t k = 0; k < ratio.size(); ++k) {
      result.neighbours[k].weight = static_cast<double>(ratio[k] / total);
    }
  }
  return result;
}

}  // namespace zormesh_test
