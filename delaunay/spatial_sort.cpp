// BRIO rounds and the Hilbert order within each round.

#include "delaunay/spatial_sort.h"

#include <algorithm>
#include <utility>

namespace zormesh {

namespace {

/// SplitMix64: a small generator with a fully specified output sequence, so
/// that the shuffle, and with it the insertion order, is the same with every
/// standard library (whose distributions are not specified bit for bit).
class ShuffleGenerator {
 public:
  explicit ShuffleGenerator(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  /// A value in [0, bound), bound >= 1. The modulo's bias, below
  /// bound / 2^64, is far too small to matter for an insertion order.
  uint64_t below(uint64_t bound) { return next() % bound; }

 private:
  uint64_t state_;
};

/// The 21 low bits of v moved to bits 0, 3, 6, ..., 60: interleaving three
/// such values gives the bits of a 63-bit index, each masking round doubling the
/// gaps between groups of bits.
inline uint64_t spreadBits(uint32_t v) {
  uint64_t x = v & 0x1fffffu;
  x = (x | x << 32) & 0x001f00000000ffffull;
  x = (x | x << 16) & 0x001f0000ff0000ffull;
  x = (x | x << 8) & 0x100f00f00f00f00full;
  x = (x | x << 4) & 0x10c30c30c30c30c3ull;
  x = (x | x << 2) & 0x1249249249249249ull;
  return x;
}

/// A point's Hilbert key and its item: the record the rounds are sorted on.
struct SortEntry {
  uint64_t key;
  uint32_t item;
};

}  // namespace

namespace {

// Skilling's construction ("Programming the Hilbert curve", 2004) turns the
// cell coordinates, from the top bit down, into the "transposed" index, whose
// bit b of axis i is the index's bit 3b + 2 - i. At each bit Q, in the order
// of the axes, an axis whose bit is set reflects the lower bits of axis 0, and
// one whose bit is clear exchanges its lower bits with those of axis 0: these
// are the rotations and reflections that bring each sub-cube's piece of the
// curve into the standard orientation. A Gray decoding then gives the index:
// the axes are chained (axis 1 ^= axis 0, axis 2 ^= axis 1) and every bit b
// is flipped by the parity of the chained axis 2's bits above b.
//
// Neither operation touches the bits at Q or above, so after the bits above
// Q the lower bits of each transformed axis j are those of one input axis,
// possibly all inverted: a signed permutation of the axes, one of 48. That
// and the parity of the bits above make a state of 96; the state and the
// three input bits at Q determine the index's three bits at Q and the state
// for the bits below. The tables below hold both for every state and input,
// worked out once from the operations themselves, so that the index is read
// off two levels per lookup where the construction made three conditional
// reflections or exchanges per bit and a decoding pass.

/// The six orders of the three axes. A state is 16 * order + 2 * inversions
/// + parity: inversion bit j set when transformed axis j is the input axis
/// kAxisOrders[order][j] with its bits inverted, parity that of the chained
/// axis 2's bits so far.
constexpr uint8_t kAxisOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
constexpr int kHilbertStates = 96;

constexpr int axisOrderIndex(const uint8_t axes[3]) {
  for (int k = 0; k < 6; ++k) {
    if (kAxisOrders[k][0] == axes[0] && kAxisOrders[k][1] == axes[1]) return k;
  }
  return -1;  // not reached: axes is a permutation
}

/// One level from a state: `input` holds the input bit of axis i at bit i;
/// the result holds the index's three bits of the level (axis 0's at bit 2,
/// axis 2's at bit 0, as in the index) in bits 0-2 and the state for the
/// level below in bits 3 and up.
constexpr uint32_t hilbertStep(int state, int input) {
  const int order = state / 16;
  uint8_t axes[3] = {kAxisOrders[order][0], kAxisOrders[order][1], kAxisOrders[order][2]};
  int inverted[3] = {(state >> 1) & 1, (state >> 2) & 1, (state >> 3) & 1};
  const int parity = state & 1;
  int bit[3] = {};
  for (int j = 0; j < 3; ++j) bit[j] = ((input >> axes[j]) & 1) ^ inverted[j];
  // The operations of the level on what the lower bits of each axis are
  // made of: a set bit reflects axis 0, a clear one exchanges axis 0 with
  // axis i (nothing for axis 0 itself).
  for (int i = 0; i < 3; ++i) {
    if (bit[i] != 0) {
      inverted[0] ^= 1;
    } else if (i != 0) {
      const uint8_t axis = axes[0];
      axes[0] = axes[i];
      axes[i] = axis;
      const int flag = inverted[0];
      inverted[0] = inverted[i];
      inverted[i] = flag;
    }
  }
  const int chained0 = bit[0], chained1 = bit[1] ^ bit[0], chained2 = bit[2] ^ bit[1] ^ bit[0];
  const int bits = (chained0 ^ parity) << 2 | (chained1 ^ parity) << 1 | (chained2 ^ parity);
  const int next = 16 * axisOrderIndex(axes) + 2 * (inverted[0] | inverted[1] << 1 | inverted[2] << 2) +
                   (parity ^ chained2);
  return static_cast<uint32_t>(next << 3 | bits);
}

/// The lookups of hilbertIndex: entry 64 * state + input of `pair` does two
/// levels (input: the upper level's three bits in bits 3-5; result: its
/// six index bits in bits 0-5, the next state in bits 6 and up), entry
/// 8 * state + input of `single` one level as hilbertStep.
struct HilbertTables {
  uint16_t pair[kHilbertStates * 64] = {};
  uint16_t single[kHilbertStates * 8] = {};
};

constexpr HilbertTables makeHilbertTables() {
  HilbertTables tables;
  for (int state = 0; state < kHilbertStates; ++state) {
    for (int input = 0; input < 8; ++input) {
      tables.single[8 * state + input] = static_cast<uint16_t>(hilbertStep(state, input));
    }
    for (int input = 0; input < 64; ++input) {
      const uint32_t upper = hilbertStep(state, input >> 3);
      const uint32_t lower = hilbertStep(static_cast<int>(upper >> 3), input & 7);
      tables.pair[64 * state + input] = static_cast<uint16_t>((lower >> 3) << 6 | (upper & 7) << 3 | (lower & 7));
    }
  }
  return tables;
}

constexpr HilbertTables kHilbertTables = makeHilbertTables();

}  // namespace

uint64_t hilbertIndex(uint32_t x, uint32_t y, uint32_t z) {
  static_assert(kHilbertBits % 2 == 1, "one single level on top of the pairs");
  // The input bits of each level side by side (axis i at bit 3 * level + i).
  const uint64_t input = spreadBits(x) | spreadBits(y) << 1 | spreadBits(z) << 2;
  uint32_t entry = kHilbertTables.single[(input >> (3 * (kHilbertBits - 1))) & 7];
  uint64_t index = entry & 7;
  uint32_t state = entry >> 3;
  for (int level = kHilbertBits - 3; level >= 0; level -= 2) {
    entry = kHilbertTables.pair[64 * state + ((input >> (3 * level)) & 63)];
    index = index << 6 | (entry & 63);
    state = entry >> 6;
  }
  return index;
}

std::vector<std::size_t> brioRoundStarts(std::size_t count) {
  std::vector<std::size_t> starts;
  starts.push_back(count);
  std::size_t start = count;
  while (start > kFirstRoundLimit) {
    start /= 4;
    starts.push_back(start);
  }
  // start is at most kFirstRoundLimit now; 0 starts the first round, which
  // would be empty only when count is 0 (or start already 0).
  if (start != 0) starts.push_back(0);
  std::reverse(starts.begin(), starts.end());
  return starts;
}

void spatialSort(uint32_t* items, std::size_t count, const float* const* points, uint64_t seed) {
  if (count < 2) return;

  // One grid of cubic cells for all rounds: every round covers the whole
  // point set, and cubes keep the curve's neighbours close on every axis
  // even for a flat or elongated set.
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points[items[0]][a];
  for (std::size_t k = 1; k < count; ++k) {
    const float* p = points[items[k]];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], static_cast<double>(p[a]));
      hi[a] = std::max(hi[a], static_cast<double>(p[a]));
    }
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  const double cells = static_cast<double>(1u << kHilbertBits);
  const double scale = extent > 0.0 ? cells / extent : 0.0;
  auto cellOf = [&](float c, int a) {
    // In [0, 2^21]; only the point at the top of the largest extent reaches
    // 2^21 and joins the last cell.
    const double t = (static_cast<double>(c) - lo[a]) * scale;
    return static_cast<uint32_t>(std::min(t, cells - 1.0));
  };

  // The keys are computed in the items' given order, in which a caller
  // usually has its points one after the other in memory; the shuffle then
  // moves the (key, item) pairs, not the items, so that no pass reads the
  // points in random order.
  std::vector<SortEntry> entries(count);
  for (std::size_t k = 0; k < count; ++k) {
    const float* p = points[items[k]];
    entries[k] = SortEntry{hilbertIndex(cellOf(p[0], 0), cellOf(p[1], 1), cellOf(p[2], 2)), items[k]};
  }

  // Fisher-Yates: after the shuffle, every prefix is a uniform random sample
  // of the items, so each round's predecessors are one too.
  ShuffleGenerator generator(seed);
  for (std::size_t k = count - 1; k > 0; --k) {
    std::swap(entries[k], entries[generator.below(k + 1)]);
  }

  const std::vector<std::size_t> starts = brioRoundStarts(count);
  for (std::size_t r = 0; r + 1 < starts.size(); ++r) {
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(starts[r]),
              entries.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]),
              [](const SortEntry& a, const SortEntry& b) {
                return a.key != b.key ? a.key < b.key : a.item < b.item;
              });
  }
  for (std::size_t k = 0; k < count; ++k) items[k] = entries[k].item;
}

}  // namespace zormesh
