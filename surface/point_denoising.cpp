// Jet smoothing of samples over their Delaunay neighbours; see
// point_denoising.h.

#include "surface/point_denoising.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "delaunay/insertion.h"
#include "delaunay/tet_mesh.h"
#include "geometry/symmetric_eigen.h"
#include "platform/thread_pool.h"

namespace zormesh {

namespace {

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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

/// The position of p projected onto the jet fitted over `near` (p among
/// them); `plane` is set when the fit fell back to the least-squares plane.
Vec projectOntoJet(const Vec& p, const std::vector<Vec>& near, bool& plane) {
  Vec c = {0, 0, 0};
  for (const Vec& q : near)
    for (int k = 0; k < 3; ++k) c[k] += q[k];
  for (int k = 0; k < 3; ++k) c[k] /= static_cast<double>(near.size());
  double cov[3][3] = {};
  double radius = 0;
  for (const Vec& q : near) {
    const Vec d = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) cov[i][j] += d[i] * d[j];
    const Vec e = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    radius = std::max(radius, std::sqrt(dot(e, e)));
  }
  plane = true;
  if (!(radius > 0)) return p;
  double values[3], vectors[3][3];
  symmetricEigen(cov, values, vectors);
  int normal = 0;
  for (int k = 1; k < 3; ++k) {
    if (values[k] < values[normal]) normal = k;
  }
  const Vec n = {vectors[0][normal], vectors[1][normal], vectors[2][normal]};
  const Vec t1 = {vectors[0][(normal + 1) % 3], vectors[1][(normal + 1) % 3], vectors[2][(normal + 1) % 3]};
  const Vec t2 = {vectors[0][(normal + 2) % 3], vectors[1][(normal + 2) % 3], vectors[2][(normal + 2) % 3]};
  auto local = [&](const Vec& q, double& u, double& v, double& w) {
    const Vec d = {q[0] - c[0], q[1] - c[1], q[2] - c[2]};
    // Scaled by the neighbourhood's radius, so that the normal equations
    // of the quadratic are well conditioned at any scale.
    u = dot(d, t1) / radius;
    v = dot(d, t2) / radius;
    w = dot(d, n);
  };
  double up, vp, wp;
  local(p, up, vp, wp);
  // Weighted least squares for w = a0 + a1 u + a2 v + a3 u^2 + a4 uv + a5 v^2;
  // the weight falls with the distance to p, so that the fit is local to it.
  double m[6][6] = {}, r[6] = {};
  for (const Vec& q : near) {
    double u, v, w;
    local(q, u, v, w);
    // (1 - d^2)^2 over the unit disk of the scaled coordinates: smooth, and
    // cheaper than a Gaussian.
    const double du = u - up, dv = v - vp;
    const double fall = std::max(0.0, 1.0 - 0.5 * (du * du + dv * dv));
    const double weight = fall * fall;
    const double basis[6] = {1, u, v, u * u, u * v, v * v};
    for (int i = 0; i < 6; ++i) {
      const double wb = weight * basis[i];
      r[i] += wb * w;
      for (int j = i; j < 6; ++j) m[i][j] += wb * basis[j];
    }
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j) m[i][j] = m[j][i];
  double height = 0;
  if (near.size() >= 10 && solve(m, r, 6)) {
    height = r[0] + r[1] * up + r[2] * vp + r[3] * up * up + r[4] * up * vp + r[5] * vp * vp;
    plane = false;
  }
  const double su = up * radius, sv = vp * radius;
  return {c[0] + su * t1[0] + sv * t2[0] + height * n[0], c[1] + su * t1[1] + sv * t2[1] + height * n[1],
          c[2] + su * t1[2] + sv * t2[2] + height * n[2]};
}

}  // namespace

