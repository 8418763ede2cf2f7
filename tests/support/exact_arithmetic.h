// Exact integer reference arithmetic for the tests: an independent oracle for
// the predicates, on coordinates expressed as integer multiples of the grid
// unit.
#pragma once

#include <cstdint>
#include <string>

namespace zormesh_test {

/// A signed integer of 320 bits in two's complement. Sums and products are
/// exact as long as the true result fits, which holds with a wide margin for
/// determinants of 26-bit grid coordinates (the in-sphere determinant needs
/// about 135 bits).
class ExactInt {
 public:
  static constexpr int kLimbs = 10;
  ExactInt() = default;
  ExactInt(int64_t value);  // NOLINT(google-explicit-constructor)

  friend ExactInt operator+(const ExactInt& a, const ExactInt& b);
  friend ExactInt operator-(const ExactInt& a, const ExactInt& b);
  friend ExactInt operator*(const ExactInt& a, const ExactInt& b);
  ExactInt operator-() const;
  /// -1, 0 or +1.
  int sign() const;
  std::string toString() const;

 private:
  uint32_t limb[kLimbs] = {};
};

/// A point on the grid, as integer multiples of the grid unit.
struct GridPoint {
  int64_t x, y, z;
};

/// The sign of det(b - a, c - a, d - a).
int exactOrientation(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d);

/// The sign of the classic in-sphere determinant: for a positively oriented
/// (a, b, c, d), -1 when e lies strictly inside the circumsphere, +1 when
/// strictly outside, 0 when on it.
int exactInSphere(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d,
                  const GridPoint& e);

/// The sign of the in-sphere determinant with the lift |v|^2 replaced by
/// lift(v), the symbolic perturbation terms of the conflict test: 0 = |v|^2,
/// 1 = x*y, 2 = y^2, 3 = y*z, 4 = x*z, 5 = z^2, 6 = x^2. Same sign
/// convention as exactInSphere.
int exactLiftedDeterminant(int liftKind, const GridPoint& a, const GridPoint& b, const GridPoint& c,
                           const GridPoint& d, const GridPoint& e);

/// The expected answer of the conflict test, derived from the exact lifted
/// determinants: 1 in conflict, 0 not, -1 undecidable.
int exactConflict(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d,
                  const GridPoint& e);

}  // namespace zormesh_test
