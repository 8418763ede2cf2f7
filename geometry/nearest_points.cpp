#include "geometry/nearest_points.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zormesh {

namespace {

double square(double v) { return v * v; }

}  // namespace

NearestPoints::NearestPoints(const float* xyz, const std::vector<int>& points) {
  const std::size_t n = points.size();
  double hi[3];
  for (int k = 0; k < 3; ++k) {
    lo_[k] = HUGE_VAL;
    hi[k] = -HUGE_VAL;
    for (int i : points) {
      lo_[k] = std::fmin(lo_[k], xyz[3 * i + k]);
      hi[k] = std::fmax(hi[k], xyz[3 * i + k]);
    }
  }
  // About one cell per point over the box: a sampled surface fills few of
  // them, each with a few dozen points, so that one shell around a
  // point's cell usually holds its nearest points. A flat or thin box
  // gets larger cells, until the grid has at most two cells per point
  // (the cell array stays in proportion to the points).
  const double extent[3] = {hi[0] - lo_[0], hi[1] - lo_[1], hi[2] - lo_[2]};
  const double volume = std::fmax(extent[0], 1e-30) * std::fmax(extent[1], 1e-30) * std::fmax(extent[2], 1e-30);
  const double largest = std::fmax(extent[0], std::fmax(extent[1], extent[2]));
  cell_ = std::fmax(std::cbrt(volume / static_cast<double>(n)), largest * 1e-9);
  if (!(cell_ > 0)) cell_ = 1;
  const double limit = 2.0 * static_cast<double>(n) + 64;
  for (;;) {
    double cells = 1;
    for (int k = 0; k < 3; ++k) cells *= 1 + std::floor(extent[k] / cell_);
    if (cells <= limit) break;
    cell_ *= 1.25;
  }
  for (int k = 0; k < 3; ++k) cells_[k] = 1 + static_cast<int64_t>(extent[k] / cell_);
  // cellOf rounds (v - lo) / cell: near a slab's end a point may fall on
  // either side, by a few units in the last place of the coordinates.
  double magnitude = 0;
  for (int k = 0; k < 3; ++k) {
    magnitude = std::fmax(magnitude, std::fabs(lo_[k]) + static_cast<double>(cells_[k]) * cell_);
  }
  slack_ = 1e-12 * magnitude;
  // A bound above the grid's diagonal squared (doubled, for rounding) holds
  // every point.
  reachAll_ = 2 * (square(cells_[0] * cell_) + square(cells_[1] * cell_) + square(cells_[2] * cell_));
  // Counting sort by cell, ranks in increasing order within a cell.
  start_.assign(static_cast<std::size_t>(cells_[0] * cells_[1] * cells_[2] + 1), 0);
  std::vector<int64_t> keyOf(n);
  for (std::size_t r = 0; r < n; ++r) {
    const float* p = xyz + 3 * static_cast<std::size_t>(points[r]);
    keyOf[r] = key(cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2));
    ++start_[static_cast<std::size_t>(keyOf[r]) + 1];
  }
  for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
  std::vector<int> fill(start_.begin(), start_.end() - 1);
  rank_.resize(n);
  position_.resize(3 * n);
  for (std::size_t r = 0; r < n; ++r) {
    const int at = fill[static_cast<std::size_t>(keyOf[r])]++;
    rank_[at] = static_cast<int>(r);
    for (int k = 0; k < 3; ++k) position_[3 * at + k] = xyz[3 * static_cast<std::size_t>(points[r]) + k];
  }
}

