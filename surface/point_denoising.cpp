// Jet smoothing of samples over their nearest neighbours; see
// point_denoising.h.

#include "surface/point_denoising.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "delaunay/predicates.h"
#include "geometry/nearest_points.h"
#include "geometry/symmetric_eigen.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

/// Median of a chi-square variable of one degree of freedom: the median of
/// the square of a standard normal variable.
constexpr double kChiSquareMedian = 0.454936423119572;

/// Solves the n x n system m x = r (m is overwritten) by Gaussian
/// elimination with partial pivoting; false when a pivot is negligible.
bool solve(double m[6][6], double r[6], int n) {
  double scale = 0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(m[i][i]));
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int row = col + 1; row < n; ++row) {
      if (std::fabs(m[row][col]) > std::fabs(m[pivot][col])) pivot = row;
    }
    if (!(std::fabs(m[pivot][col]) > 1e-10 * scale)) return false;
    if (pivot != col) {
      for (int k = 0; k < n; ++k) std::swap(m[col][k], m[pivot][k]);
      std::swap(r[col], r[pivot]);
    }
    for (int row = col + 1; row < n; ++row) {
      const double f = m[row][col] / m[col][col];
      for (int k = col; k < n; ++k) m[row][k] -= f * m[col][k];
      r[row] -= f * r[col];
    }
  }
  for (int row = n - 1; row >= 0; --row) {
    double s = r[row];
    for (int k = row + 1; k < n; ++k) s -= m[row][k] * r[k];
    r[row] = s / m[row][row];
  }
  return true;
}

/// A jet fitted around a point.
struct JetFit {
  Vec projected;  ///< the point projected onto the jet (or the plane)
  bool plane;     ///< the fit fell back to the least-squares plane
  /// With `standardise`, not a plane: the point's squared residual over
  /// its expected value per unit variance of the noise; -1 otherwise.
  double standardised;
};

