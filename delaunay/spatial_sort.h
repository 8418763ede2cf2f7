// The insertion order of a point set for incremental construction: a biased
// randomised insertion order (BRIO, Amenta, Choi and Rote 2003) whose rounds
// are each sorted along a Hilbert curve.
//
// A random insertion order keeps the expected size of every cavity small,
// but each point then lies far from the one inserted before it: locating it
// means descending the hierarchy, and at a million points almost every record
// the walks and the conflict search touch is a cache miss. Sorting the points
// along a space-filling curve makes consecutive points neighbours, so that
// each one is found by a short walk from the vertex of the one before and its
// cavity is mostly in cache; a fully sorted order, though, inserts the points
// strip by strip and lets early cavities grow large. BRIO keeps both: the
// points are shuffled, the shuffled sequence is cut into rounds that grow
// geometrically (each round four times the size of everything before it, so
// that every round refines a mesh of a random sample of the points), and only
// each round is sorted along the curve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zormesh {

/// Bits per axis of the Hilbert curve's cells: 3 * 21 = 63 bits of index.
constexpr int kHilbertBits = 21;

/// The seed of the shuffle that spatialSort uses unless told otherwise.
constexpr uint64_t kSpatialSortSeed = 0x5EEDB210C0DE2003ull;

/// The cutting into rounds stops when at most this many points are left
/// before the last round cut: they form the first round.
constexpr std::size_t kFirstRoundLimit = 64;

/// The position of the cell (x, y, z) along a Hilbert curve through the
/// 2^kHilbertBits cells per axis of a cube: consecutive positions are cells
/// that share a face, position 0 is the cell (0, 0, 0), and every aligned
/// block of side 2^k holds 8^k consecutive positions.
///
/// @param x, y, z  cell coordinates below 2^kHilbertBits (higher bits are
///                 ignored)
/// @return the position, below 2^(3 * kHilbertBits)
uint64_t hilbertIndex(uint32_t x, uint32_t y, uint32_t z);

/// Where the rounds of a BRIO over `count` points start: starts[0] = 0,
/// starts.back() = count, round r holding positions [starts[r], starts[r+1]).
/// From the end: the last round takes all but a quarter (rounded down) of the
/// points, the round before it all but a quarter of the rest, and so on while
/// more than kFirstRoundLimit points are left; these form the first round.
/// No round is empty; count = 0 gives {0}.
std::vector<std::size_t> brioRoundStarts(std::size_t count);

/// Rearranges `items` into an insertion order: a shuffle by a generator
/// seeded with `seed`, the rounds of brioRoundStarts(count), and within each
/// round the order of the Hilbert positions of the points, ties broken by
/// increasing item. The Hilbert cells are cubes: the bounding box of the
/// points, taken as a cube of side its largest extent, is cut into
/// 2^kHilbertBits cells per axis.
///
/// The result depends only on the items' values, their points' coordinates
/// and the seed (integer arithmetic and correctly rounded double operations
/// only), so the same input gives the same order on every machine.
///
/// O(count log count) time; allocates one array of count (key, item) pairs.
///
/// @param items   count point numbers (any order, repeats allowed)
/// @param points  points[items[k]] is the x, y, z of item k; all three
///                coordinates finite
/// @param seed    seed of the shuffle
void spatialSort(uint32_t* items, std::size_t count, const float* const* points,
                 uint64_t seed = kSpatialSortSeed);

}  // namespace zormesh