void NearestPoints::nearest(std::size_t at, int want, double guess, std::vector<NearPoint>& best) const {
  // Without a guess, a bound of one cell: the grid holds about one cell per
  // point of the box, and a sampled surface puts a few dozen points in
  // each cell it crosses.
  double bound = guess > 0 ? guess : cell_ * cell_;
  // A guess from a far stray point would make the search for a point
  // amid the samples scan and sort thousands. Every point of the block of
  // 3 x 3 x 3 cells about the point's cell is within two cells of it on
  // each axis: when the block holds enough, that bound holds `want` (the
  // slack covers the rounding of the cells' boxes).
  const double wholeBlock = 12 * cell_ * cell_ * (1 + 1e-6);
  if (bound > wholeBlock && pointsAround(at) > static_cast<std::size_t>(want)) bound = wholeBlock;
  for (;;) {
    const std::size_t found = gather(at, want, bound, best);
    if (found == kEnough) return;
    // Too few that near: a larger bound, as much larger as a sampled
    // surface needs to hold `want` (the count grows with the squared
    // distance on a surface), at least half as large again so that the
    // search ends, at most four times (twice the distance) so that a far
    // point does not scan the whole grid at once.
    const double needed = found > 0 ? 1.25 * static_cast<double>(want) / static_cast<double>(found) : 4.0;
    bound *= std::min(4.0, std::max(1.5, needed));
    // Past the grid's diagonal every point is within the bound.
    if (!(bound < reachAll_)) bound = HUGE_VAL;
  }
}

std::size_t NearestPoints::pointsAround(std::size_t at) const {
  const float* p = positionAt(at);
  const int64_t c[3] = {cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2)};
  const int64_t lowL = std::max<int64_t>(0, c[2] - 1), highL = std::min(cells_[2] - 1, c[2] + 1);
  std::size_t count = 0;
  for (int64_t i = std::max<int64_t>(0, c[0] - 1); i <= std::min(cells_[0] - 1, c[0] + 1); ++i) {
    for (int64_t j = std::max<int64_t>(0, c[1] - 1); j <= std::min(cells_[1] - 1, c[1] + 1); ++j) {
      const int64_t column = key(i, j, 0);
      count += static_cast<std::size_t>(start_[column + highL + 1] - start_[column + lowL]);
    }
  }
  return count;
}

std::size_t NearestPoints::scanRun(std::size_t first, std::size_t last, const float* p, double bound,
                                   NearPoint* out) const {
  const double px = p[0], py = p[1], pz = p[2];
  const float* q = &position_[3 * first];
  std::size_t e = first, n = 0;
#if defined(__SSE2__)
  // Two candidates at a time: their six coordinates are three pairs of
  // floats, widened exactly, and the squares are added in the order of
  // the scalar loop below, (dx^2 + dy^2) + dz^2, lane by lane.
  const __m128d pxy = _mm_set_pd(py, px), pzx = _mm_set_pd(px, pz), pyz = _mm_set_pd(pz, py);
  const __m128d limit = _mm_set1_pd(bound);
  auto pair = [](const float* f) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
  };
  for (; e + 2 <= last; e += 2, q += 6) {
    __m128d a = _mm_sub_pd(pair(q), pxy);      // x0 y0
    __m128d b = _mm_sub_pd(pair(q + 2), pzx);  // z0 x1
    __m128d c = _mm_sub_pd(pair(q + 4), pyz);  // y1 z1
    a = _mm_mul_pd(a, a);
    b = _mm_mul_pd(b, b);
    c = _mm_mul_pd(c, c);
    const __m128d xs = _mm_shuffle_pd(a, b, 2), ys = _mm_shuffle_pd(a, c, 1), zs = _mm_shuffle_pd(b, c, 2);
    const __m128d d2 = _mm_add_pd(_mm_add_pd(xs, ys), zs);
    const int within = _mm_movemask_pd(_mm_cmple_pd(d2, limit));
    _mm_storel_pd(&out[n].d2, d2);
    out[n].at = static_cast<int>(e);
    n += static_cast<std::size_t>(within & 1);
    _mm_storeh_pd(&out[n].d2, d2);
    out[n].at = static_cast<int>(e + 1);
    n += static_cast<std::size_t>(within >> 1);
  }