/// Fits the jet over the `count` points near[0 .. count) of `position`,
/// near[0] the point itself, in their order (a fixed order gives fixed
/// bits), and projects the point onto it.
JetFit fitJet(const std::vector<Vec>& position, const int32_t* near, int count, bool standardise) {
  const Vec& p = position[near[0]];
  JetFit fit{p, true, -1.0};
  Vec c = {0, 0, 0};
  for (int e = 0; e < count; ++e) {
    const Vec& q = position[near[e]];
    for (int k = 0; k < 3; ++k) c[k] += q[k];
  }
  for (int k = 0; k < 3; ++k) c[k] /= static_cast<double>(count);
  double cov[3][3] = {};
  double radius2 = 0;
  for (int e = 0; e < count; ++e) {
    const Vec& q = position[near[e]];
    const Vec d = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) cov[i][j] += d[i] * d[j];
    const Vec f = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    radius2 = std::max(radius2, dot(f, f));
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j) cov[i][j] = cov[j][i];
  if (!(radius2 > 0)) return fit;
  const double radius = std::sqrt(radius2);
  double values[3], vectors[3][3];
  symmetricEigen(cov, values, vectors);
  int normal = 0;
  for (int k = 1; k < 3; ++k) {
    if (values[k] < values[normal]) normal = k;
  }
  const Vec n = {vectors[0][normal], vectors[1][normal], vectors[2][normal]};
  const Vec t1 = {vectors[0][(normal + 1) % 3], vectors[1][(normal + 1) % 3], vectors[2][(normal + 1) % 3]};
  const Vec t2 = {vectors[0][(normal + 2) % 3], vectors[1][(normal + 2) % 3], vectors[2][(normal + 2) % 3]};
  // Tangent axes scaled by the neighbourhood's radius, so that the normal
  // equations of the quadratic are well conditioned at any scale.
  const double inverse = 1.0 / radius;
  const Vec s1 = {t1[0] * inverse, t1[1] * inverse, t1[2] * inverse};
  const Vec s2 = {t2[0] * inverse, t2[1] * inverse, t2[2] * inverse};
  // p's height above the centroid's plane.
  const Vec pc = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double wp = dot(pc, n);
  // Weighted least squares for w = a0 + a1 u + a2 v + a3 u^2 + a4 uv + a5 v^2;
  // the weight falls with the distance to p, so that the fit is local to
  // it: (1 - d^2 / 2)^2 over the scaled coordinates, smooth, and cheaper
  // than a Gaussian. Coordinates relative to p's own make its basis
  // (1, 0, 0, 0, 0, 0) and the fitted height at p the constant term.
  double m[6][6] = {}, r[6] = {};
  auto local = [&](const Vec& q, double basis[6], double& w) {
    const Vec d = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double du = dot(d, s1), dv = dot(d, s2);
    w = dot(d, n);
    basis[0] = 1;
    basis[1] = du;
    basis[2] = dv;
    basis[3] = du * du;
    basis[4] = du * dv;
    basis[5] = dv * dv;
    const double fall = std::max(0.0, 1.0 - 0.5 * (du * du + dv * dv));
    return fall * fall;
  };
  for (int e = 0; e < count; ++e) {
    double basis[6], w;
    const double weight = local(position[near[e]], basis, w);
    if (weight == 0) continue;
    for (int i = 0; i < 6; ++i) {
      const double wb = weight * basis[i];
      r[i] += wb * w;
      for (int j = i; j < 6; ++j) m[i][j] += wb * basis[j];
    }
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j) m[i][j] = m[j][i];
  double kept[6][6];
  if (standardise) std::copy(&m[0][0], &m[0][0] + 36, &kept[0][0]);
  double heightRelative = 0;
  if (count >= 10 && solve(m, r, 6)) {
    heightRelative = r[0];
    fit.plane = false;
  } else {
    // The plane through the centroid: the point's height above it is wp.
    heightRelative = -wp;
  }
  if (!fit.plane && standardise) {
    // The fitted height at p is g . (X^T W z) with g = M^-1 e0 (p's basis
    // is e0): H_pj = w_j (g . x_j), and p's residual -a0 has the variance
    // s^2 ((1 - H_pp)^2 + sum over j != p of H_pj^2).
    double g[6] = {1, 0, 0, 0, 0, 0};
    if (solve(kept, g, 6)) {
      double factor = 0;
      for (int e = 0; e < count; ++e) {
        double basis[6], w;
        const double weight = local(position[near[e]], basis, w);
        double h = 0;
        for (int i = 0; i < 6; ++i) h += g[i] * basis[i];
        h *= weight;
        if (e == 0) h -= 1;
        factor += h * h;
      }
      if (factor > 0) fit.standardised = heightRelative * heightRelative / factor;
    }
  }
  // p moved along the normal to the fitted height.
  fit.projected = {p[0] + heightRelative * n[0], p[1] + heightRelative * n[1], p[2] + heightRelative * n[2]};
  return fit;
}

/// The neighbourhoods of the grid's points: for each place in the grid's
/// cell order the place itself, then its nearest others, nearer first.
struct Neighbourhoods {
  int stride = 0;                ///< entries per place
  std::vector<int32_t> near;     ///< stride entries per place
  std::vector<int32_t> count;    ///< entries used per place (fewer when the grid holds fewer points)
};

/// Writes the place `at` and its `wanted` - 1 nearest others into `list`;
/// returns how many were written. `guess` is the reach of the point searched
/// before (places in cell order are close in space), a good first bound of
/// the search, and receives this one's; the result does not depend on it.
int gatherOne(const NearestPoints& grid, std::size_t at, int wanted, double& guess, std::vector<NearPoint>& best,
              int32_t* list) {
  list[0] = static_cast<int32_t>(at);
  int used = 1;
  if (wanted > 1) {
    grid.nearest(at, wanted - 1, guess * 1.21, best);
    for (const NearPoint& q : best) list[used++] = q.at;
    guess = best.empty() ? 0 : best.back().d2;
  }
  return used;
}

/// Gathers the `wanted` (>= 1) neighbourhoods of every point of `grid`.
Neighbourhoods gatherNeighbourhoods(const NearestPoints& grid, int wanted, ThreadPool& pool) {
  Neighbourhoods out;
  const std::size_t points = grid.size();
  out.stride = wanted;
  out.near.assign(points * static_cast<std::size_t>(wanted), -1);
  out.count.assign(points, 0);
  const ChunkPlan plan = pool.plan(points, 512);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<NearPoint> best;
    double guess = 0;
    for (std::size_t at = begin; at < end; ++at) {
      out.count[at] = gatherOne(grid, at, wanted, guess, best, &out.near[at * static_cast<std::size_t>(wanted)]);
    }
  });
  return out;
}

