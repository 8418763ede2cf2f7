/*
 * Evaluates geometric predicates without rounding, on 320-bit integers held as ten 32-bit limbs,
 * least significant first. Grid points are turned into difference vectors from a, which feed 3x3
 * determinants and, for the sphere tests, a lift term. Only the sign of the final value leaves the
 * predicates. exactConflict builds on the same lifted determinant, trying other lifts when the
 * first gives zero.
 */
#include "support/exact_arithmetic.h"

#include <algorithm>

namespace zormesh_test {

ExactInt::ExactInt(int64_t value) {
  const uint64_t bits = static_cast<uint64_t>(value);
  limb[0] = static_cast<uint32_t>(bits);
  limb[1] = static_cast<uint32_t>(bits >> 32);
  // Sign extension keeps the value in two's complement: -1 becomes ten limbs of 0xffffffff.
  const uint32_t fill = value < 0 ? 0xffffffffu : 0u;
  for (int k = 2; k < kLimbs; ++k) limb[k] = fill;
}

ExactInt operator+(const ExactInt& a, const ExactInt& b) {
  ExactInt r;
  uint64_t carry = 0;
  for (int k = 0; k < ExactInt::kLimbs; ++k) {
    // Two limbs and a carry of at most 1 fit easily in 64 bits. The carry out of the top limb is
    // dropped, so the sum wraps modulo 2^320, which is what makes adding a negated operand work as
    // subtraction.
    const uint64_t s = uint64_t(a.limb[k]) + b.limb[k] + carry;
    r.limb[k] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

ExactInt ExactInt::operator-() const {
  ExactInt r;
  for (int k = 0; k < kLimbs; ++k) r.limb[k] = ~limb[k];
  return r + ExactInt(1);
}

ExactInt operator-(const ExactInt& a, const ExactInt& b) { return a + (-b); }

ExactInt operator*(const ExactInt& a, const ExactInt& b) {
  // Schoolbook product modulo 2^320: exact for two's-complement operands
  // whenever the true product fits.
  ExactInt r;
  for (int i = 0; i < ExactInt::kLimbs; ++i) {
    uint64_t carry = 0;
    for (int j = 0; i + j < ExactInt::kLimbs; ++j) {
      // This cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1, the largest
      // 64-bit value.
      const uint64_t s = uint64_t(a.limb[i]) * b.limb[j] + r.limb[i + j] + carry;
      r.limb[i + j] = static_cast<uint32_t>(s);
      carry = s >> 32;
    }
  }
  return r;
}

int ExactInt::sign() const {
  if (limb[kLimbs - 1] & 0x80000000u) return -1;
  for (uint32_t l : limb) {
    if (l != 0) return 1;
  }
  return 0;
}

std::string ExactInt::toString() const {
  // Decimal by repeated division of the magnitude by 10.
  ExactInt m = sign() < 0 ? -*this : *this;
  std::string digits;
  bool zero = m.sign() == 0;
  while (!zero) {
    uint64_t rem = 0;
    for (int k = kLimbs - 1; k >= 0; --k) {
      // The remainder from the higher limb is below 10, so cur / 10 fits in 32 bits. For 2^32,
      // limb 1 leaves remainder 1, then limb 0 divides 4294967296 into 429496729 with digit 6, the
      // last decimal digit.
      const uint64_t cur = (rem << 32) | m.limb[k];
      m.limb[k] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
    zero = m.sign() == 0;
  }
  if (digits.empty()) digits = "0";
  if (sign() < 0) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {

struct V3 {
  ExactInt x, y, z;
};

V3 minus(const GridPoint& p, const GridPoint& a) {
  // The subtraction happens in int64_t before widening, so coordinate differences must fit in 64
  // bits.
  return V3{ExactInt(p.x - a.x), ExactInt(p.y - a.y), ExactInt(p.z - a.z)};
}

ExactInt det3(const V3& b, const V3& c, const V3& d) {
  return b.x * (c.y * d.z - c.z * d.y) - b.y * (c.x * d.z - c.z * d.x) + b.z * (c.x * d.y - c.y * d.x);
}

ExactInt liftOf(int kind, const V3& v) {
  switch (kind) {
    case 0: return v.x * v.x + v.y * v.y + v.z * v.z;
    case 1: return v.x * v.y;
    case 2: return v.y * v.y;
    case 3: return v.y * v.z;
    case 4: return v.x * v.z;
    case 5: return v.z * v.z;
    // Kind 6 lands here, as would any value outside 0 to 5.
    default: return v.x * v.x;
  }
}

}  // namespace

int exactOrientation(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d) {
  return det3(minus(b, a), minus(c, a), minus(d, a)).sign();
}

int exactLiftedDeterminant(int kind, const GridPoint& a, const GridPoint& b, const GridPoint& c,
                           const GridPoint& d, const GridPoint& e) {
  // Cofactor expansion of the 4x4 determinant | b' c' d' e' ; lift | along the
  // lift column, the differences taken from a. For a positively oriented
  // tetrahedron, det(b', c', d') > 0, and the point e is inside the sphere
  // when  L(e) det(b',c',d') - L(d) det(b',c',e') + L(c) det(b',d',e')
  //       - L(b) det(c',d',e')  is negative.
  const V3 vb = minus(b, a), vc = minus(c, a), vd = minus(d, a), ve = minus(e, a);
  const ExactInt value = liftOf(kind, ve) * det3(vb, vc, vd) - liftOf(kind, vd) * det3(vb, vc, ve) +
                         liftOf(kind, vc) * det3(vb, vd, ve) - liftOf(kind, vb) * det3(vc, vd, ve);
  return value.sign();
}

int exactInSphere(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d,
                  const GridPoint& e) {
  return exactLiftedDeterminant(0, a, b, c, d, e);
}

int exactConflict(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d,
                  const GridPoint& e) {
  // The first non-zero sign decides, so the order of the kinds is part of the answer. A point e
  // exactly on the sphere gives 0 for kind 0 and is settled by kind 1 or a later one; -1 is
  // returned only if all seven vanish. The corners a, b, c, d must be positively oriented, since
  // swapping two of them flips every sign.
  for (int kind = 0; kind <= 6; ++kind) {
    const int s = exactLiftedDeterminant(kind, a, b, c, d, e);
    if (s < 0) return 1;
    if (s > 0) return 0;
  }
  return -1;
}

}  // namespace zormesh_test
