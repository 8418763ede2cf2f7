/*
 * Measures triangle surfaces and the distance between them. A TriangleSurface, filled by hand or
 * by readOff, gives area, volume and random points; chamferDistance draws such points on one
 * surface and averages their distance to the other, in both directions. The distance queries go
 * through SurfaceDistance, which builds a tree of bounding boxes once and then searches it for
 * each point, calling squaredDistanceToTriangle at the leaves. Distances stay squared inside the
 * search and the root is taken at its end. An input with nothing to measure gives infinity rather
 * than a division by zero.
 */
#include "support/surface_measures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace zormesh_test {

namespace {

Point3 sub(const Point3& a, const Point3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point3& a, const Point3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point3 cross(const Point3& a, const Point3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

/// Squared distance from p to the triangle (a, b, c): the closest point by
/// the triangle's Voronoi regions (vertices, edges, interior), in the way of
/// Ericson's "Real-Time Collision Detection", section 5.1.5.
double squaredDistanceToTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
  // Take a = (0,0,0), b = (4,0,0), c = (0,4,0) as the triangle for the numbers below. The helper
  // at(v, w) gives the squared distance from p to a + v ab + w ac.
  const Point3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  auto at = [&](double v, double w) {
    const Point3 q = {a[0] + v * ab[0] + w * ac[0], a[1] + v * ab[1] + w * ac[1], a[2] + v * ab[2] + w * ac[2]};
    const Point3 d = sub(p, q);
    return dot(d, d);
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return dot(ap, ap);
  const Point3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dot(bp, bp);
  const double vc = d1 * d4 - d3 * d2;
  // The difference d1 - d3 equals the squared length of ab, so the quotient is the position along
  // that side. For p = (1,-2,0), d1 = 4 and d3 = -12 give v = 0.25, the point (1,0,0) and a
  // squared distance of 4.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const Point3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dot(cp, cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    // On side bc the weights of b and c add up to 1, so w runs from 0 at b to 1 at c.
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denominator = va + vb + vc;
  // The sum is the squared length of the cross product of ab and ac, so it vanishes with the area.
  // Written as a negation, the test also catches NaN.
  if (!(denominator > 0)) {
    // A degenerate triangle: the nearest of its three sides.
    auto segment = [&](const Point3& s, const Point3& e) {
      const Point3 se = sub(e, s), sp = sub(p, s);
      const double l = dot(se, se);
      const double t = l > 0 ? std::clamp(dot(sp, se) / l, 0.0, 1.0) : 0.0;
      const Point3 d = {sp[0] - t * se[0], sp[1] - t * se[1], sp[2] - t * se[2]};
      return dot(d, d);
    };
    return std::min({segment(a, b), segment(b, c), segment(c, a)});
  }
  // The closest point is inside the triangle. For p = (1,1,5), va = 128 and vb = vc = 64, so both
  // weights are 64 / 256 = 0.25, the point is (1,1,0) and the result 25.
  return at(vb / denominator, vc / denominator);
}

double meanDistance(const std::vector<Point3>& points, const std::function<double(const Point3&)>& distance) {
  // Also reached when a surface has triangles but no area, since sample then returns no points.
  if (points.empty()) return std::numeric_limits<double>::infinity();
  double sum = 0;
  for (const Point3& p : points) sum += distance(p);
  return sum / static_cast<double>(points.size());
}

}  // namespace

double TriangleSurface::area() const {
  double sum = 0;
  for (const auto& t : triangles) {
    // The cross product of two sides is as long as twice the triangle's area, hence the factor 0.5
    // below.
    const Point3 n = cross(sub(positions[t[1]], positions[t[0]]), sub(positions[t[2]], positions[t[0]]));
    sum += 0.5 * std::sqrt(dot(n, n));
  }
  return sum;
}

double TriangleSurface::signedVolume() const {
  double sum = 0;
  // Each term is the signed volume of the tetrahedron from the origin to one triangle. On a closed
  // surface the parts outside cancel; on an open one the sum depends on where the origin lies.
  for (const auto& t : triangles) sum += dot(positions[t[0]], cross(positions[t[1]], positions[t[2]])) / 6.0;
  return sum;
}

double TriangleSurface::boxDiagonal() const {
  if (positions.empty()) return 0;
  Point3 lo = positions[0], hi = positions[0];
  for (const Point3& p : positions)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  const Point3 d = sub(hi, lo);
  return std::sqrt(dot(d, d));
}

std::vector<Point3> TriangleSurface::sample(int count, uint32_t seed) const {
  std::vector<double> cumulative;
  double total = 0;
  for (const auto& t : triangles) {
    const Point3 n = cross(sub(positions[t[1]], positions[t[0]]), sub(positions[t[2]], positions[t[0]]));
    total += 0.5 * std::sqrt(dot(n, n));
    // Running totals turn the choice of a triangle into a binary search: areas 1, 0, 3 become 1,
    // 1, 4.
    cumulative.push_back(total);
  }
  std::vector<Point3> out;
  if (!(total > 0)) return out;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int k = 0; k < count; ++k) {
    const double r = u(rng) * total;
    // Finds the first total greater than r. With totals 1, 1, 4, r = 0.5 picks triangle 0 and r =
    // 1 picks triangle 2, so the one without area is passed over. The minimum keeps the index
    // valid if rounding brings r up to the total.
    const std::size_t i = std::min<std::size_t>(
        static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), r) - cumulative.begin()),
        triangles.size() - 1);
    const auto& t = triangles[i];
    // The square root makes the points uniform by area; without it they would crowd around corner
    // t[0]. Draws of 0.25 and 0.5 give s = 0.5 and the weights 0.5, 0.25, 0.25, which add up to 1.
    const double s = std::sqrt(u(rng)), w = u(rng);
    const double wa = 1 - s, wb = s * (1 - w), wc = s * w;
    Point3 p;
    for (int c = 0; c < 3; ++c)
      p[c] = wa * positions[t[0]][c] + wb * positions[t[1]][c] + wc * positions[t[2]][c];
    out.push_back(p);
  }
  return out;
}