/// Neighbour lists above this many entries in all are searched again in
/// every pass rather than kept (the same lists: they are searched among the
/// input positions).
constexpr std::size_t kKeptNeighbourEntries = std::size_t(1) << 27;

/// Median of `values` (rank size / 2 in increasing order); 0 for none.
double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

/// The noise of the points of `grid` at `position` and their spacing.
struct NoiseMeasure {
  double noise = 0;    ///< estimated standard deviation across the surface
  double spacing = 0;  ///< median over the points of the mean distance to their 8 nearest others
};

/// Points of the estimate: medians over this many are as good as over all
/// of them, and the estimate then costs a small part of a pass.
constexpr std::size_t kNoiseSample = 10000;

/// Measures the noise from the jets over kNoiseEstimateNeighbours points of
/// every s-th point in cell order, s such that about kNoiseSample points are
/// measured (all of them below twice that): see point_denoising.h. Without
/// `estimateNoise`, only the spacing (of the same points, from the same
/// nearest 8: a nearest search's first results do not depend on how many
/// are asked for), and noise 0.
NoiseMeasure measureNoise(const NearestPoints& grid, const std::vector<Vec>& position, ThreadPool& pool,
                          bool estimateNoise) {
  const std::size_t places = grid.size();
  const std::size_t stride = std::max<std::size_t>(1, places / kNoiseSample);
  const std::size_t sampled = (places + stride - 1) / stride;
  std::vector<double> standardised(sampled, -1.0), isolation(sampled, 0.0);
  const ChunkPlan plan = pool.plan(sampled, 64);
  pool.forEachChunk(plan, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<NearPoint> best;
    const int wanted = estimateNoise ? kNoiseEstimateNeighbours : 9;
    std::vector<int32_t> list(static_cast<std::size_t>(wanted));
    double guess = 0;
    for (std::size_t e = begin; e < end; ++e) {
      const std::size_t at = e * stride;
      const int used = gatherOne(grid, at, wanted, guess, best, list.data());
      if (estimateNoise) standardised[e] = fitJet(position, list.data(), used, true).standardised;
      // The mean distance to the 8 nearest others, as the outlier test
      // measures the spacing.
      const int others = std::min(used - 1, 8);
      double sum = 0;
      for (int k = 1; k <= others; ++k) {
        const Vec& q = position[list[k]];
        const Vec d = {q[0] - position[at][0], q[1] - position[at][1], q[2] - position[at][2]};
        sum += std::sqrt(dot(d, d));
      }
      isolation[e] = others > 0 ? sum / others : 0.0;
    }
  });
  standardised.erase(std::remove(standardised.begin(), standardised.end(), -1.0), standardised.end());
  NoiseMeasure out;
  if (estimateNoise) out.noise = std::sqrt(median(standardised) / kChiSquareMedian);
  out.spacing = median(isolation);
  return out;
}

}  // namespace

int automaticNeighbours(double noise, double spacing) {
  const double ratio = noise / spacing;
  const double light = std::fmin(64.0, 24.0 + 400.0 * std::fmax(0.0, ratio - 0.65));
  const double heavy = 320.0 * std::fmax(0.0, ratio - 1.05);
  return static_cast<int>(std::fmin(96.0, std::round(light + heavy)));
}

