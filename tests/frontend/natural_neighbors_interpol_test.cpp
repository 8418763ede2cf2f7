// Natural-neighbour interpolation through the exported interface: the
// factory, values at the points, reproduction of constant and linear
// functions, and the result codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/message_capture.h"
#include "zormesh/NaturalNeighborsInterpol.h"

namespace {

using zormesh_test::MessageCapture;

// Builds interpolators over random clouds in the cube [-1, 1]^3 and compares what they return with
// values worked out in the test itself. A test makes a Cloud, hands its arrays to the factory,
// sets one value per point with SetValues where values are needed, and reads results back through
// Interpolate, whose return code is checked along with the number. Linear supplies both the values
// at the points, through valuesOf, and the expected result at a query. Several tests start the
// output variable at a value the call should not leave there, so that an unwritten result shows
// up.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Interpolator = std::unique_ptr<NaturalNeighborsInterpol>;

/// The eight corners of the cube [-1, 1]^3, then `count` points uniform in
/// it; the box is the cube.
struct Cloud {
  // Coordinates lie as x, y, z triples, so point i starts at 3 * i; a pointer from point() stays
  // valid only until the vector reallocates.
  std::vector<float> xyz;
  float boxMin[3] = {-1, -1, -1};
  float boxMax[3] = {1, 1, 1};
  int count() const { return static_cast<int>(xyz.size() / 3); }
  const float* point(int i) const { return xyz.data() + 3 * i; }
};

// Bits 0, 1 and 2 of k choose the signs of x, y and z: k = 5 gives (1, -1, 1). The corners take
// numbers 0 to 7 and make the hull of the cloud the whole cube, so the cloud holds count + 8
// points: cubeCloud(600, 2) has 608.
Cloud cubeCloud(int count, uint32_t seed) {
  Cloud c;
  for (int k = 0; k < 8; ++k) {
    c.xyz.insert(c.xyz.end(), {k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f});
  }
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // A braced list is evaluated left to right, so the three draws go to x, y and z in that order
  // and a seed gives the same cloud again with the same standard library.
  for (int i = 0; i < count; ++i) c.xyz.insert(c.xyz.end(), {u(rng), u(rng), u(rng)});
  return c;
}

/// Query points uniform in [-h, h]^3: well inside the cloud, where every
/// natural neighbour is a point of the cloud.
std::vector<std::array<float, 3>> innerQueries(int count, float h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-h, h);
  std::vector<std::array<float, 3>> q(static_cast<std::size_t>(count));
  for (auto& p : q) p = {u(rng), u(rng), u(rng)};
  return q;
}

// The returned pointer owns the interpolator and is null when the factory refuses, so callers
// assert on it before use.
Interpolator make(Cloud& c) {
  return Interpolator(
      NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(c.xyz.data(), c.count(), c.boxMin, c.boxMax));
}