bool readOff(const std::string& path, TriangleSurface& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string word;
  long vertices = 0, faces = 0, edges = 0;
  if (!(in >> word) || word != "OFF" || !(in >> vertices >> faces >> edges) || vertices < 0 || faces < 0) {
    error = path + ": not an OFF file";
    return false;
  }
  // From here on out is overwritten in place, so a later failure leaves it partly filled.
  out.positions.resize(static_cast<std::size_t>(vertices));
  for (auto& p : out.positions) {
    if (!(in >> p[0] >> p[1] >> p[2])) {
      error = path + ": short vertex list";
      return false;
    }
  }
  out.triangles.clear();
  for (long f = 0; f < faces; ++f) {
    int n = 0;
    if (!(in >> n) || n < 3) {
      error = path + ": bad face " + std::to_string(f);
      return false;
    }
    std::vector<int> corner(static_cast<std::size_t>(n));
    for (int& c : corner) {
      // Checking the range here lets the other functions index positions by corner without a test
      // of their own.
      if (!(in >> c) || c < 0 || c >= vertices) {
        error = path + ": bad corner in face " + std::to_string(f);
        return false;
      }
    }
    // A fan around corner 0: five corners give (0,1,2), (0,2,3), (0,3,4). It covers the polygon
    // properly when that is convex.
    for (int k = 1; k + 1 < n; ++k) out.triangles.push_back({corner[0], corner[k], corner[k + 1]});
  }
  return true;
}

SurfaceDistance::SurfaceDistance(const TriangleSurface& surface) {
  for (const auto& t : surface.triangles)
    corners_.push_back({surface.positions[t[0]], surface.positions[t[1]], surface.positions[t[2]]});
  // The tree sorts this list of indices and leaves corners_ in place, so a node can name its
  // triangles as a range of order_.
  order_.resize(corners_.size());
  for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = static_cast<int>(k);
  if (!corners_.empty()) build(0, static_cast<int>(corners_.size()));
}

