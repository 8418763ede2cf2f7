#include "geometry/coordinate_frame.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace zormesh {
namespace {

struct FrameCase {
  const char* name;
  float lo[3], hi[3];
  float origin[3];
  float scale;
};

TEST(CoordinateFrame, OrdinaryBoxesKeepTheIdentityOthersTranslateOrScaleByAPowerOfTwo) {
  const FrameCase cases[] = {
      {"unit box", {-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, 1.0f},
      {"off-centre but near", {10, 0, 0}, {20, 1, 1}, {0, 0, 0}, 1.0f},
      {"bunny", {-4.95f, 0.0f, -3.72f}, {4.94f, 9.65f, 3.81f}, {0, 0, 0}, 1.0f},
      {"millimetres", {0, 0, 0}, {5000, 3000, 800}, {0, 0, 0}, 1.0f},
      {"survey coordinates", {499990, 4199990, 110}, {500010, 4200010, 130}, {500000, 4200000, 120}, 1.0f},
      {"far on one axis", {-1, -1, 99}, {1, 1, 101}, {0, 0, 100}, 1.0f},
      {"huge", {-3e20f, -3e20f, -3e20f}, {3e20f, 3e20f, 3e20f}, {0, 0, 0}, 0x1p69f},
      {"tiny", {-1e-20f, -1e-20f, -1e-20f}, {1e-20f, 1e-20f, 1e-20f}, {0, 0, 0}, 0x1p-66f},
      {"zero box", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1.0f},
      // At the ends of the float range the power of two just above the
      // reach, or its inverse, is not a finite float.
      {"reach 2^127", {0, 0, 0}, {0x1p127f, 1, 1}, {0, 0, 0}, 0x1p127f},
      {"end of the float range", {0, 0, 0}, {1.8e38f, 1.8e38f, 1.8e38f}, {0, 0, 0}, 0x1p127f},
      {"largest floats", {-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}, {0, 0, 0}, 0x1p127f},
      {"reach just below 2^127", {0, 0, 0}, {0x1.fffffep126f, 0, 0}, {0, 0, 0}, 0x1p127f},
      {"reach just above 2^-126", {0, 0, 0}, {0, 0, 0x1.000002p-126f}, {0, 0, 0}, 0x1p-125f},
      {"subnormal extent", {0, 0, 0}, {0, 0, 1e-40f}, {0, 0, 0}, 0x1p-126f},
      {"smallest subnormal", {0, 0, 0}, {0x1p-149f, 0, 0}, {0, 0, 0}, 0x1p-126f},
  };
  for (const FrameCase& c : cases) {
    const CoordinateFrame f = CoordinateFrame::forBox(c.lo, c.hi);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.origin[k], c.origin[k]) << c.name << " axis " << k;
    EXPECT_EQ(f.scale, c.scale) << c.name;
    EXPECT_TRUE(std::isfinite(f.scale) && std::isfinite(f.inverseScale)) << c.name;
    EXPECT_GT(f.inverseScale, 0.0f) << c.name;
    EXPECT_EQ(f.inverseScale * f.scale, 1.0f) << c.name;
    EXPECT_EQ(f.identity, c.scale == 1.0f && c.origin[0] == 0 && c.origin[1] == 0 && c.origin[2] == 0) << c.name;
    // The box's corners land within [-1, 1] once scaled ([-2, 2] when the
    // box reaches 2^127; within the ordinary range otherwise), and come back
    // exactly.
    const float bound = f.scale == 0x1p127f ? 2.0f : 1.0f;
    for (const float* corner : {c.lo, c.hi}) {
      float m[3], back[3];
      f.toMesh(corner, m);
      f.toCaller(m, back);
      for (int k = 0; k < 3; ++k) {
        if (c.scale != 1.0f) {
          EXPECT_LE(std::fabs(m[k]), bound) << c.name;
        }
        EXPECT_EQ(back[k], corner[k]) << c.name << " axis " << k;
      }
    }
  }
}

// The largest floats of a box reaching the end of the float range land just
// inside +-2 in the mesh frame; snapped onto the mesh grid they can become
// +-2 exactly, whose caller coordinate 2^128 is no float. The writers of the
// surface read vertices back through vertexToCaller, which must give the
// largest float there, not an infinity.
TEST(CoordinateFrame, VerticesSnappedOntoTheEndOfTheFloatRangeComeBackAsTheLargestFloats) {
  const float lo[3] = {0, 0, -FLT_MAX};
  const float hi[3] = {1.7e38f, 4.125f, -1e-40f};
  const CoordinateFrame f = CoordinateFrame::forBox(lo, hi);
  ASSERT_EQ(f.scale, 0x1p127f);
  const float corner[3] = {0, 0, -FLT_MAX};
  float m[3];
  f.toMesh(corner, m);
  EXPECT_GT(m[2], -2.0f);
  const struct {
    float mesh[3];
    float caller[3];
  } cases[] = {
      {{0, 0, -2.0f}, {0, 0, -FLT_MAX}},                      // the corner, snapped onto -2
      {{2.0f, 0, 0}, {FLT_MAX, 0, 0}},
      {{0.9375f, 0, -1.6875f}, {0.9375f * 0x1p127f, 0, -1.6875f * 0x1p127f}},  // inside: exact
  };
  for (const auto& c : cases) {
    float back[3];
    f.vertexToCaller(c.mesh, back);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], c.caller[k]) << "axis " << k;
  }
  // Non-finite mesh coordinates stay what they are.
  const float nan[3] = {NAN, INFINITY, -INFINITY};
  float back[3];
  f.vertexToCaller(nan, back);
  EXPECT_TRUE(std::isnan(back[0]));
  EXPECT_EQ(back[1], INFINITY);
  EXPECT_EQ(back[2], -INFINITY);
}

}  // namespace
}  // namespace zormesh
