// The progress of one run, reported to the host and stopped by it.
//
// A run goes through named stages ("tetrahedralisation", "normals", ...);
// within a stage the work is counted in units (points inserted, tetrahedra
// evaluated). The host's callback hears the stage's name and the fraction
// done, from 0 at its start to 1 at its end, at most once per hundredth of
// the stage, always from the thread that runs the stage; its answer false
// asks the run to stop. Workers of a parallel stage only read the stop flag
// (stopRequested), so they can give up their share without calling the host.
//
// One Progress belongs to one run of one object: it is never shared between
// runs or objects.
#pragma once

#include <atomic>
#include <cstdint>

namespace zormesh {

/// Thrown by a stage once the host has asked the run to stop. The front ends
/// catch it, release what the run made and report the cancellation.
struct RunCancelled {};

class Progress {
 public:
  /// The host's callback: the stage, the fraction done, the host's pointer;
  /// false asks the run to stop.
  using Callback = bool (*)(const char* stage, double fraction, void* user);

  /// A progress that reports to nobody and is never stopped.
  Progress() = default;
  /// A progress that reports to callback (may be null) with user.
  Progress(Callback callback, void* user) : callback(callback), user(user) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Starts the stage `name` (a string of the library, kept by pointer) of
  /// `total` units and reports fraction 0.
  /// @throws RunCancelled when the host asks to stop
  void beginStage(const char* name, uint64_t total) {
    stage = name;
    units = total;
    nextReport = 0;
    report(0);
  }

  /// Tells that `done` units of the current stage are done (done only grows
  /// within a stage). Calls the host when another hundredth is complete.
  /// Call it from the stage's own thread only.
  /// @throws RunCancelled when the host asks to stop
  void advance(uint64_t done) {
    if (done >= nextReport && stage != nullptr) report(done);
  }

  /// Ends the current stage, reporting fraction 1.
  /// @throws RunCancelled when the host asks to stop
  void endStage() {
    if (stage == nullptr) return;
    reportFraction(1.0);
    stage = nullptr;
  }

  /// Whether the host has asked to stop; safe from any thread.
  bool stopRequested() const { return stopped.load(std::memory_order_relaxed); }

  /// Throws RunCancelled when the host has asked to stop; safe from any
  /// thread.
  void throwIfStopped() const {
    if (stopRequested()) throw RunCancelled();
  }

  /// The stage being run, or null between stages.
  const char* currentStage() const { return stage; }

  /// The units done at which the current stage reports next (the next
  /// whole hundredth); the largest value when it reports no more.
  uint64_t nextReportAt() const { return stage == nullptr ? UINT64_MAX : nextReport; }

 private:
  void report(uint64_t done) {
    // The next report waits for the next whole hundredth of the stage.
    const uint64_t hundredth = units / 100 + (units % 100 != 0 ? 1 : 0);
    nextReport = hundredth == 0 ? UINT64_MAX : (done / hundredth + 1) * hundredth;
    reportFraction(units == 0 ? 0.0 : static_cast<double>(done < units ? done : units) / static_cast<double>(units));
  }

  void reportFraction(double fraction) {
    if (callback != nullptr && !stopRequested() && !callback(stage, fraction, user)) {
      stopped.store(true, std::memory_order_relaxed);
    }
    throwIfStopped();
  }

  Callback callback = nullptr;
  void* user = nullptr;
  const char* stage = nullptr;
  uint64_t units = 0;
  uint64_t nextReport = 0;
  std::atomic<bool> stopped{false};
};

}  // namespace zormesh
