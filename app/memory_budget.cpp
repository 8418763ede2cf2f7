// Memory figures of the machine and of the process.

#include "app/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <limits>

#include "app/exit_status.h"

namespace zormesh_app {

// Asks the system for memory figures, converts byte sizes from and to text, and refuses a run
// whose estimate is larger than the memory available. The functions share no state. A figure of 0
// means unknown: physicalMemoryBytes returns it when sysconf has no answer, and checkMemory takes
// it as no limit. A size text that cannot be parsed gives a false return, while a run that is too
// large throws CommandError.
std::uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t peakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  // Linux reports ru_maxrss in kilobytes.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024u;
}

bool parseByteSize(const std::string& text, std::uint64_t& bytes) {
  std::size_t i = 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the product cannot wrap: 1844674407370955161 still accepts a
    // final 5, which gives exactly 2^64 - 1, but not a 6.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
    ++i;
  }
  if (i == 0) return false;
  std::string suffix;
  for (; i < text.size(); ++i) suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  int shift = 0;
  if (!suffix.empty() && suffix != "B") {
    const char unit = suffix[0];
    // The suffix is upper case by now: "12gib" splits into unit G and rest "IB", so shift is 30
    // and the result 12884901888.
    const std::string rest = suffix.substr(1);
    if (rest != "" && rest != "B" && rest != "IB") return false;
    switch (unit) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      case 'T': shift = 40; break;
      default: return false;
    }
  }
  // Bits shifted out would be lost silently. With T the largest count is 16777215.
  if (shift > 0 && value > (kMax >> shift)) return false;
  bytes = value << shift;
  return true;
}

std::string describeBytes(std::uint64_t bytes) {
  char text[64];
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", b / (1ull << 30));
  } else if (bytes >= (1ull << 20)) {
    std::snprintf(text, sizeof text, "%.0f MiB", b / (1ull << 20));
  } else if (bytes >= (1ull << 10)) {
    std::snprintf(text, sizeof text, "%.0f KiB", b / (1ull << 10));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

void checkMemory(const std::string& what, std::uint64_t points, std::uint64_t bytesPerPoint,
                 std::uint64_t available) {
  if (available == 0) return;
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Clamps instead of wrapping, so that adding kBaseBytes below cannot overflow either.
  // bytesPerPoint must not be 0. One million points at 2000 bytes need 2016777216 bytes, shown as
  // "1.9 GiB".
  const std::uint64_t perPoints = points > (limit - kBaseBytes) / bytesPerPoint ? limit - kBaseBytes
                                                                                 : points * bytesPerPoint;
  const std::uint64_t needed = perPoints + kBaseBytes;
  if (needed <= available) return;
  throw CommandError(kExitOutOfMemory, what + " would need about " + describeBytes(needed) +
                                           " of memory, more than the " + describeBytes(available) +
                                           " available");
}

}  // namespace zormesh_app
