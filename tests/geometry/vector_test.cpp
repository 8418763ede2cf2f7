/*
 * Checks normalise, which scales three floats in place to unit length and returns whether it
 * could, first on a table of fixed vectors and then on random ones whose length and direction are
 * recomputed in double precision.
 */
#include "geometry/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zormesh {
namespace {

TEST(Normalise, TableOfVectors) {
  struct Case {
    float in[3];
    bool result;
    float out[3];
  };
  const Case cases[] = {
      {{0, 0, 0}, false, {0, 0, 0}},
      {{3, 0, 4}, true, {0.6f, 0, 0.8f}},
      {{0, -2, 0}, true, {0, -1, 0}},
      {{-0.5f, 0.5f, -0.5f}, true, {-0.57735026f, 0.57735026f, -0.57735026f}},
      // The squared length is summed in single precision: it underflows to 0
      // for this vector, which then counts as having no length.
      {{1e-23f, 0, 0}, false, {1e-23f, 0, 0}},
  };
  for (const Case& c : cases) {
    // normalise writes into its argument, so the row is copied first. In the two refused rows out
    // equals in, which also requires a refused vector to stay as it was.
    float v[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(normalise(v), c.result) << c.in[0] << " " << c.in[1] << " " << c.in[2];
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v[k], c.out[k]) << "component " << k;
  }
}

TEST(Normalise, RandomVectorsBecomeUnitVectorsOfTheSameDirection) {
  // The fixed seed repeats the same sequence of draws from run to run, so a failing round can be
  // reproduced.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-100.0f, 100.0f);
  for (int round = 0; round < 1000; ++round) {
    const float original[3] = {u(rng), u(rng), u(rng)};
    float v[3] = {original[0], original[1], original[2]};
    ASSERT_TRUE(normalise(v));
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    EXPECT_NEAR(length, 1.0, 1e-6);
    const double originalLength = std::sqrt(double(original[0]) * original[0] +
                                            double(original[1]) * original[1] +
                                            double(original[2]) * original[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], original[k] / originalLength, 1e-6);
  }
}

}  // namespace
}  // namespace zormesh
