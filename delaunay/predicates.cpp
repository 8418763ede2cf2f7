// Grid snapping and the exact orientation and in-sphere predicates.
//
// Magnitudes used by the bounds below. Inserted points are snapped onto
// multiples of 2u within [-B, B] = [-2^23 u, 2^23 u]; the cube's corners lie
// on multiples of u within [-2B, 2B]. So every difference of two coordinates
// is an integer multiple of u of magnitude at most 4B = 2^25 u (26 bits):
//  - a 2x2 minor or a squared length is an integer multiple of u^2 of
//    magnitude below 2^52 u^2, exact in double;
//  - a 3x3 determinant is a multiple of u^3 below 3 * 2^76 u^3, and the
//    in-sphere determinant a multiple of u^5 below about 2^129 u^5; these are
//    not exact in double, hence the filters and the exact stages.
//
// split(S, x) = (S + x) - S rounds x to a multiple of ulp(S). With S a power
// of two times 3 (or 9), S + x stays in the binade of S for every x the
// callers pass, so the split is a single rounding and x - split(S, x) is
// exact. Splitting a factor into a high part (few significant bits, large
// exponent) and a low part (few significant bits, small exponent) makes every
// product of a part by a 26-bit difference exact in double.

#include "delaunay/predicates.h"

#include <cmath>
#include <limits>

#include "delaunay/tet_mesh.h"

// The in-sphere test keeps its rarely taken stages out of line and its
// fast path in one piece (see inSphereStages).
#if defined(__GNUC__)
#define NOINLINE_PREDICATE __attribute__((noinline))
#define INLINE_PREDICATE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define NOINLINE_PREDICATE __declspec(noinline)
#define INLINE_PREDICATE __forceinline
#else
#define NOINLINE_PREDICATE
#define INLINE_PREDICATE inline
#endif

