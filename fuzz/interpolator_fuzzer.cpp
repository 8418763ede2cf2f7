// Fuzz target of the natural-neighbour interpolator: sites and values from
// the input, then queries at the sites, between them and anywhere.
//
// Checked: the factory refuses exactly what its header lists; a query at a
// kept site that no other site crowds answers the site's own value with
// code 0; every code is one of the documented ones, the result is 0 unless
// the code is 0 or 3, and a success over finite values is finite and lies
// within the values' range (the Laplace weights are non-negative and sum to
// 1; points without a value count as 0).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zormesh/NaturalNeighborsInterpol.h"

namespace {

using zormesh_fuzz::DecodedCloud;
using zormesh_fuzz::FuzzInput;
using zormesh_fuzz::PointFate;

constexpr int kMaxPoints = 48;

/// Whether another site lies so close to site i that both may snap to one
/// grid position (the grid step is 2^-22 of the box's reach, or finer).
bool crowded(const DecodedCloud& cloud, int i) {
  double reach = 0;
  for (int k = 0; k < 3; ++k) {
    reach = std::max({reach, std::fabs(static_cast<double>(cloud.lo[k])), std::fabs(static_cast<double>(cloud.hi[k]))});
  }
  const float* p = &cloud.xyz[3 * static_cast<std::size_t>(i)];
  for (int j = 0; j < cloud.count(); ++j) {
    if (j == i) continue;
    const float* q = &cloud.xyz[3 * static_cast<std::size_t>(j)];
    double d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(static_cast<double>(p[k]) - q[k]));
    if (!(d > reach * 0x1p-20)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  DecodedCloud cloud = zormesh_fuzz::decodeCloud(in, kMaxPoints);
  const int n = cloud.count();
  std::vector<float> values;
  for (int i = 0; i < n; ++i) values.push_back(in.byte() % 4 == 0 ? in.anyFloat() : static_cast<float>(i + 1));
  const uint8_t form = in.byte();
  int count = n;
  if (form % 16 == 15) count = -static_cast<int>(in.below(2));
  float* lo = form % 32 == 14 ? nullptr : cloud.lo;
  float* points = cloud.xyz.empty() ? nullptr : cloud.xyz.data();

  NaturalNeighborsInterpol* interpolator =
      NaturalNeighborsInterpol::ZORCreateNaturalNeighborsInterpol(points, count, lo, cloud.hi);
  const bool refused = points == nullptr || lo == nullptr || count < 1;
  ZORMESH_FUZZ_CHECK((interpolator == nullptr) == refused, "the factory answered %p",
                     static_cast<void*>(interpolator));
  if (interpolator == nullptr) return 0;
  const bool setValues = form % 8 != 7;
  if (setValues) interpolator->SetValues(values.data());
  interpolator->SetValues(nullptr);  // does nothing

  bool finiteValues = true;
  double low = 0, high = 0;  // points without a value count as 0
  for (float v : values) {
    finiteValues = finiteValues && std::isfinite(v);
    low = std::min(low, static_cast<double>(v));
    high = std::max(high, static_cast<double>(v));
  }
  const bool usableBox = zormesh_fuzz::isUsableBox(cloud.lo, cloud.hi);
  bool anyKept = false;
  for (int i = 0; i < n; ++i) {
    anyKept = anyKept || zormesh_fuzz::fateOf(&cloud.xyz[3 * static_cast<std::size_t>(i)], cloud.lo, cloud.hi) ==
                             PointFate::kept;
  }
  const bool buildable = usableBox && anyKept;

  auto check = [&](const float q[3], int site) {
    float result = 12345.0f;
    const int code = interpolator->Interpolate(q, &result);
    // Code 1 (no mesh) is what a box that is not finite or is inverted, or a
    // cloud without a usable point, leaves too, not only exhausted memory.
    ZORMESH_FUZZ_CHECK(code == 0 || code == 2 || code == 3 || (code == 1 && !buildable), "code %d at (%g %g %g)",
                       code, q[0], q[1], q[2]);
    if (code != 0 && code != 3) ZORMESH_FUZZ_CHECK(result == 0, "code %d with the result %g", code, result);
    if (site >= 0) {
      ZORMESH_FUZZ_CHECK(code == 0, "code %d at the kept site %d (%g %g %g)", code, site, q[0], q[1], q[2]);
      const float expected = setValues ? values[static_cast<std::size_t>(site)] : 0.0f;
      ZORMESH_FUZZ_CHECK(result == expected || (std::isnan(result) && std::isnan(expected)),
                         "site %d answers %.9g, its value is %.9g", site, result, expected);
    }
    if (code == 0 && finiteValues) {
      ZORMESH_FUZZ_CHECK(std::isfinite(result), "a success of %g over finite values", result);
      const double slack = 1e-5 * (std::fabs(low) + std::fabs(high)) + 1e-30;
      ZORMESH_FUZZ_CHECK(result >= low - slack && result <= high + slack, "%.9g outside the values' range [%g, %g]",
                         result, low, high);
    }
  };

  for (int i = 0; i < n; ++i) {
    const float* p = &cloud.xyz[3 * static_cast<std::size_t>(i)];
    const bool sure = usableBox && zormesh_fuzz::fateOf(p, cloud.lo, cloud.hi) == PointFate::kept && !crowded(cloud, i);
    check(p, sure ? i : -1);
  }
  for (int query = 0; query < 16 && !in.empty(); ++query) {
    float q[3];
    if (in.byte() % 2 == 0 && n >= 2) {
      // Between two sites: inside the cloud's hull when the sites are.
      const float* a = &cloud.xyz[3 * static_cast<std::size_t>(in.below(static_cast<unsigned>(n)))];
      const float* b = &cloud.xyz[3 * static_cast<std::size_t>(in.below(static_cast<unsigned>(n)))];
      const float t = static_cast<float>(in.byte()) / 255.0f;
      for (int k = 0; k < 3; ++k) q[k] = a[k] + (b[k] - a[k]) * t;
    } else {
      for (int k = 0; k < 3; ++k) q[k] = in.coordinateIn(cloud.lo[k], cloud.hi[k]);
    }
    check(q, -1);
  }
  float result = 0;
  ZORMESH_FUZZ_CHECK(interpolator->Interpolate(nullptr, &result) == 4, "a null query is not code 4");
  ZORMESH_FUZZ_CHECK(interpolator->Interpolate(cloud.lo, nullptr) == 4, "a null result is not code 4");
  delete interpolator;
  return 0;
}
