// The frame in which a mesh holds the caller's points.
//
// The mesh snaps points onto a grid tied to the largest absolute coordinate
// of its box, and the surface reconstruction computes squares and cubes of
// coordinate differences in single precision. Points far from the origin
// compared with their extent (survey coordinates, say: a few metres of
// detail half a million metres away) would lose most of their precision to
// the grid, and points of a very large or very small extent would overflow
// or underflow those products. A reconstruction therefore holds such points
// in a frame of its own: translated by the box's centre along the axes
// where the box lies far from the origin, and scaled by a power of two
// (exact in floating point) when its extent is extreme. Within the ordinary
// range the frame is the identity and nothing is computed.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zormesh {

/// Mesh coordinates m of a caller's point p: m = (p - origin) * inverseScale,
/// p = m * scale + origin; scale is a power of two.
struct CoordinateFrame {
  /// The exponents of the scale: 2^127 is the largest power of two of
  /// float, and 2^-126 the smallest whose inverse is one.
  static constexpr int kMaxScaleExponent = 127;
  static constexpr int kMinScaleExponent = -126;

  float origin[3] = {0.0f, 0.0f, 0.0f};
  float scale = 1.0f;
  float inverseScale = 1.0f;
  bool identity = true;

  /// The frame for points in the box [lo, hi] (finite, lo <= hi): an axis is
  /// translated by the box's centre when that centre lies farther from 0
  /// than twice the box's largest extent; the points are scaled by a power
  /// of two when their largest coordinate in the translated frame is above
  /// 2^20 or below 2^-20 (and not 0). A power-of-two scale changes no
  /// decision of the mesh or of the reconstruction (every floating-point
  /// result scales exactly with it, the grid too), it only keeps the
  /// products of coordinates within the range of single precision.
  ///
  /// The scale is the power of two just above that largest coordinate, so
  /// that the box lands within [-1, 1], except at the two ends of the float
  /// range, where that power or its inverse is not a finite float: there the
  /// exponent is held to [-126, 127]. A box reaching 2^127 or beyond then
  /// lands within [-2, 2]; one whose reach is subnormal (below 2^-126) is
  /// scaled up by 2^126 only and lands within [-1, 1] without filling it,
  /// still far from where products of coordinates would underflow. Both the
  /// scale and its inverse stay finite and non-zero for every finite box.
  static CoordinateFrame forBox(const float lo[3], const float hi[3]) {
    CoordinateFrame f;
    float extent = 0.0f;
    for (int k = 0; k < 3; ++k) extent = std::fmax(extent, hi[k] - lo[k]);
    float reach = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float centre = lo[k] * 0.5f + hi[k] * 0.5f;
      if (extent > 0.0f && std::fabs(centre) > 2.0f * extent) f.origin[k] = centre;
      reach = std::fmax(reach, std::fmax(std::fabs(lo[k] - f.origin[k]), std::fabs(hi[k] - f.origin[k])));
    }
    if (reach > 0x1p20f || (reach > 0.0f && reach < 0x1p-20f)) {
      const int exponent = std::min(std::max(std::ilogb(reach) + 1, kMinScaleExponent), kMaxScaleExponent);
      f.scale = std::ldexp(1.0f, exponent);
      f.inverseScale = std::ldexp(1.0f, -exponent);
    }
    f.identity = f.origin[0] == 0.0f && f.origin[1] == 0.0f && f.origin[2] == 0.0f && f.scale == 1.0f;
    return f;
  }

  /// The mesh coordinates of the caller's point p.
  void toMesh(const float p[3], float out[3]) const {
    for (int k = 0; k < 3; ++k) out[k] = identity ? p[k] : (p[k] - origin[k]) * inverseScale;
  }
  /// The caller's coordinates of the mesh point m.
  void toCaller(const float m[3], float out[3]) const {
    for (int k = 0; k < 3; ++k) out[k] = identity ? m[k] : m[k] * scale + origin[k];
  }
  /// The caller's coordinates of a vertex of the mesh, that is of a caller's
  /// point snapped onto the mesh grid: as toCaller, except where snapping
  /// carried a point at the end of the float range beyond it. A box reaching
  /// 2^127 has the scale 2^127 and lands within [-2, 2]; the largest floats
  /// land just inside +-2 and may snap onto +-2 itself, which is 2^128 in
  /// the caller's frame, not a float. Such a coordinate comes back as the
  /// largest float of its sign, the caller's value nearest to it (the point
  /// it came from was finite).
  void vertexToCaller(const float m[3], float out[3]) const {
    toCaller(m, out);
    for (int k = 0; k < 3; ++k) {
      if (std::isinf(out[k]) && std::isfinite(m[k])) out[k] = std::copysign(FLT_MAX, out[k]);
    }
  }
};

}  // namespace zormesh
