#include "surface/point_outliers.h"

#include <algorithm>
#include <cmath>

#include "geometry/nearest_points.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

/// What the tests of one point need from its neighbourhood.
struct Neighbourhood {
  double isolation = 0;  ///< mean distance to the k nearest
  double offPlane = 0;   ///< distance to the plane of the plane neighbours (0: no plane)
  double scatter = 0;    ///< root mean square distance of the plane neighbours to their plane
};

/// The smallest eigenvalue of the symmetric 3 x 3 matrix `a`, its unit
/// eigenvector `n` and the middle eigenvalue: the eigenvalues by the
/// trigonometric solution of the characteristic cubic, the vector as the
/// longest cross product of two rows of a - lambda I. A few times cheaper
/// than Jacobi rotations; the smallest eigenvalue of a flat neighbourhood
/// comes out within about 1e-16 of the largest, far below what the plane
/// test compares it with.
void smallestEigen(const double a[3][3], double& lambda, double& middle, double n[3]) {
  const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
  const double q = (a[0][0] + a[1][1] + a[2][2]) / 3;
  const double d[3] = {a[0][0] - q, a[1][1] - q, a[2][2] - q};
  const double p = std::sqrt((d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 2 * p1) / 6);
  if (!(p > 0)) {
    lambda = middle = q;
  } else {
    // b = (a - q I) / p has eigenvalues 2 cos(phi + 2 pi j / 3).
    const double b00 = d[0] / p, b11 = d[1] / p, b22 = d[2] / p;
    const double b01 = a[0][1] / p, b02 = a[0][2] / p, b12 = a[1][2] / p;
    const double det = b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02);
    const double phi = std::acos(std::fmin(1.0, std::fmax(-1.0, det / 2))) / 3;
    const double largest = q + 2 * p * std::cos(phi);
    lambda = q + 2 * p * std::cos(phi + 2.0943951023931957);  // + 2 pi / 3
    middle = 3 * q - largest - lambda;
  }
  const double m[3][3] = {{a[0][0] - lambda, a[0][1], a[0][2]},
                          {a[0][1], a[1][1] - lambda, a[1][2]},
                          {a[0][2], a[1][2], a[2][2] - lambda}};
  double longest = -1;
  n[0] = 1, n[1] = 0, n[2] = 0;
  for (int i = 0; i < 3; ++i) {
    const double* u = m[i];
    const double* v = m[(i + 1) % 3];
    const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (len > longest && len > 0) {
      longest = len;
      for (int k = 0; k < 3; ++k) n[k] = c[k] / len;
    }
  }
}

/// The distance of p to the least-squares plane of its plane neighbours
/// `near`, and their scatter about it, into `out`; neither when they lie on
/// a line or at one place (or are fewer than 3).
void fitPlane(const NearestPoints& grid, const float* p, const NearPoint* near, std::size_t m, Neighbourhood& out) {
  if (m < 3) return;
  // Relative to p, which keeps the sums small next to the coordinates.
  double c0 = 0, c1 = 0, c2 = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const float* q = grid.positionAt(near[j].at);
    c0 += double(q[0]) - p[0];
    c1 += double(q[1]) - p[1];
    c2 += double(q[2]) - p[2];
  }
  const double count = static_cast<double>(m);
  const double c[3] = {c0 / count, c1 / count, c2 / count};
  // Six sums in registers, each over the neighbours in order as
  // cov[a][b] += e[a] * e[b] would add them: a loop over the matrix's
  // entries kept them in memory, one store and reload per term.
  double s00 = 0, s01 = 0, s02 = 0, s11 = 0, s12 = 0, s22 = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const float* q = grid.positionAt(near[j].at);
    const double e0 = double(q[0]) - p[0] - c[0], e1 = double(q[1]) - p[1] - c[1], e2 = double(q[2]) - p[2] - c[2];
    s00 += e0 * e0;
    s01 += e0 * e1;
    s02 += e0 * e2;
    s11 += e1 * e1;
    s12 += e1 * e2;
    s22 += e2 * e2;
  }
  s00 /= count, s01 /= count, s02 /= count, s11 /= count, s12 /= count, s22 /= count;
  const double cov[3][3] = {{s00, s01, s02}, {s01, s11, s12}, {s02, s12, s22}};
  double lambda, middle, n[3];
  smallestEigen(cov, lambda, middle, n);
  const double trace = cov[0][0] + cov[1][1] + cov[2][2];
  if (!(middle > 1e-12 * trace)) return;
  out.offPlane = std::fabs(c[0] * n[0] + c[1] * n[1] + c[2] * n[2]);
  out.scatter = std::sqrt(std::fmax(lambda, 0.0));
}

