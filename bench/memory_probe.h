// Resident-memory readings of the current process for the insertion
// benchmarks, from /proc/self/status (Linux).
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace zormesh {
namespace bench {

/// Reads one "Name:   <n> kB" field of /proc/self/status.
/// @param field  e.g. "VmRSS" or "VmHWM"
/// @return the value in bytes, or -1 when the field cannot be read
inline int64_t readStatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream rest(line.substr(prefix.size()));
    int64_t kb = -1;
    rest >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

/// Resets the peak resident size (VmHWM) to the current resident size by
/// writing 5 to /proc/self/clear_refs, so that a later VmHWM is the peak of
/// what follows only and not of earlier work such as generating the points.
/// @return true when the kernel took the reset (VmHWM then equals VmRSS
///         within a page or two); false when the peak could not be reset and
///         VmHWM still includes everything since the process started
inline bool resetPeakResident() {
  {
    std::ofstream out("/proc/self/clear_refs");
    if (!out) return false;
    out << "5";
    out.flush();
    if (!out) return false;
  }
  const int64_t hwm = readStatusBytes("VmHWM");
  const int64_t rss = readStatusBytes("VmRSS");
  return hwm >= 0 && rss >= 0 && hwm - rss <= 64 * 1024;
}

/// Measures the peak resident growth of a stretch of work.
///
/// begin() resets the peak and records the resident size; end() reads the
/// peak. With a working reset the growth is exact to a page. Without it the
/// peak since process start is used, which is still right as long as nothing
/// before begin() used more memory than the measured work (the benchmarks
/// reserve their point arrays once, so their set-up has no transient peak);
/// `peakWasReset` tells which case applied.
struct PeakResidentMeter {
  int64_t baseline = -1;
  int64_t peak = -1;
  bool peakWasReset = false;

  void begin() {
    peakWasReset = resetPeakResident();
    baseline = readStatusBytes("VmRSS");
  }
  void end() { peak = readStatusBytes("VmHWM"); }

  /// Peak minus baseline in bytes (0 if the peak did not rise).
  int64_t growth() const {
    if (baseline < 0 || peak < 0) return -1;
    return peak > baseline ? peak - baseline : 0;
  }
  /// "clear_refs" or "hwm_since_start", printed with the figures.
  const char* method() const { return peakWasReset ? "clear_refs" : "hwm_since_start"; }
};

}  // namespace bench
}  // namespace zormesh
