// Decoding of a fuzzer's bytes into the values the fuzz targets hand to the
// library, and the check that stops a run when the library breaks a promise.
//
// A FuzzInput reads its bytes front to back and never fails: once they are
// used up every read returns zero, so that every byte string, however short,
// decodes into some complete call sequence and the fuzzer's mutations of the
// front of an input keep the meaning of the rest.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace zormesh_fuzz {

/// Stops the run when `condition` is false: the message names the broken
/// promise, and abort() makes libFuzzer (or the replay driver) report the
/// input as a crash.
#define ZORMESH_FUZZ_CHECK(condition, ...)                                  \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, \
                   #condition);                                             \
      std::fprintf(stderr, __VA_ARGS__);                                    \
      std::fputc('\n', stderr);                                             \
      std::fflush(stderr);                                                  \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

/// The coordinates that break geometric code most often: signed zeros, the
/// ends of the float range and of its normal part, values just past the
/// powers of two where a coordinate frame's scale changes, and the
/// non-finite values.
inline float specialFloat(unsigned index) {
  static const float kValues[] = {
      0.0f,
      -0.0f,
      1.0f,
      -1.0f,
      0.5f,
      2.0f,
      1e-40f,                                   // subnormal
      -1e-40f,
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(),
      FLT_MIN,
      std::ldexp(1.0f, -127),                   // largest power of two below the normals
      std::ldexp(1.0f, 126),
      std::ldexp(1.0f, 127),                    // where a power-of-two scale overflows
      -std::ldexp(1.0f, 127),
      1.7e38f,
      3e38f,
      FLT_MAX,
      -FLT_MAX,
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
      1e-20f,
      1e20f,
      5e5f,
      1.0f + FLT_EPSILON,
      1.0f - FLT_EPSILON / 2,
      3.0f,
  };
  return kValues[index % (sizeof kValues / sizeof kValues[0])];
}

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t remaining() const { return size_ - position_; }
  bool empty() const { return position_ >= size_; }

  /// A reader of the next n bytes (fewer at the end), which this one skips:
  /// a call that reads a varying number of bytes takes them from its own
  /// block, so that what follows it decodes the same whatever it read.
  FuzzInput take(std::size_t n) {
    const std::size_t start = position_;
    position_ += n < remaining() ? n : remaining();
    return FuzzInput(data_ + start, position_ - start);
  }

  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }

  uint32_t u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
  }

  int32_t i32() {
    const uint32_t bits = u32();
    int32_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  /// A number in [0, bound) (0 when bound is 0).
  unsigned below(unsigned bound) { return bound == 0 ? 0 : byte() % bound; }

  /// Any float bit pattern.
  float rawFloat() {
    const uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  /// A float drawn from one of three families, chosen by the first byte: the
  /// special values, small multiples of 1/8 (points on a coarse grid, where
  /// coplanar and cospherical sets are common), or any bit pattern.
  float anyFloat() {
    const uint8_t kind = byte();
    if (kind < 48) return specialFloat(kind);
    if (kind < 192) return static_cast<float>(static_cast<int8_t>(byte())) / 8.0f;
    return rawFloat();
  }

  /// A coordinate meant to fall within [lo, hi] most of the time: a fraction
  /// of the way from lo to hi in 1/64 steps (on a coarse grid, so that points
  /// repeat and line up), or sometimes any float of anyFloat.
  float coordinateIn(float lo, float hi) {
    const uint8_t kind = byte();
    if (kind < 224) {
      const float t = static_cast<float>(kind % 65) / 64.0f;
      return lo + (hi - lo) * t;
    }
    return anyFloat();
  }

  /// An identifier: most often from a small range around 0 (so that -1, 0
  /// and re-used identifiers are common), sometimes any int.
  int identifier() {
    const uint8_t kind = byte();
    if (kind < 224) return static_cast<int>(kind % 12) - 2;
    return i32();
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

/// Where a point lies for the reconstruction classes, which keep the points
/// that are finite and inside their box widened by a fifth of its largest
/// extent: surely kept (inside the box itself), surely skipped (not finite,
/// or beyond a margin a little wider than the fifth), or too close to the
/// widened box's surface to tell without redoing the library's rounding.
enum class PointFate { kept, skipped, unsure };

inline PointFate fateOf(const float p[3], const float lo[3], const float hi[3]) {
  double extent = 0;
  for (int k = 0; k < 3; ++k) extent = std::fmax(extent, static_cast<double>(hi[k]) - lo[k]);
  bool inside = true, beyond = false;
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(p[k])) return PointFate::skipped;
    inside = inside && lo[k] <= p[k] && p[k] <= hi[k];
    const double margin = 0.21 * extent + 1e-6 * (std::fabs(lo[k]) + std::fabs(hi[k]));
    beyond = beyond || p[k] < lo[k] - margin || p[k] > hi[k] + margin;
  }
  if (inside) return PointFate::kept;
  return beyond ? PointFate::skipped : PointFate::unsure;
}

/// Whether a box is one the reconstruction classes accept: finite corners,
/// not inverted.
inline bool isUsableBox(const float lo[3], const float hi[3]) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(lo[k]) || !std::isfinite(hi[k]) || lo[k] > hi[k]) return false;
  }
  return true;
}

/// A box and a cloud of at most `maxCount` points decoded from the input:
/// the box's corners from anyFloat (ordered most of the time, so that the
/// box is usable), then the points, most inside the box on a coarse grid,
/// some repeated, some anywhere.
struct DecodedCloud {
  float lo[3], hi[3];
  std::vector<float> xyz;  // 3 per point
  int count() const { return static_cast<int>(xyz.size() / 3); }
};

inline DecodedCloud decodeCloud(FuzzInput& in, int maxCount) {
  DecodedCloud cloud;
  const bool ordered = in.byte() % 8 != 0;
  for (int k = 0; k < 3; ++k) {
    cloud.lo[k] = in.anyFloat();
    cloud.hi[k] = in.anyFloat();
    if (ordered && cloud.hi[k] < cloud.lo[k]) std::swap(cloud.lo[k], cloud.hi[k]);
  }
  const int count = static_cast<int>(in.below(static_cast<unsigned>(maxCount) + 1));
  for (int i = 0; i < count; ++i) {
    const uint8_t kind = in.byte();
    for (int k = 0; k < 3; ++k) {
      float c;
      if (kind % 8 == 1 && i > 0) {
        c = cloud.xyz[3 * in.below(static_cast<unsigned>(i)) + k];  // a repeated point
      } else if (kind % 8 == 2) {
        c = in.anyFloat();
      } else {
        c = in.coordinateIn(cloud.lo[k], cloud.hi[k]);
      }
      cloud.xyz.push_back(c);
    }
  }
  return cloud;
}

}  // namespace zormesh_fuzz