/// Counts of neighbours up to which smallMedian is the faster.
constexpr int kSmallMedian = 16;

/// The value of rank m / 2 (from 0, in increasing order) of the m values
/// (1 <= m <= kSmallMedian), left in their order. The m / 2 + 1 smallest so
/// far are kept sorted: each value passes down the list, the smaller of it
/// and each entry staying, the larger going on. No step branches: for the
/// few neighbours of a point about three times faster than a selection,
/// whose every step is a branch that cannot be predicted.
double smallMedian(const double* values, int m) {
  const int rank = m / 2;
  double smallest[kSmallMedian / 2 + 1];
  std::fill(smallest, smallest + rank + 1, HUGE_VAL);
  for (int i = 0; i < m; ++i) {
    double x = values[i];
    for (int j = 0; j <= rank; ++j) {
      const double stays = std::min(smallest[j], x);
      x = std::max(smallest[j], x);
      smallest[j] = stays;
    }
  }
  return smallest[rank];
}

/// The median of `values` (rank size / 2), reordering them.
double medianOf(double* begin, double* end) {
  double* middle = begin + (end - begin) / 2;
  std::nth_element(begin, middle, end);
  return *middle;
}

/// Verdict of the tests that look at a point and its neighbours only.
enum class Local : uint8_t { Ordinary, Lone, AbovePlane };

}  // namespace

