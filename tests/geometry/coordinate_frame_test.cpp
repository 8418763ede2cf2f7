#include "geometry/coordinate_frame.h"

#include <gtest/gtest.h>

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
  };
  for (const FrameCase& c : cases) {
    const CoordinateFrame f = CoordinateFrame::forBox(c.lo, c.hi);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.origin[k], c.origin[k]) << c.name << " axis " << k;
    EXPECT_EQ(f.scale, c.scale) << c.name;
    EXPECT_EQ(f.inverseScale * f.scale, 1.0f) << c.name;
    EXPECT_EQ(f.identity, c.scale == 1.0f && c.origin[0] == 0 && c.origin[1] == 0 && c.origin[2] == 0) << c.name;
    // The box's corners land within [-1, 1] once scaled (within the
    // ordinary range otherwise), and come back exactly.
    for (const float* corner : {c.lo, c.hi}) {
      float m[3], back[3];
      f.toMesh(corner, m);
      f.toCaller(m, back);
      for (int k = 0; k < 3; ++k) {
        if (c.scale != 1.0f) {
          EXPECT_LE(std::fabs(m[k]), 1.0f) << c.name;
        }
        EXPECT_EQ(back[k], corner[k]) << c.name << " axis " << k;
      }
    }
  }
}

}  // namespace
}  // namespace zormesh