/// A linear function a . p + b.
struct Linear {
  double a[3];
  double b;
  // The sum is formed in double although p holds floats, so the expected value adds almost no
  // rounding of its own.
  double operator()(const float* p) const { return a[0] * p[0] + a[1] * p[1] + a[2] * p[2] + b; }
  double gradientNorm() const { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
};

std::vector<float> valuesOf(const Cloud& c, const Linear& f) {
  std::vector<float> v(static_cast<std::size_t>(c.count()));
  // The value is rounded to float here, before the interpolator sees it; tests that compare
  // exactly use this rounded value and not f itself.
  for (int i = 0; i < c.count(); ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(f(c.point(i)));
  return v;
}

TEST(NaturalNeighborsInterpolTest, FactoryRefusesMissingInput) {
  Cloud c = cubeCloud(20, 1);
  struct Case {
    const char* name;
    float* points;
    int count;
    float* lo;
    float* hi;
  };
  // Each row spoils one argument and leaves the other three valid, so a null result can be put
  // down to that argument alone.
  const Case cases[] = {
      {"null points", nullptr, c.count(), c.boxMin, c.boxMax},
      {"null lower corner", c.xyz.data(), c.count(), nullptr, c.boxMax},
      {"null upper corner", c.xyz.data(), c.count(), c.boxMin, nullptr},
      {"count 0", c.xyz.data(), 0, c.boxMin, c.boxMax},
      {"negative count", c.xyz.data(), -4, c.boxMin, c.boxMax},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Interpolator i(NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(k.points, k.count, k.lo, k.hi));
    EXPECT_EQ(i, nullptr);
  }
  // One point is enough to build one.
  Interpolator one(NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(c.xyz.data(), 1, c.boxMin, c.boxMax));
  EXPECT_NE(one, nullptr);
}

TEST(NaturalNeighborsInterpolTest, AtAPointGivesItsOwnValue) {
  Cloud c = cubeCloud(600, 2);
  Interpolator nn = make(c);
  ASSERT_NE(nn, nullptr);
  std::vector<float> values(static_cast<std::size_t>(c.count()));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  // Neighbouring points get unrelated values, so a blend with a neighbour can show up in the exact
  // comparison below.
  for (float& v : values) v = u(rng);
  nn->SetValues(values.data());
  int wrong = 0, badCode = 0;
  for (int i = 0; i < c.count(); ++i) {
    // -999 lies outside the range of the values, [-10, 10), so a result left unwritten counts as
    // wrong.
    float r = -999.0f;
    const int code = nn->Interpolate(c.point(i), &r);
    badCode += code != 0 ? 1 : 0;
    // The comparison is exact: at a point its own value must come back unchanged, not merely
    // within rounding. Mismatches are counted, so many bad points still give one failure message.
    wrong += r != values[static_cast<std::size_t>(i)] ? 1 : 0;
  }
  EXPECT_EQ(badCode, 0);
  EXPECT_EQ(wrong, 0);
}

TEST(NaturalNeighborsInterpolTest, ReproducesConstantAndLinearValuesInsideTheCloud) {
  Cloud c = cubeCloud(1200, 3);
  Interpolator nn = make(c);
  ASSERT_NE(nn, nullptr);
  // Edge length of the cube each point would get if the volume 2^3 = 8 were shared equally: with
  // 1208 points, cbrt(8 / 1208) is about 0.188. It only appears in printed text and does not enter
  // the limit.
  const double spacing = std::cbrt(8.0 / c.count());
  const std::vector<std::array<float, 3>> queries = innerQueries(400, 0.6f, 7);
  struct Case {
    const char* name;
    Linear f;
  };
  const Case cases[] = {
      {"constant 3.25", {{0, 0, 0}, 3.25}},
      {"constant -0.5", {{0, 0, 0}, -0.5}},
      {"linear", {{1.5, -2.0, 0.75}, 0.3}},
      {"linear, steep", {{-40.0, 10.0, 25.0}, -7.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<float> values = valuesOf(c, k.f);
    // One interpolator serves all the cases: SetValues must replace the earlier values while the
    // points stay as built, so anything kept from the case before would show as an error.
    nn->SetValues(values.data());
    const double scale = std::fabs(k.f.b) + k.f.gradientNorm();
    // Single-precision coordinates and weights: relative error ~1e-6 of the
    // function's range; a tolerance of 1e-5 of it is far below what any
    // non-linear scheme would miss by at this spacing.
    const double tolerance = 1e-5 * (std::fabs(k.f.b) + k.f.gradientNorm() * 2.0) + 1e-6;
    double maxError = 0;
    int badCode = 0;
    for (const auto& q : queries) {
      float r = 0;
      badCode += nn->Interpolate(q.data(), &r) != 0 ? 1 : 0;
      maxError = std::fmax(maxError, std::fabs(r - k.f(q.data())));
    }
    EXPECT_EQ(badCode, 0);
    // For the steep case |a| is about 48.2, so the limit is 1e-5 * (7 + 96.4) + 1e-6, about
    // 1.0e-3; for the constant 3.25 it is 3.35e-5.
    EXPECT_LE(maxError, tolerance) << "spacing " << spacing;
    // A constant has a zero gradient, so its last figure is printed as 0 instead of dividing by
    // zero.
    std::printf("[ interpolation ] %s: max error %.3g (%.3g of the scale, %.3g of |a| * spacing)\n", k.name,
                maxError, maxError / scale,
                k.f.gradientNorm() > 0 ? maxError / (k.f.gradientNorm() * spacing) : 0.0);
  }
}

TEST(NaturalNeighborsInterpolTest, ValuesNotSetAreZero) {
  Cloud c = cubeCloud(300, 4);
  Interpolator nn = make(c);
  ASSERT_NE(nn, nullptr);
  int nonZero = 0, badCode = 0;
  for (int i = 0; i < c.count(); i += 7) {
    // Starting from 5 tells a zero that was written from a variable that was left alone.
    float r = 5;
    badCode += nn->Interpolate(c.point(i), &r) != 0 ? 1 : 0;
    nonZero += r != 0 ? 1 : 0;
  }
  for (const auto& q : innerQueries(50, 0.5f, 9)) {
    float r = 5;
    badCode += nn->Interpolate(q.data(), &r) != 0 ? 1 : 0;
    nonZero += r != 0 ? 1 : 0;
  }
  EXPECT_EQ(badCode, 0);
  EXPECT_EQ(nonZero, 0);
}

TEST(NaturalNeighborsInterpolTest, ResultCodesOfUnusableQueries) {
  Cloud c = cubeCloud(300, 5);
  Interpolator nn = make(c);
  ASSERT_NE(nn, nullptr);
  // With the same value at all points, a usable query must give 2 whatever the weights are, as
  // long as they sum to 1.
  const std::vector<float> values(static_cast<std::size_t>(c.count()), 2.0f);
  nn->SetValues(values.data());
  // The cube [-1, 1]^3 gives a coordinate bound of 2 (the smallest power of
  // two holding the mesh's box, 1.96 on each side).
  struct Case {
    const char* name;
    std::array<float, 3> q;
    int code;
  };
  const Case cases[] = {
      {"beyond the bound in x", {3.0f, 0, 0}, 2},
      {"beyond the bound in z", {0, 0, -100.0f}, 2},
      {"huge", {1e30f, 1e30f, 1e30f}, 2},
      {"infinite", {0, std::numeric_limits<float>::infinity(), 0}, 2},
      {"NaN in x", {kNaN, 0, 0}, 2},
      {"NaN in z", {0, 0, kNaN}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A position that cannot be used must still overwrite the result with 0; starting from 77
    // makes that visible.
    float r = 77;
    EXPECT_EQ(nn->Interpolate(k.q.data(), &r), k.code);
    EXPECT_EQ(r, 0.0f);
  }
  float r = 77;
  // A null argument has a code of its own, 4, which also comes back when both are null.
  EXPECT_EQ(nn->Interpolate(nullptr, &r), 4);
  const float q[3] = {0, 0, 0};
  EXPECT_EQ(nn->Interpolate(q, nullptr), 4);
  EXPECT_EQ(nn->Interpolate(nullptr, nullptr), 4);
  // The interpolator still works afterwards.
  EXPECT_EQ(nn->Interpolate(q, &r), 0);
  EXPECT_NEAR(r, 2.0f, 1e-5);
}

TEST(NaturalNeighborsInterpolTest, SetValuesWithoutArrayChangesNothing) {
  Cloud c = cubeCloud(300, 6);
  Interpolator nn = make(c);
  ASSERT_NE(nn, nullptr);
  const Linear f{{1, 2, 3}, 4};
  const std::vector<float> values = valuesOf(c, f);
  nn->SetValues(values.data());
  nn->SetValues(nullptr);
  int wrong = 0;
  for (int i = 0; i < c.count(); ++i) {
    float r = 0;
    wrong += nn->Interpolate(c.point(i), &r) != 0 || r != values[static_cast<std::size_t>(i)] ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  const float q[3] = {0.1f, -0.2f, 0.3f};
  float r = 0;
  ASSERT_EQ(nn->Interpolate(q, &r), 0);
  // f gives 0.1 - 0.4 + 0.9 + 4 = 4.6 here; values cleared by the null call would give 0 instead,
  // as in ValuesNotSetAreZero.
  EXPECT_NEAR(r, f(q), 1e-4);
}

TEST(NaturalNeighborsInterpolTest, PointsWithNaNOrOutsideAreSkippedAndTheOthersKeepTheirNumbers) {
  Cloud c = cubeCloud(800, 8);
  std::vector<bool> bad(static_cast<std::size_t>(c.count()), false);
  // Nine with a NaN coordinate, three beyond the cube widened by a fifth of
  // its extent (0.4 on every side).
  const float beyond[3] = {1.5f, -3.0f, 40.0f};
  for (int k = 0; k < 12; ++k) {
    // The numbers run from 11 to 704, so the corners, 0 to 7, stay intact and the hull is still
    // the cube. The spoiled axis is k % 3: k = 9, 10 and 11 put 1.5 in x, -3 in y and 40 in z, all
    // beyond the widened limit of 1.4.
    const int i = 11 + 63 * k;
    bad[static_cast<std::size_t>(i)] = true;
    c.xyz[static_cast<std::size_t>(3 * i + k % 3)] = k < 9 ? kNaN : beyond[k - 9];
  }
  Interpolator nn;
  std::string text;
  {
    // The capture spans only the construction, because that is when the warning is expected; the
    // text is copied out before the capture ends.
    MessageCapture messages;
    nn = make(c);
    text = messages.text();
  }
  ASSERT_NE(nn, nullptr);
  // One newline means one message for both reasons: 9 NaN points and 3 outside ones are reported
  // together as 12.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("Warning: 12 points skipped"), std::string::npos) << text;

  const Linear f{{-1.25, 0.5, 2.0}, 1.0};
  // The array keeps a slot for the skipped points too, since values are matched to points by the
  // caller's numbering. A slot computed from a NaN coordinate is itself NaN until the loop below
  // replaces it.
  std::vector<float> values = valuesOf(c, f);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (bad[i]) values[i] = 1e6f;  // would show in any result that used them
  }
  nn->SetValues(values.data());
  int wrong = 0;
  for (int i = 0; i < c.count(); ++i) {
    if (bad[static_cast<std::size_t>(i)]) continue;
    float r = 0;
    wrong += nn->Interpolate(c.point(i), &r) != 0 || r != values[static_cast<std::size_t>(i)] ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  double maxError = 0;
  for (const auto& q : innerQueries(100, 0.6f, 10)) {
    float r = 0;
    ASSERT_EQ(nn->Interpolate(q.data(), &r), 0);
    maxError = std::fmax(maxError, std::fabs(r - f(q.data())));
  }
  // A weight of only 1e-9 on a skipped point would add about 1e-3 and break this limit.
  EXPECT_LE(maxError, 1e-4);
}

}  // namespace
