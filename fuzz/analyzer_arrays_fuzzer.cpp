// Fuzz target of the reconstruction analyzer's array interface: Init (either
// form, with a mask from the input), Run and both GetResult forms, in an
// order the input chooses, on one analyzer.
//
// Checked: Init refuses exactly what its header lists and accepts a usable
// box with a point inside it; Run succeeds after a successful Init only;
// GetResult gives a multiple of 3 indices, each 3 times the position of a
// point Init kept, three different points per triangle, the same triangles
// in both forms and a zero adjacency.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "zormesh/IFCmdlAnalyzerNoVisu.h"

namespace {

using zormesh_fuzz::DecodedCloud;
using zormesh_fuzz::FuzzInput;
using zormesh_fuzz::PointFate;

// The analyzer adds a shell of 734 points to every cloud; a few dozen of the
// input's own keep one run to a few tens of milliseconds under the sanitizers.
constexpr int kMaxPoints = 32;

int steps = 0;
void onStep() { ++steps; }

/// What the last Init was given, for the checks of the results.
struct Prepared {
  bool ready = false;
  DecodedCloud cloud;
  std::vector<unsigned char> mask;  // empty: all points
};

void checkResult(IFCmdlAnalyzerNoVisu& analyzer, const Prepared& prepared, bool ran) {
  int count = -7;
  int* indices = nullptr;
  const bool got = analyzer.GetResult(count, indices);
  if (!prepared.ready) {
    // Never initialised, or the last Init failed and kept nothing.
    ZORMESH_FUZZ_CHECK(!got && count == -1 && indices == nullptr, "GetResult without Init: %d, count %d", got,
                       count);
    return;
  }
  ZORMESH_FUZZ_CHECK(got, "GetResult failed after Init");
  ZORMESH_FUZZ_CHECK(count >= 0 && count % 3 == 0, "GetResult count %d", count);
  ZORMESH_FUZZ_CHECK((count == 0) == (indices == nullptr), "count %d with indices %p", count,
                     static_cast<void*>(indices));
  if (!ran) ZORMESH_FUZZ_CHECK(count == 0, "%d indices before Run", count);
  const int n = prepared.cloud.count();
  for (int c = 0; c < count; ++c) {
    const int index = indices[c];
    ZORMESH_FUZZ_CHECK(index >= 0 && index % 3 == 0 && index / 3 < n, "index %d of %d points", index, n);
    const int i = index / 3;
    ZORMESH_FUZZ_CHECK(prepared.mask.empty() || prepared.mask[static_cast<std::size_t>(i)] != 0,
                       "point %d is masked out but in a triangle", i);
    ZORMESH_FUZZ_CHECK(zormesh_fuzz::fateOf(&prepared.cloud.xyz[3 * static_cast<std::size_t>(i)], prepared.cloud.lo,
                                            prepared.cloud.hi) != PointFate::skipped,
                       "point %d was to be skipped but is in a triangle", i);
  }
  for (int t = 0; t < count / 3; ++t) {
    const int* c = indices + 3 * t;
    ZORMESH_FUZZ_CHECK(c[0] != c[1] && c[1] != c[2] && c[0] != c[2], "triangle %d (%d %d %d) repeats a corner", t,
                       c[0], c[1], c[2]);
  }
  // The second form: the same triangles, a zero adjacency, and the arrays
  // passed in released (LeakSanitizer sees them otherwise).
  int count2 = -7;
  int* indices2 = static_cast<int*>(std::malloc(8));
  int* adjacency = static_cast<int*>(std::malloc(8));
  ZORMESH_FUZZ_CHECK(analyzer.GetResult(count2, indices2, adjacency), "the second GetResult failed");
  ZORMESH_FUZZ_CHECK(count2 == count, "%d indices, then %d", count, count2);
  for (int c = 0; c < count2; ++c) {
    ZORMESH_FUZZ_CHECK(indices2[c] == indices[c] && adjacency[c] == 0, "the second form differs at %d", c);
  }
  std::free(indices);
  std::free(indices2);
  std::free(adjacency);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  IFCmdlAnalyzerNoVisu analyzer(in.byte() % 2 == 0 ? onStep : nullptr);
  Prepared prepared;
  bool ran = false;
  for (int op = 0; op < 4 && !in.empty(); ++op) {
    const unsigned kind = in.below(4);
    if (kind == 0 || op == 0) {
      Prepared next;
      next.cloud = zormesh_fuzz::decodeCloud(in, kMaxPoints);
      DecodedCloud& cloud = next.cloud;
      const uint8_t form = in.byte();
      int count = cloud.count();
      if (form % 16 == 15) count = -1 - static_cast<int>(in.below(3));
      const bool nullPoints = form % 32 == 14;
      const bool nullBox = form % 32 == 13;
      float* points = nullPoints || cloud.xyz.empty() ? nullptr : cloud.xyz.data();
      float* lo = nullBox ? nullptr : cloud.lo;
      bool accepted;
      if (form % 2 == 0) {
        accepted = analyzer.Init(points, count, lo, cloud.hi);
      } else {
        if (in.byte() % 2 == 0) {
          for (int i = 0; i < cloud.count(); ++i) next.mask.push_back(in.byte() % 3 == 0 ? 0 : 1);
        }
        accepted = analyzer.Init(lo, cloud.hi, count, points, next.mask.empty() ? nullptr : next.mask.data());
      }
      // The refusals the header lists, and the sure acceptance.
      bool anyKept = false, anyUsable = false;
      for (int i = 0; i < cloud.count(); ++i) {
        if (!next.mask.empty() && next.mask[static_cast<std::size_t>(i)] == 0) continue;
        const PointFate fate = zormesh_fuzz::fateOf(&cloud.xyz[3 * static_cast<std::size_t>(i)], cloud.lo, cloud.hi);
        anyKept = anyKept || fate == PointFate::kept;
        anyUsable = anyUsable || fate != PointFate::skipped;
      }
      const bool refused = points == nullptr || lo == nullptr || count < 0 ||
                           !zormesh_fuzz::isUsableBox(cloud.lo, cloud.hi) || !anyUsable;
      if (refused) ZORMESH_FUZZ_CHECK(!accepted, "Init accepted what it must refuse");
      if (!refused && anyKept) ZORMESH_FUZZ_CHECK(accepted, "Init refused a usable box with a point inside it");
      next.ready = accepted;
      prepared = next;
      ran = false;
    } else if (kind == 1) {
      steps = 0;
      const bool done = analyzer.Run();
      ZORMESH_FUZZ_CHECK(done == prepared.ready, "Run answered %d after Init answered %d", done, prepared.ready);
      ZORMESH_FUZZ_CHECK(steps <= 10, "%d progress calls in one run", steps);
      ran = ran || done;
    } else {
      checkResult(analyzer, prepared, ran);
    }
  }
  if (prepared.ready && !ran) {
    ZORMESH_FUZZ_CHECK(analyzer.Run(), "Run failed after a successful Init");
    ran = true;
  }
  checkResult(analyzer, prepared, ran);
  return 0;
}