#endif
  for (; e < last; ++e, q += 3) {
    const double dx = double(q[0]) - px, dy = double(q[1]) - py, dz = double(q[2]) - pz;
    const double d2 = dx * dx + dy * dy + dz * dz;
    out[n] = {d2, static_cast<int>(e)};
    n += static_cast<std::size_t>(d2 <= bound);
  }
  return n;
}

std::size_t NearestPoints::gather(std::size_t at, int want, double bound, std::vector<NearPoint>& best) const {
  const float* p = positionAt(at);
  const int64_t c[3] = {cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2)};
  // A point of a cell more than `reach` cells away on some axis is farther
  // than the bound (the slack covers the rounding of the cells' boxes).
  const double cellsAway = std::sqrt(bound) / cell_ + 1e-6;
  const int64_t reach = cellsAway < static_cast<double>(kAllCells) ? 1 + static_cast<int64_t>(cellsAway) : kAllCells;
  const int64_t lowI = std::max<int64_t>(0, c[0] - reach), highI = std::min(cells_[0] - 1, c[0] + reach);
  const int64_t lowJ = std::max<int64_t>(0, c[1] - reach), highJ = std::min(cells_[1] - 1, c[1] + reach);
  const int64_t firstL = std::max<int64_t>(0, c[2] - reach), lastL = std::min(cells_[2] - 1, c[2] + reach);
  // A cell wholly farther than the bound holds none of the points within
  // it: the gaps are shortened by the rounding of the cells' boxes and
  // the squared gap by that of the distances.
  const double prune = bound / (1 - 1e-9);
  // The squared gaps of the slabs within reach on each axis, computed once
  // for all the columns of the search.
  const int64_t spanI = highI - lowI + 1, spanJ = highJ - lowJ + 1, spanL = lastL - firstL + 1;
  double table[3 * kGapTable];
  std::vector<double> largeTable;
  double* gapI = table;
  if (spanI + spanJ + spanL > 3 * kGapTable) {
    largeTable.resize(static_cast<std::size_t>(spanI + spanJ + spanL));
    gapI = largeTable.data();
  }
  double* gapJ = gapI + spanI;
  double* gapL = gapJ + spanJ;
  for (int64_t t = 0; t < spanI; ++t) gapI[t] = square(axisGap(p[0], lowI + t, 0));
  for (int64_t t = 0; t < spanJ; ++t) gapJ[t] = square(axisGap(p[1], lowJ + t, 1));
  for (int64_t t = 0; t < spanL; ++t) gapL[t] = square(axisGap(p[2], firstL + t, 2));
  // The slabs of an axis near enough, given the squared distance `base`
  // on the other axes: the gaps grow away from the point's own slab (gap
  // 0), so they are a range around it, found by counting without a
  // branch those too far at either end.
  auto nearSlabs = [prune](const double* gap, int64_t low, int64_t own, int64_t high, double base, int64_t& from,
                           int64_t& to) {
    from = low;
    for (int64_t t = low; t < own; ++t) from += base + gap[t - low] > prune ? 1 : 0;
    to = high;
    for (int64_t t = high; t > own; --t) to -= base + gap[t - low] > prune ? 1 : 0;
  };
  std::size_t found = 0;
  int64_t fromI, toI;
  nearSlabs(gapI, lowI, c[0], highI, 0.0, fromI, toI);
  for (int64_t i = fromI; i <= toI; ++i) {
    const double di2 = gapI[i - lowI];
    int64_t fromJ, toJ;
    nearSlabs(gapJ, lowJ, c[1], highJ, di2, fromJ, toJ);
    for (int64_t j = fromJ; j <= toJ; ++j) {
      // The cells of a column (i, j) follow each other in the cell order:
      // the points of those near enough are one contiguous run.
      const double dij2 = di2 + gapJ[j - lowJ];
      int64_t lowL, highL;
      nearSlabs(gapL, firstL, c[2], lastL, dij2, lowL, highL);
      const int64_t column = key(i, j, 0);
      const std::size_t first = static_cast<std::size_t>(start_[column + lowL]);
      const std::size_t last = static_cast<std::size_t>(start_[column + highL + 1]);
      if (best.size() < found + (last - first)) best.resize(std::max(2 * best.size(), found + (last - first)));
      const std::size_t before = found;
      found = scanRun(first, last, p, bound, best.data() + found) + found;
      if (at >= first && at < last) {
        // The point itself (at distance 0, within every bound) is taken out
        // once here rather than by a test on every candidate; the order of
        // the candidates does not matter.
        std::size_t self = before;
        while (self < found && best[self].at != static_cast<int>(at)) ++self;
        if (self < found) best[self] = best[--found];
      }
    }
  }
  const std::size_t keep = static_cast<std::size_t>(want);
  if (found < keep && found + 1 < size()) {
    best.clear();
    return found;
  }
  keepNearest(best, found, keep);
  return kEnough;
}