DenoiseReport denoisePoints(std::vector<float>& xyz, const float boxMin[3], const float boxMax[3],
                            const DenoiseSettings& settings) {
  DenoiseReport report;
  const std::size_t count = xyz.size() / 3;
  if (count < 4) return report;
  TetMesh mesh(boxMin, boxMax);
  std::vector<const float*> points(count);
  for (std::size_t i = 0; i < count; ++i) points[i] = &xyz[3 * i];
  const std::vector<uint32_t> order = sortedInsertionOrder(mesh, points.data(), count);
  std::vector<TetVertex*> vertexOf(count, nullptr);
  insertInOrder(mesh, points.data(), order, vertexOf.data(), processConflictSearch());

  // Dense numbers for the vertices, in the spatial order of the insertion so
  // that neighbours lie close in memory (the gathering below walks them at
  // random otherwise); the first point of a vertex gives its starting
  // position.
  std::vector<Vec> position;
  for (const uint32_t i : order) {
    TetVertex* v = vertexOf[i];
    if (v == nullptr || v->index >= 0) continue;
    v->index = static_cast<int32_t>(position.size());
    position.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
  }
  const int vertices = static_cast<int>(position.size());

  // The Delaunay edges between points, as sorted adjacency lists: every
  // tetrahedron lists its edges from both ends (an edge comes once per
  // tetrahedron around it), bucketed by the first end, then each bucket is
  // sorted and its repeats dropped. Buckets of a few dozen entries sort far
  // faster than one list of all of them.
  auto isPoint = [](const TetVertex* v) { return v != nullptr && !v->bounding && v->index >= 0; };
  std::vector<int32_t> first(static_cast<std::size_t>(vertices) + 1, 0);
  for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
    for (int i = 0; i < 4; ++i) {
      if (!isPoint(t->vertex[i])) continue;
      for (int j = 0; j < 4; ++j) {
        if (j != i && isPoint(t->vertex[j])) ++first[static_cast<std::size_t>(t->vertex[i]->index) + 1];
      }
    }
  }
  for (int k = 0; k < vertices; ++k) first[k + 1] += first[k];
  std::vector<int32_t> adjacent(static_cast<std::size_t>(first[vertices]));
  {
    std::vector<int32_t> fill(first.begin(), first.end() - 1);
    for (Tetrahedron* t = mesh.firstTetrahedron(0); t != mesh.levelEnd(0); t = t->next) {
      for (int i = 0; i < 4; ++i) {
        if (!isPoint(t->vertex[i])) continue;
        const int32_t a = t->vertex[i]->index;
        for (int j = 0; j < 4; ++j) {
          if (j != i && isPoint(t->vertex[j])) adjacent[fill[a]++] = t->vertex[j]->index;
        }
      }
    }
  }
  {
    int32_t kept = 0;
    for (int a = 0; a < vertices; ++a) {
      const auto begin = adjacent.begin() + first[a], end = adjacent.begin() + first[a + 1];
      std::sort(begin, end);
      const auto last = std::unique(begin, end);
      first[a] = kept;
      kept = static_cast<int32_t>(std::copy(begin, last, adjacent.begin() + kept) - adjacent.begin());
    }
    first[vertices] = kept;
    adjacent.resize(static_cast<std::size_t>(kept));
  }

  const std::size_t wanted = static_cast<std::size_t>(std::max(settings.neighbours, 4));
  ThreadPool pool(settings.threads);
  // Each point's new position depends on the positions of the pass before
  // only, and each chunk writes its own points: any thread count gives the
  // same bits. Chunks are large enough that their scratch (a stamp per
  // point) costs little beside their work.
  const ChunkPlan plan = pool.plan(static_cast<std::size_t>(vertices), 2048);
  std::vector<int> planeFits(plan.chunks(), 0);
  for (int pass = 0; pass < settings.passes; ++pass) {
    std::vector<Vec> moved(position.size());
    pool.forEachChunk(plan, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
      std::vector<uint32_t> seen(static_cast<std::size_t>(vertices), 0);
      uint32_t stamp = 0;
      std::vector<int32_t> gathered, frontier, next;
      std::vector<std::pair<double, int32_t>> byDistance;
      std::vector<Vec> near;
      planeFits[chunk] = 0;
      for (std::size_t point = begin; point < end; ++point) {
        const int32_t u = static_cast<int32_t>(point);
        // Rings of Delaunay neighbours until they hold enough points, then
        // the nearest of them: the rings follow the surface, and the
        // nearest keep the neighbourhood round where the rings are not.
        ++stamp;
        gathered.assign(1, u);
        frontier.assign(1, u);
        seen[u] = stamp;
        int rings = 0;
        while (!frontier.empty() && (2 * gathered.size() < 3 * wanted || rings < 2)) {
          next.clear();
          for (int32_t a : frontier)
            for (int32_t k = first[a]; k < first[a + 1]; ++k) {
              const int32_t b = adjacent[k];
              if (seen[b] == stamp) continue;
              seen[b] = stamp;
              next.push_back(b);
              gathered.push_back(b);
            }
          frontier.swap(next);
          ++rings;
        }
        byDistance.clear();
        for (int32_t b : gathered) {
          const Vec d = {position[b][0] - position[u][0], position[b][1] - position[u][1],
                         position[b][2] - position[u][2]};
          byDistance.emplace_back(dot(d, d), b);
        }
        const std::size_t keep = std::min(wanted, byDistance.size());
        std::nth_element(byDistance.begin(), byDistance.begin() + (keep - 1), byDistance.end());
        near.clear();
        for (std::size_t k = 0; k < keep; ++k) near.push_back(position[byDistance[k].second]);
        bool plane = false;
        moved[u] = projectOntoJet(position[u], near, plane);
        planeFits[chunk] += plane ? 1 : 0;
      }
    });
    report.planeFits = 0;
    for (const int fits : planeFits) report.planeFits += fits;
    position.swap(moved);
  }

  double shift = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TetVertex* v = vertexOf[i];
    if (v == nullptr) continue;
    const Vec& p = position[v->index];
    const Vec d = {p[0] - xyz[3 * i], p[1] - xyz[3 * i + 1], p[2] - xyz[3 * i + 2]};
    shift += std::sqrt(dot(d, d));
    for (int k = 0; k < 3; ++k) xyz[3 * i + k] = static_cast<float>(p[k]);
    ++report.points;
  }
  report.meanShift = report.points > 0 ? shift / report.points : 0.0;
  return report;
}

}  // namespace zormesh