int markOutliers(const float* xyz, int count, std::vector<uint8_t>& use, const OutlierSettings& settings,
                 double* spacing, int threads, double* scatter) {
  if (spacing != nullptr) *spacing = 0;
  if (scatter != nullptr) *scatter = 0;
  std::vector<int> points;
  for (int i = 0; i < count; ++i) {
    if (use[i] != 0 && std::isfinite(xyz[3 * i]) && std::isfinite(xyz[3 * i + 1]) && std::isfinite(xyz[3 * i + 2])) {
      points.push_back(i);
    }
  }
  const int k = std::max(1, settings.neighbours);
  const std::size_t n = points.size();
  if (static_cast<int64_t>(n) < 2 * static_cast<int64_t>(k)) return 0;
  const std::size_t planeK = static_cast<std::size_t>(std::max(0, settings.planeNeighbours));
  const int want = std::max(k, static_cast<int>(planeK));
  const NearestPoints grid(xyz, points);

  // The neighbourhoods, in parallel over the points; every array below is
  // in the grid's cell order, so that a point's neighbours are close in
  // memory. Each point writes only its own entries: the thread count
  // changes nothing.
  std::vector<Neighbourhood> around(n);
  std::vector<int> nearest(n * static_cast<std::size_t>(k));
  ThreadPool pool(threads);
  const ChunkPlan plan = pool.plan(n, 512);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<NearPoint> best;
    double guess = 0;
    for (std::size_t at = begin; at < end; ++at) {
      grid.nearest(at, want, guess, best);
      // The next point in cell order is most often in the same cell: about
      // as far from its nearest as this one.
      guess = 1.5 * best.back().d2;
      Neighbourhood& out = around[at];
      double sum = 0;
      for (int j = 0; j < k; ++j) {
        sum += std::sqrt(best[j].d2);
        nearest[at * k + j] = best[j].at;
      }
      out.isolation = sum / k;
      fitPlane(grid, grid.positionAt(at), best.data(), std::min(best.size(), planeK), out);
    }
  });

  std::vector<double> sorted(n);
  for (std::size_t a = 0; a < n; ++a) sorted[a] = around[a].isolation;
  const double median = medianOf(sorted.data(), sorted.data() + n);
  if (spacing != nullptr) *spacing = median;
  if (scatter != nullptr) {
    for (std::size_t a = 0; a < n; ++a) sorted[a] = around[a].scatter;
    *scatter = medianOf(sorted.data(), sorted.data() + n);
  }

  // The tests against the neighbours. A lone point is compared with its
  // own neighbours, not with the whole cloud: where the samples are sparse,
  // the neighbours are as isolated as the point, while a stray point's
  // nearest neighbours are surface samples, packed far closer to each other
  // than to it. The global median keeps the edge of a dense patch (whose
  // neighbours are denser still) in. The plane test measures a point's
  // height over its neighbours' plane in their spacing, so that it is the
  // same at any density.
  std::vector<Local> local(n);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<double> theirs(static_cast<std::size_t>(k));
    for (std::size_t a = begin; a < end; ++a) {
      for (int j = 0; j < k; ++j) theirs[j] = around[nearest[a * k + j]].isolation;
      const double spacingAround =
          k <= kSmallMedian ? smallMedian(theirs.data(), k) : medianOf(theirs.data(), theirs.data() + k);
      const Neighbourhood& h = around[a];
      if (h.isolation > settings.globalFactor * median && h.isolation > settings.factor * spacingAround) {
        local[a] = Local::Lone;
      } else if (h.offPlane > settings.planeSpacing * spacingAround && h.offPlane > settings.planeResidual * h.scatter) {
        local[a] = Local::AbovePlane;
      } else {
        local[a] = Local::Ordinary;
      }
    }
  });

  // Reaching the points from those of ordinary isolation. A point joins
  // once enough of its nearest have joined: the count of joined supporters
  // only grows, so the points reached are the same in whatever order they
  // are taken. Edges run from a supporter to the points it may support
  // (only those above the start's isolation: the others start).
  std::vector<uint8_t> reached(n, 0);
  // With a median of 0 more than half the points have k duplicates: there
  // is no spacing to compare with.
  const bool reach = median > 0;
  if (reach) {
    const double startBound = settings.globalFactor * median;
    std::vector<int> first(n + 1, 0);
    auto eachEdge = [&](auto&& edge) {
      for (std::size_t p = 0; p < n; ++p) {
        if (local[p] != Local::Ordinary || around[p].isolation <= startBound) continue;
        for (int j = 0; j < k; ++j) {
          const int q = nearest[p * k + j];
          if (local[q] == Local::Ordinary && around[p].isolation <= settings.reachFactor * around[q].isolation) {
            edge(q, static_cast<int>(p));
          }
        }
      }
    };
    eachEdge([&](int q, int) { ++first[q + 1]; });
    for (std::size_t q = 0; q < n; ++q) first[q + 1] += first[q];
    std::vector<int> target(static_cast<std::size_t>(first[n]));
    {
      std::vector<int> fill(first.begin(), first.end() - 1);
      eachEdge([&](int q, int p) { target[fill[q]++] = p; });
    }
    std::vector<int> support(n, 0), queue;
    for (std::size_t a = 0; a < n; ++a) {
      if (local[a] == Local::Ordinary && around[a].isolation <= startBound) {
        reached[a] = 1;
        if (first[a + 1] > first[a]) queue.push_back(static_cast<int>(a));
      }
    }
    const int needed = std::max(1, settings.reachSupport);
    while (!queue.empty()) {
      const int q = queue.back();
      queue.pop_back();
      for (int e = first[q]; e < first[q + 1]; ++e) {
        const int p = target[e];
        if (reached[p] == 0 && ++support[p] >= needed) {
          reached[p] = 1;
          queue.push_back(p);
        }
      }
    }
  }

  // The marks go in last: an allocation failing above leaves `use` as it was.
  int marked = 0;
  for (std::size_t a = 0; a < n; ++a) {
    const bool unreached = reach && reached[a] == 0 && around[a].isolation > settings.unreachedFactor * median;
    if (local[a] != Local::Ordinary || unreached) {
      use[points[grid.rankAt(a)]] = 0;
      ++marked;
    }
  }
  return marked;
}

}  // namespace zormesh
