// How much memory a run will take, how much the machine has, and how much
// the process used.
#pragma once

#include <cstdint>
#include <string>

namespace zormesh_app {

/// Bytes per usable point that a run holds at its peak: the peak resident
/// size (getrusage) of release builds divided by the point count, measured
/// over 10^5 and 10^6 points, with about a fifth added. Measured:
///  - reconstruct, points on a sphere: 1,765 B/point at 10^5, 1,658 at 10^6
///    (sorted insertion, all threads; input order on one thread: 1,755 and
///    1,654);
///  - delaunay, points in a cube, .tet output: 1,201 and 1,179;
///  - interpolate, 10^5 sites in a cube, 1,000 queries: 1,661.
/// The estimate only has to tell a run that cannot fit from one that can;
/// a margin much larger would refuse runs that fit.
constexpr std::uint64_t kReconstructBytesPerPoint = 2000;
constexpr std::uint64_t kDelaunayBytesPerPoint = 1400;
constexpr std::uint64_t kInterpolateBytesPerPoint = 2000;
/// What any run takes before its first point: the program, the library
/// and the allocator's arenas.
constexpr std::uint64_t kBaseBytes = 16u << 20;

/// The machine's physical memory (sysconf), or 0 when it cannot be told.
std::uint64_t physicalMemoryBytes();

/// The peak resident size of the process so far (getrusage), in bytes.
std::uint64_t peakResidentBytes();

/// Parses a byte size given by the user: digits with an optional suffix K,
/// M, G or T (powers of 1024, case-insensitive, an optional trailing B or
/// iB).
/// @return false when `text` is not such a size or overflows 64 bits
bool parseByteSize(const std::string& text, std::uint64_t& bytes);

/// "1.5 GiB", "300 MiB", "12 KiB", "100 bytes".
std::string describeBytes(std::uint64_t bytes);

/// Refuses a run of `points` points at `bytesPerPoint` that would need more
/// than `available` bytes (0 = no limit known).
/// @param what  the run, as in "the reconstruction of 1000000 points"
/// @throws CommandError (out-of-memory status) naming what it would need
void checkMemory(const std::string& what, std::uint64_t points, std::uint64_t bytesPerPoint,
                 std::uint64_t available);

}  // namespace zormesh_app