int SurfaceDistance::build(int first, int count) {
  const int index = static_cast<int>(nodes_.size());
  // The slot is taken before the recursion, which puts the root at index 0, where queries start.
  // The node is filled in a local copy and stored at the end, because the children's push_back may
  // reallocate nodes_.
  nodes_.push_back(Node{});
  Node node{};
  for (int k = 0; k < 3; ++k) {
    node.lo[k] = std::numeric_limits<double>::infinity();
    node.hi[k] = -std::numeric_limits<double>::infinity();
  }
  for (int i = first; i < first + count; ++i)
    for (const Point3& p : corners_[order_[i]])
      for (int k = 0; k < 3; ++k) {
        node.lo[k] = std::min(node.lo[k], p[k]);
        node.hi[k] = std::max(node.hi[k], p[k]);
      }
  if (count <= 4) {
    node.first = first;
    node.count = count;
    nodes_[index] = node;
    return index;
  }
  // Split at the median of the centroids along the box's longest side.
  int axis = 0;
  for (int k = 1; k < 3; ++k) {
    if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
  }
  // The sum of the three coordinates sorts just as the centroid does, so the division by 3 is left
  // out.
  auto centroid = [&](int t) { return corners_[t][0][axis] + corners_[t][1][axis] + corners_[t][2][axis]; };
  const int half = count / 2;
  // Splitting by count rather than position ends the recursion even if all centroids coincide: at
  // least 5 triangles arrive here, and 5 are split into 2 and 3.
  std::nth_element(order_.begin() + first, order_.begin() + first + half, order_.begin() + first + count,
                   [&](int s, int t) { return centroid(s) < centroid(t); });
  node.first = build(first, half);
  node.second = build(first + half, count - half);
  node.count = 0;
  nodes_[index] = node;
  return index;
}

double SurfaceDistance::operator()(const Point3& p) const {
  if (nodes_.empty()) return std::numeric_limits<double>::infinity();
  auto boxDistance = [&](const Node& n) {
    double d = 0;
    for (int k = 0; k < 3; ++k) {
      // Zero when p lies within the box along this axis, otherwise the gap: for a box from 1 to 3
      // and p at 5, max(-4, 0, 2) = 2.
      const double e = std::max({n.lo[k] - p[k], 0.0, p[k] - n.hi[k]});
      d += e * e;
    }
    return d;
  };
  double best = std::numeric_limits<double>::infinity();
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    // No triangle is nearer than the box around it, so the whole subtree can be dropped. Testing
    // on removal from the stack uses the best distance found since the node was pushed.
    if (boxDistance(n) >= best) continue;
    if (n.count > 0) {
      for (int i = n.first; i < n.first + n.count; ++i) {
        const auto& c = corners_[order_[i]];
        best = std::min(best, squaredDistanceToTriangle(p, c[0], c[1], c[2]));
      }
      continue;
    }
    // The nearer child last, so that it is searched first.
    const bool firstNearer = boxDistance(nodes_[n.first]) <= boxDistance(nodes_[n.second]);
    stack.push_back(firstNearer ? n.second : n.first);
    stack.push_back(firstNearer ? n.first : n.second);
  }
  return std::sqrt(best);
}

double chamferDistance(const TriangleSurface& a, const TriangleSurface& b, int samples, uint32_t seed) {
  if (a.triangles.empty() || b.triangles.empty()) return std::numeric_limits<double>::infinity();
  const SurfaceDistance toA(a), toB(b);
  const double ab = meanDistance(a.sample(samples, seed), [&](const Point3& p) { return toB(p); });
  // The next seed gives the second set its own random sequence, so comparing a surface with itself
  // does not draw the same points twice.
  const double ba = meanDistance(b.sample(samples, seed + 1), [&](const Point3& p) { return toA(p); });
  return 0.5 * (ab + ba);
}

double chamferDistance(const TriangleSurface& a, const std::function<double(const Point3&)>& distanceToTruth,
                       const std::vector<Point3>& truthSamples, int samples, uint32_t seed) {
  if (a.triangles.empty() || truthSamples.empty()) return std::numeric_limits<double>::infinity();
  const SurfaceDistance toA(a);
  const double ab = meanDistance(a.sample(samples, seed), distanceToTruth);
  // All given truth points are used; samples sets only the number drawn on a.
  const double ba = meanDistance(truthSamples, [&](const Point3& p) { return toA(p); });
  return 0.5 * (ab + ba);
}

}  // namespace zormesh_test
