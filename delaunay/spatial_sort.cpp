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

uint64_t hilbertIndex(uint32_t x, uint32_t y, uint32_t z) {
  // Skilling's construction ("Programming the Hilbert curve", 2004): the
  // cell coordinates are turned, from the top bit down, into the "transposed"
  // index, whose bit b of axis i is the index's bit 3b + 2 - i. At each bit
  // Q, an axis whose bit is set reflects the lower bits of axis 0, and one
  // whose bit is clear exchanges its lower bits with those of axis 0: these
  // are the rotations and reflections that bring each sub-cube's piece of the
  // curve into the standard orientation. A Gray decoding of the result then
  // gives the index. Written without branches: the bits tested are random
  // from one point to the next.
  const uint32_t mask = (1u << kHilbertBits) - 1;
  uint32_t a[3] = {x & mask, y & mask, z & mask};
  for (uint32_t q = 1u << (kHilbertBits - 1); q > 1; q >>= 1) {
    const uint32_t lower = q - 1;
    for (int i = 0; i < 3; ++i) {
      const uint32_t set = 0u - static_cast<uint32_t>((a[i] & q) != 0);
      const uint32_t exchanged = (a[0] ^ a[i]) & lower & ~set;
      a[0] ^= (lower & set) | exchanged;
      a[i] ^= exchanged;
    }
  }
  a[1] ^= a[0];
  a[2] ^= a[1];
  uint32_t flip = 0;
  for (uint32_t q = 1u << (kHilbertBits - 1); q > 1; q >>= 1) {
    flip ^= (q - 1) & (0u - static_cast<uint32_t>((a[2] & q) != 0));
  }
  for (uint32_t& c : a) c ^= flip;
  return spreadBits(a[0]) << 2 | spreadBits(a[1]) << 1 | spreadBits(a[2]);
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