namespace zormesh {

namespace {

inline double split(double s, double x) { return (s + x) - s; }

/// The larger of two numbers that are not NaN, as a single max instruction.
inline double larger(double x, double y) { return x > y ? x : y; }

/// 2^k as a double, exactly.
inline double pow2(int k) { return std::ldexp(1.0, k); }

}  // namespace

double coordinateBound(float m) {
  const double value = std::fabs(static_cast<double>(m));
  // Degenerate boxes: all coordinates zero, or no number at all. A unit box
  // gives a usable grid; the caller's points are then accepted in [-1, 1].
  if (!(value > 0.0)) return 1.0;
  // The cube's corners lie at +-2B and must be finite floats (2B <= 2^127);
  // the grid unit B * 2^-23 must stay at or above the smallest float 2^-149.
  const double largest = pow2(126), smallest = pow2(-126);
  if (value >= largest) return largest;
  if (value <= smallest) return smallest;
  int exponent = 0;
  const double fraction = std::frexp(value, &exponent);  // value = f * 2^e, f in [0.5, 1)
  return fraction == 0.5 ? pow2(exponent - 1) : pow2(exponent);
}

void initialiseGrid(GridPredicates& g, float m, const uint32_t* stampSource) {
  const double b = coordinateBound(m);
  const double u = b * pow2(-23);
  const double u2 = u * u, u3 = u2 * u, u5 = u3 * u2;
  g.unit = u;
  g.twiceBound = pow2(24) * u;
  g.bound = pow2(23) * u;
  // 9 * 2^50 u lies in [2^53 u, 2^54 u): its ulp is 2u, and S +- B stays in
  // that binade, so split rounds a coordinate of [-B, B] to a multiple of 2u.
  g.snapSplitter = 9.0 * pow2(50) * u;
  // 3 * 2^77 u^2 has ulp 2^26 u^2. A minor or squared length (< 2^52 u^2)
  // splits into a high part, a multiple of 2^26 u^2 with at most 26
  // significant bits, and a low part below 2^25 u^2; either times a
  // difference (26 bits) is exact.
  g.splitter2 = 3.0 * pow2(77) * u2;
  // The same splitting one degree up, for the low sum of a determinant
  // (below 3 * 2^50 u^3): a multiple of 2^26 u^3 and a rest below 2^25 u^3.
  g.splitter3 = 3.0 * pow2(77) * u3;
  // 3 * 2^103 u^3 has ulp 2^52 u^3: the high sum of a determinant (a multiple
  // of 2^26 u^3 below 2^78 u^3) splits into a multiple of 2^52 u^3 with at
  // most 27 significant bits and a multiple of 2^26 u^3 below 2^51 u^3, so
  // each piece times a part of a lift is exact.
  g.splitter3High = 3.0 * pow2(103) * u3;
  // orientation, static bound. The minors are exact (below 2^51 u^2), so the
  // products P = M * x lie below 2^76 u^3 and each is rounded by at most
  // 2^-53 of that, 2^23 u^3; P1 - P2 (below 2^77 u^3) adds at most 2^24 u^3
  // and the final sum (below 3 * 2^76 u^3) at most 3 * 2^23 u^3: in all
  // 2^26 u^3. 9 * 2^23 u^3 covers it with room for the second-order terms.
  g.orientStatic = 9.0 * pow2(23) * u3;
  // Semi-static: three roundings, each at most 2^-53 of the magnitudes it
  // involves, so the error is below 3 * 2^-53 times the sum S of the
  // magnitudes of the products, plus terms of order 2^-106 S; 4 * 2^-53
  // bounds both.
  g.orientRelative = 4.0 * pow2(-53);
  // When the bound is below half a unit of u^3, every product is an integer
  // multiple of u^3 below 2^53 and so are the sums: the double evaluation is
  // exact and its sign is final.
  g.orientFloor = 0.5 * u3;
  // In-sphere, static bound. A determinant D (below 3 * 2^76 u^3) is
  // computed with an error below 9 * 2^23 u^3 (three products and two sums as
  // above); each lift L is exact and below 3 * 2^50 u^2. Each D * L then
  // errs by at most 27 * 2^73 (from D) plus 9 * 2^73 (its own rounding),
  // the two differences by at most 18 * 2^73 each and the final sum by
  // 36 * 2^73: 108 * 2^74 u^5 in all, below 2^81 u^5.
  g.sphereStatic = pow2(81) * u5;
  // Semi-static, by the same count in relative terms: 3 * 2^-53 from each
  // determinant, 2^-53 from each product by a lift, 2^-53 from the
  // differences and 2^-53 from the final sum, times the sum of the term
  // magnitudes: 6 * 2^-53, and 7 * 2^-53 with the second-order terms.
  g.sphereRelative = 7.0 * pow2(-53);
  g.sphereFloor = 0.5 * u5;
  g.stampSource = stampSource;
}

void snapCoordinate(const GridPredicates& g, float& c) {
  const double value = c;
  if (value > g.bound || value < -g.bound) {
    c = std::numeric_limits<float>::infinity();
    return;
  }
  c = static_cast<float>(split(g.snapSplitter, value));
}

bool isSnappedPointValid(const float p[3]) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

int orientation(const GridPredicates& g, const float a[3], const float b[3], const float c[3],
                const float d[3]) {
  const double ax = a[0], ay = a[1], az = a[2];
  const double bx = b[0] - ax, by = b[1] - ay, bz = b[2] - az;
  const double cx = c[0] - ax, cy = c[1] - ay, cz = c[2] - az;
  const double dx = d[0] - ax, dy = d[1] - ay, dz = d[2] - az;

  const double mcd = cy * dz - cz * dy;
  const double mbd = by * dz - bz * dy;
  const double mbc = by * cz - bz * cy;
  const double p1 = mcd * bx, p2 = mbd * cx, p3 = mbc * dx;
  const double det = (p1 - p2) + p3;

  if (det > g.orientStatic) return 1;
  if (det < -g.orientStatic) return -1;

  double err = ((std::fabs(p2) + std::fabs(p1)) + std::fabs(p3)) * g.orientRelative;
  if (err < g.orientFloor) err = 0.0;
  if (det > err) return 1;
  if (det < -err) return -1;
  if (err == 0.0) return 0;

  // Exact: each minor splits into a high and a low part, each part times a
  // difference is exact, and so are the two sums of three such products.
  const double s = g.splitter2;
  const double h1 = split(s, mcd), h2 = split(s, mbd), h3 = split(s, mbc);
  const double value = (((mcd - h1) * bx - (mbd - h2) * cx) + (mbc - h3) * dx) +
                       ((h1 * bx - h2 * cx) + h3 * dx);
  return value > 0.0 ? 1 : value < 0.0 ? -1 : 0;
}

namespace {

/// The differences y_i = w_i - p from a point to the four corners of a
/// tetrahedron. Translated by -p, the tetrahedron of face k (corner k
/// replaced by p) has the corner 0 in place of w[k], so its orientation is
/// (-1)^k det(y_i, y_j, y_l) with i < j < l the three other corners: the
/// differences are formed once for all four faces instead of nine times
/// for each. They are exact (grid points, below 3B apart) and the
/// determinant is expanded as in orientation, so its static bound holds.
struct PointDifferences {
  double x[4], y[4], z[4];
};

INLINE_PREDICATE PointDifferences differencesFrom(const float* const w[4], const float p[3]) {
  const double px = p[0], py = p[1], pz = p[2];
  return PointDifferences{{w[0][0] - px, w[1][0] - px, w[2][0] - px, w[3][0] - px},
                          {w[0][1] - py, w[1][1] - py, w[2][1] - py, w[3][1] - py},
                          {w[0][2] - pz, w[1][2] - pz, w[2][2] - pz, w[3][2] - pz}};
}

/// The orientation determinant of face K against the point, in floating
/// point: (-1)^K det(y_i, y_j, y_l), expanded as orientation expands its own.
template <int K>
INLINE_PREDICATE double faceDeterminant(const PointDifferences& d) {
  constexpr int i = K == 0 ? 1 : 0;
  constexpr int j = K <= 1 ? 2 : 1;
  constexpr int l = K == 3 ? 2 : 3;
  const double mcd = d.y[j] * d.z[l] - d.z[j] * d.y[l];
  const double mbd = d.y[i] * d.z[l] - d.z[i] * d.y[l];
  const double mbc = d.y[i] * d.z[j] - d.z[i] * d.y[j];
  const double det = (mcd * d.x[i] - mbd * d.x[j]) + mbc * d.x[l];
  return (K & 1) != 0 ? -det : det;
}

/// The exact sign of face k from its determinant: by the static bound, or
/// else by orientation itself.
INLINE_PREDICATE int faceSign(const GridPredicates& g, const float* const w[4], const float p[3], int k,
                              double det) {
  if (det > g.orientStatic) return 1;
  if (det < -g.orientStatic) return -1;
  const float* q[4] = {w[0], w[1], w[2], w[3]};
  q[k] = p;
  return orientation(g, q[0], q[1], q[2], q[3]);
}

/// One face of firstSeparatingFace: its sign into o[K], unless it is the
/// skipped one; true when p lies strictly outside it.
template <int K>
INLINE_PREDICATE bool separates(const GridPredicates& g, const float* const w[4], const float p[3],
                                const PointDifferences& d, int skip, int o[4]) {
  o[K] = K == skip ? 1 : faceSign(g, w, p, K, faceDeterminant<K>(d));
  return o[K] < 0;
}

}  // namespace

int firstSeparatingFace(const GridPredicates& g, const float* const w[4], const float p[3], int skip,
                        int o[4]) {
  const PointDifferences d = differencesFrom(w, p);
  if (separates<0>(g, w, p, d, skip, o)) return 0;
  if (separates<1>(g, w, p, d, skip, o)) return 1;
  if (separates<2>(g, w, p, d, skip, o)) return 2;
  if (separates<3>(g, w, p, d, skip, o)) return 3;
  return -1;
}

void faceOrientations(const GridPredicates& g, const float* const w[4], const float p[3], int skip, int o[4],
                      double estimate[4]) {
  const PointDifferences d = differencesFrom(w, p);
  estimate[0] = faceDeterminant<0>(d);
  estimate[1] = faceDeterminant<1>(d);
  estimate[2] = faceDeterminant<2>(d);
  estimate[3] = faceDeterminant<3>(d);
  for (int k = 0; k < 4; ++k) {
    if (k == skip) {
      o[k] = 1;
      estimate[k] = 0.0;
    } else {
      o[k] = faceSign(g, w, p, k, estimate[k]);
    }
  }
}

namespace {

/// A difference vector of the in-sphere test.
struct Diff {
  double x, y, z;
};

/// The lift of stage k: the squared length for the true test, then the six
/// quadratic monomials of the symbolic perturbation, in the order in which
/// they break ties.
inline double lift(int stage, const Diff& v) {
  switch (stage) {
    case 0: return (v.x * v.x + v.y * v.y) + v.z * v.z;
    case 1: return v.x * v.y;
    case 2: return v.y * v.y;
    case 3: return v.y * v.z;
    case 4: return v.x * v.z;
    case 5: return v.z * v.z;
    default: return v.x * v.x;
  }
}

/// A determinant as the exact sum of three pieces A + B + C (see below).
struct Pieces {
  double a = 0, b = 0, c = 0;
};

/// Exact three-piece form of m1*z1 - m2*z2 + m3*z3 for exact minors m and
/// differences z.
inline Pieces exactDeterminant(const GridPredicates& g, double m1, double z1, double m2, double z2,
                               double m3, double z3) {
  const double s = g.splitter2;
  const double h1 = split(s, m1), h2 = split(s, m2), h3 = split(s, m3);
  const double high = (h1 * z1 - h2 * z2) + h3 * z3;
  const double low = ((m1 - h1) * z1 - (m2 - h2) * z2) + (m3 - h3) * z3;
  const double lowHigh = split(g.splitter3, low);
  Pieces p;
  p.c = low - lowHigh;
  const double sum = high + lowHigh;
  p.a = split(g.splitter3High, sum);
  p.b = sum - p.a;
  return p;
}

}  // namespace

namespace {

/// The values the in-sphere test of e against t starts from: the
/// differences of the other points to corner 0, the six 2x2 minors in x and
/// y (exact) and the four 3x3 determinants.
struct SphereTerms {
  Diff b, c, d, q;
  double mbc, mcd, mde, mbd, mbe, mce;
  double dcde, dbde, dbce, dbcd;
};

INLINE_PREDICATE SphereTerms sphereTerms(const Tetrahedron* t, const float e[3]) {
  const float* a = t->vertex[0]->position();
  const float* pb = t->vertex[1]->position();
  const float* pc = t->vertex[2]->position();
  const float* pd = t->vertex[3]->position();
  const double ax = a[0], ay = a[1], az = a[2];
  const Diff b{pb[0] - ax, pb[1] - ay, pb[2] - az};
  const Diff c{pc[0] - ax, pc[1] - ay, pc[2] - az};
  const Diff d{pd[0] - ax, pd[1] - ay, pd[2] - az};
  const Diff q{e[0] - ax, e[1] - ay, e[2] - az};
  const double mbc = b.x * c.y - b.y * c.x;
  const double mcd = c.x * d.y - c.y * d.x;
  const double mde = d.x * q.y - d.y * q.x;
  const double mbd = b.x * d.y - b.y * d.x;
  const double mbe = b.x * q.y - b.y * q.x;
  const double mce = c.x * q.y - c.y * q.x;
  const double dcde = (mde * c.z - mce * d.z) + mcd * q.z;
  const double dbde = (mde * b.z - mbe * d.z) + mbd * q.z;
  const double dbce = (mce * b.z - mbe * c.z) + mbc * q.z;
  const double dbcd = (mcd * b.z - mbd * c.z) + mbc * d.z;
  return SphereTerms{b, c, d, q, mbc, mcd, mde, mbd, mbe, mce, dcde, dbde, dbce, dbcd};
}

/// The filter of the in-sphere test after its static one, from the extent
/// of the five points: +1 when `value` (the determinant's floating-point
/// value from `terms`) is certainly positive (e outside), -1 when certainly
/// negative (inside), 0 when it cannot tell.
///
/// The bound: with m the largest magnitude of the twelve differences, every
/// minor is at most 2 m^2, every sum of a determinant's term magnitudes at
/// most 6 m^3 and every lift at most 3 m^2, so the error of `value` is below
/// 6 * 2^-53 * 4 * 3 m^2 * 6 m^3 = 432 * 2^-53 m^5 (plus second-order
/// terms). m^5 is computed with three roundings down at most, so
/// 2^-44 m^5 = 512 * 2^-53 m^5 still covers it. Among points sampled from a
/// surface most tetrahedra are nearly cospherical with the point tested,
/// which the static bound (made for the whole grid) cannot settle: on the
/// samples of a scanned surface seven tests in ten get past it. But those
/// tetrahedra are small against the grid, and this bound settles nearly all
/// of them, so it runs inline in the fast path, on the differences the fast
/// path holds in registers anyway.
INLINE_PREDICATE int extentSide(const SphereTerms& terms, double value) {
  const Diff& b = terms.b;
  const Diff& c = terms.c;
  const Diff& d = terms.d;
  const Diff& q = terms.q;
  const double mb = larger(larger(std::fabs(b.x), std::fabs(b.y)), std::fabs(b.z));
  const double mc = larger(larger(std::fabs(c.x), std::fabs(c.y)), std::fabs(c.z));
  const double md = larger(larger(std::fabs(d.x), std::fabs(d.y)), std::fabs(d.z));
  const double mq = larger(larger(std::fabs(q.x), std::fabs(q.y)), std::fabs(q.z));
  const double m = larger(larger(mb, mc), larger(md, mq));
  const double m2 = m * m;
  const double extent = ((m2 * m2) * m) * 0x1p-44;
  if (value > extent) return 1;
  if (value < -extent) return -1;
  return 0;
}

/// The in-sphere test past its static and extent filters: the filter of the
/// term magnitudes, then the exact stages and the tie-breaking lifts. Kept
/// out of line so that the fast path, which settles nearly all calls, holds
/// its values in registers instead of spilling the ones only this part
/// reads. It forms the terms again from t and e rather than being handed the
/// fast path's: passing them by address made the fast path store all twenty
/// of them on every call, where this part runs on few. The same operations
/// on the same floats give the same values bit for bit. It returns the side:
/// +1 outside, -1 inside, 0 when e coincides with a corner of t. It writes
/// nothing, so that the stamped test and the read-only one share it; each
/// has its own out-of-line copy (inSphereStages, inSphereSideStages), so
/// that the stamped one stays a tail call of its fast path, which then keeps
/// nothing across it.
INLINE_PREDICATE int inSphereSideOfStages(const GridPredicates& g, const Tetrahedron* t, const float e[3]) {
  const SphereTerms terms = sphereTerms(t, e);
  const auto& [b, c, d, q, mbc, mcd, mde, mbd, mbe, mce, dcde, dbde, dbce, dbcd] = terms;

  const double sbcd = (std::fabs(mbd * c.z) + std::fabs(mcd * b.z)) + std::fabs(mbc * d.z);
  const double sbce = (std::fabs(mbe * c.z) + std::fabs(mce * b.z)) + std::fabs(mbc * q.z);
  const double sbde = (std::fabs(mbe * d.z) + std::fabs(mde * b.z)) + std::fabs(mbd * q.z);
  const double scde = (std::fabs(mce * d.z) + std::fabs(mde * c.z)) + std::fabs(mcd * q.z);

  // Exact pieces of the four determinants, built by stage 0's exact step and
  // reused by the tie-breaking stages. When stage 0 needs no exact step
  // (err = 0), every later stage has err = 0 as well, since |Q(v)| <= L(v)
  // for each tie-breaking lift, so the zero pieces are never read.
  Pieces pbcd, pbce, pbde, pcde;

  // +1 outside, -1 inside, 0 undecided (next stage).
  int decision = 0;
  for (int stage = 0; stage <= 6 && decision == 0; ++stage) {
    const double lb = lift(stage, b), lc = lift(stage, c), ld = lift(stage, d), le = lift(stage, q);
    const double v = (dbcd * le - dbce * ld) + (dbde * lc - dcde * lb);
    if (v >= g.sphereStatic) { decision = 1; break; }
    if (v <= -g.sphereStatic) { decision = -1; break; }
    double err = ((std::fabs(le) * sbcd + std::fabs(ld) * sbce) +
                  (std::fabs(lc) * sbde + std::fabs(lb) * scde)) *
                 g.sphereRelative;
    if (err < g.sphereFloor) err = 0.0;
    if (v > err) { decision = 1; break; }
    if (v < -err) { decision = -1; break; }
    if (err == 0.0) continue;  // v is exactly zero: next stage

    if (stage == 0) {
      pcde = exactDeterminant(g, mde, c.z, mce, d.z, mcd, q.z);
      pbde = exactDeterminant(g, mde, b.z, mbe, d.z, mbd, q.z);
      pbce = exactDeterminant(g, mce, b.z, mbe, c.z, mbc, q.z);
      pbcd = exactDeterminant(g, mcd, b.z, mbd, c.z, mbc, d.z);
    }
    const double s = g.splitter2;
    const double hb = split(s, lb), hc = split(s, lc), hd = split(s, ld), he = split(s, le);
    const double rb = lb - hb, rc = lc - hc, rd = ld - hd, re = le - he;
    // Six groups of exact products, summed from the largest pieces to the
    // smallest so that every partial sum stays exact.
    double exact = (pbde.a * hc - pcde.a * hb) + (pbcd.a * he - pbce.a * hd);
    exact += (pbcd.b * he - pbce.b * hd) + (pbde.b * hc - pcde.b * hb);
    exact += (pbcd.a * re - pbce.a * rd) + (pbde.a * rc - pcde.a * rb);
    exact += (pbcd.c * he - pbce.c * hd) + (pbde.c * hc - pcde.c * hb);
    exact += (pbcd.b * re - pbce.b * rd) + (pbde.b * rc - pcde.b * rb);
    exact += (pbcd.c * re - pbce.c * rd) + (pbde.c * rc - pcde.c * rb);
    decision = exact > 0.0 ? 1 : exact < 0.0 ? -1 : 0;
  }
  // 0 when every stage ended with an exact zero: e coincides with a corner of t.
  return decision;
}

/// inSphereConflict's answer and stamp for a side (+1 outside: stamp `now`;
/// -1 inside: in conflict; 0, e on a corner of t: no stamp).
INLINE_PREDICATE int stampSide(Tetrahedron* t, int side, int32_t now) {
  if (side > 0) {
    t->stamp = now;
    return 0;
  }
  if (side < 0) {
    t->stamp = kConflictStamp;
    return 1;
  }
  return -1;
}

/// The stages of inSphereConflict, with its stamps.
NOINLINE_PREDICATE int inSphereStages(const GridPredicates& g, Tetrahedron* t, const float e[3], int32_t now) {
  return stampSide(t, inSphereSideOfStages(g, t, e), now);
}

/// The stages of inSphereSide, in its answers.
NOINLINE_PREDICATE int inSphereSideStages(const GridPredicates& g, const Tetrahedron* t, const float e[3]) {
  const int side = inSphereSideOfStages(g, t, e);
  return side > 0 ? 0 : side < 0 ? 1 : -1;
}

}  // namespace

int inSphereConflict(const GridPredicates& g, Tetrahedron* t, const float e[3]) {
  if (t == nullptr) return 0;
  const int32_t now = static_cast<int32_t>(*g.stampSource);
  if (t->stamp == now) return 0;   // already found outside during this insertion
  if (t->stamp == kConflictStamp) return 1;  // already in conflict
  if (t->stamp < 0) return 0;      // outer tetrahedron: never in conflict

  const SphereTerms terms = sphereTerms(t, e);
  const auto& [b, c, d, q, mbc, mcd, mde, mbd, mbe, mce, dcde, dbde, dbce, dbcd] = terms;
  // Fast path: the static bound of the true in-sphere determinant settles
  // most calls before any term magnitude is formed; what is left are the
  // nearly cospherical cases, common among points sampled from a surface,
  // which the extent filter settles but for a few.
  const double v = (dbcd * lift(0, q) - dbce * lift(0, d)) + (dbde * lift(0, c) - dcde * lift(0, b));
  if (v >= g.sphereStatic) return stampSide(t, 1, now);
  if (v <= -g.sphereStatic) return stampSide(t, -1, now);
  const int side = extentSide(terms, v);
  if (side != 0) return stampSide(t, side, now);
  return inSphereStages(g, t, e, now);
}

int inSphereSide(const GridPredicates& g, const Tetrahedron* t, const float e[3]) {
  // inSphereConflict's evaluation without its stamps: the same fast path and
  // extent filter, then the same stages and tie-breaking lifts.
  const SphereTerms terms = sphereTerms(t, e);
  const auto& [b, c, d, q, mbc, mcd, mde, mbd, mbe, mce, dcde, dbde, dbce, dbcd] = terms;
  const double v = (dbcd * lift(0, q) - dbce * lift(0, d)) + (dbde * lift(0, c) - dcde * lift(0, b));
  if (v >= g.sphereStatic) return 0;
  if (v <= -g.sphereStatic) return 1;
  const int side = extentSide(terms, v);
  if (side != 0) return side > 0 ? 0 : 1;
  return inSphereSideStages(g, t, e);
}

}  // namespace zormesh