DenoiseReport denoisePoints(std::vector<float>& xyz, const float boxMin[3], const float boxMax[3],
                            const DenoiseSettings& settings) {
  DenoiseReport report;
  const std::size_t count = xyz.size() / 3;
  if (count < 4) return report;
  // The points the box takes, as TetMesh would: finite and within its
  // coordinate bound.
  float largest = 0;
  for (int k = 0; k < 3; ++k) largest = std::fmax(largest, std::fmax(std::fabs(boxMin[k]), std::fabs(boxMax[k])));
  const double bound = coordinateBound(largest);
  std::vector<int> taken;
  taken.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    bool ok = true;
    for (int k = 0; k < 3; ++k) ok = ok && std::fabs(xyz[3 * i + k]) <= bound;
    if (ok) taken.push_back(static_cast<int>(i));
  }
  if (taken.size() < 4) return report;
  // Coinciding points share one place of the grid (the first of them in
  // point order stands for them): they are one sample, and one
  // neighbourhood gives them one new position.
  std::vector<int> representative(count, -1);
  {
    std::vector<int> byPosition = taken;
    auto less = [&](int a, int b) {
      for (int k = 0; k < 3; ++k) {
        if (xyz[3 * a + k] != xyz[3 * b + k]) return xyz[3 * a + k] < xyz[3 * b + k];
      }
      return a < b;
    };
    std::sort(byPosition.begin(), byPosition.end(), less);
    for (std::size_t e = 0; e < byPosition.size(); ++e) {
      const int i = byPosition[e];
      const int before = e > 0 ? byPosition[e - 1] : -1;
      const bool same = before >= 0 && xyz[3 * i] == xyz[3 * before] && xyz[3 * i + 1] == xyz[3 * before + 1] &&
                        xyz[3 * i + 2] == xyz[3 * before + 2];
      representative[i] = same ? representative[before] : i;
    }
  }
  std::vector<int> distinct;
  for (const int i : taken) {
    if (representative[i] == i) distinct.push_back(i);
  }
  if (distinct.size() < 4) return report;
  const NearestPoints grid(xyz.data(), distinct);
  const std::size_t places = grid.size();
  std::vector<int32_t> placeOfRank(places);
  std::vector<Vec> position(places);
  for (std::size_t at = 0; at < places; ++at) {
    placeOfRank[static_cast<std::size_t>(grid.rankAt(at))] = static_cast<int32_t>(at);
    const float* q = grid.positionAt(at);
    position[at] = {q[0], q[1], q[2]};
  }

  ThreadPool pool(settings.threads);
  // Chunks are large enough that their scratch costs little beside their
  // work; each chunk writes its own places, and every fit reads the
  // positions of the pass before only: any thread count gives the same bits.
  const ChunkPlan plan = pool.plan(places, 1024);
  int wanted = std::max(settings.neighbours, 4);
  if (settings.automatic || settings.noise > 0) {
    const NoiseMeasure measure = measureNoise(grid, position, pool, settings.automatic);
    report.noise = settings.automatic ? measure.noise : settings.noise;
    report.spacing = measure.spacing;
    wanted = measure.spacing > 0 ? automaticNeighbours(report.noise, measure.spacing) : kNoiseEstimateNeighbours;
  }
  report.neighbours = wanted;
  const bool keep = places * static_cast<std::size_t>(wanted) <= kKeptNeighbourEntries;
  const Neighbourhoods hoods = keep ? gatherNeighbourhoods(grid, wanted, pool) : Neighbourhoods();

  std::vector<int> planeFits(plan.chunks(), 0);
  std::vector<Vec> moved(places);
  for (int pass = 0; pass < settings.passes; ++pass) {
    pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      int planes = 0;
      std::vector<NearPoint> best;
      std::vector<int32_t> own(hoods.stride >= wanted ? 0 : static_cast<std::size_t>(wanted));
      double guess = 0;
      for (std::size_t at = begin; at < end; ++at) {
        const int32_t* list;
        int used;
        if (own.empty()) {
          list = &hoods.near[at * static_cast<std::size_t>(hoods.stride)];
          used = std::min(hoods.count[at], wanted);
        } else {
          used = gatherOne(grid, at, wanted, guess, best, own.data());
          list = own.data();
        }
        const JetFit fit = fitJet(position, list, used, false);
        moved[at] = fit.projected;
        planes += fit.plane ? 1 : 0;
      }
      planeFits[chunk] = planes;
    });
    report.planeFits = 0;
    for (const int fits : planeFits) report.planeFits += fits;
    position.swap(moved);
  }

  double shift = 0;
  for (const int i : taken) {
    const int32_t at = placeOfRank[static_cast<std::size_t>(
        std::lower_bound(distinct.begin(), distinct.end(), representative[i]) - distinct.begin())];
    const Vec& p = position[static_cast<std::size_t>(at)];
    const Vec d = {p[0] - xyz[3 * i], p[1] - xyz[3 * i + 1], p[2] - xyz[3 * i + 2]};
    shift += std::sqrt(dot(d, d));
    for (int k = 0; k < 3; ++k) xyz[3 * i + k] = static_cast<float>(p[k]);
    ++report.points;
  }
  report.meanShift = report.points > 0 ? shift / report.points : 0.0;
  return report;
}

}  // namespace zormesh