void NearestPoints::keepNearest(std::vector<NearPoint>& best, std::size_t found, std::size_t keep) const {
  const std::size_t kept = std::min(found, keep);
  auto byNearness = [this](const NearPoint& a, const NearPoint& b) { return nearer(a, b); };
  double farthest = 0;
  for (std::size_t e = 0; e < found; ++e) farthest = best[e].d2 > farthest ? best[e].d2 : farthest;
  if (found <= 2 || !(farthest > 0) || !(farthest < HUGE_VAL)) {
    std::sort(best.begin(), best.begin() + found, byNearness);
    best.resize(kept);
    return;
  }
  // A sort by comparisons mispredicts a branch at nearly every step on
  // these few dozen candidates. Instead they go into buckets of equal
  // spans of squared distance, about one candidate per bucket (on a
  // sampled surface the count grows in proportion to the squared
  // distance), in bucket order past the found ones; only the buckets up to
  // the `keep`-th candidate are then sorted, each on its own, and those
  // hold one or two. The bucket of a squared distance never decreases with
  // it, so that equal ones share a bucket, and the sorted buckets in order
  // are the candidates nearer first.
  std::size_t buckets = 16;
  while (buckets < found && buckets < kMaxBuckets) buckets *= 2;
  const double perDistance = static_cast<double>(buckets) / farthest;
  const int lastBucket = static_cast<int>(buckets) - 1;
  auto bucketOf = [&](double d2) { return std::min(static_cast<int>(d2 * perDistance), lastBucket); };
  int end[kMaxBuckets];
  std::fill(end, end + buckets, 0);
  for (std::size_t e = 0; e < found; ++e) ++end[bucketOf(best[e].d2)];
  for (std::size_t b = 1; b < buckets; ++b) end[b] += end[b - 1];
  // The start of each bucket, filled backwards: end[b] comes down to the
  // start of bucket b, the end of b - 1.
  if (best.size() < 2 * found) best.resize(2 * found);
  NearPoint* list = best.data();
  NearPoint* sorted = list + found;
  for (std::size_t e = found; e-- > 0;) sorted[--end[bucketOf(list[e].d2)]] = list[e];
  for (std::size_t b = 0; b < buckets && static_cast<std::size_t>(end[b]) < kept; ++b) {
    NearPoint* first = sorted + end[b];
    NearPoint* last = b + 1 < buckets ? sorted + end[b + 1] : sorted + found;
    if (last - first > 8) {
      std::sort(first, last, byNearness);
    } else {
      for (NearPoint* e = first + 1; e < last; ++e) {
        const NearPoint x = *e;
        NearPoint* j = e;
        for (; j > first && nearer(x, j[-1]); --j) *j = j[-1];
        *j = x;
      }
    }
  }
  std::copy(sorted, sorted + kept, list);
  best.resize(kept);
}

}  // namespace zormesh
