// What the program shows while it works: the stage it is in, how far along
// and how long it has run, on the program's own error stream.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zormesh_app {

/// How progress is shown.
enum class ProgressMode {
  Quiet,     ///< nothing (errors are printed by the caller)
  Terminal,  ///< one line rewritten in place ("\r", then erased to its end)
  Lines,     ///< one plain line at the start of each stage
};

/// The time one stage took.
struct StageTime {
  std::string name;
  double seconds = 0;
};

/// The stages of one run and their display. Stages follow each other: a
/// new stage ends the current one. Used by one thread at a time.
class ProgressDisplay {
 public:
  /// @param out   the stream to write to (stays owned by the caller; it
  ///              must outlive the display)
  /// @param mode  how to show progress
  ProgressDisplay(std::FILE* out, ProgressMode mode);
  /// Erases the progress line, so that an error printed after a failed run
  /// starts on a clean line.
  ~ProgressDisplay() { finish(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  /// Ends the current stage (if any) and starts `name` at 0 %.
  void beginStage(const std::string& name);

  /// The current stage is `fraction` (0..1, clamped) done. In terminal mode
  /// the line is rewritten when the shown percentage or tenth of a second
  /// changes, so that a callback called millions of times costs nothing.
  void advance(double fraction);

  /// A stage report from the library: begins `name` when it differs from the
  /// current stage, then advances to `fraction`.
  void report(const std::string& name, double fraction);

  /// Ends the current stage and erases the progress line (terminal mode),
  /// so that what follows starts on a clean line. Safe to call twice.
  void finish();

  /// Prints one line of the program ("zormesh: " is not added) unless quiet,
  /// erasing the progress line first; the progress line is redrawn after it.
  void note(const std::string& line);

  /// The stages that have ended, in order.
  const std::vector<StageTime>& stages() const { return stages_; }

  /// Seconds since the display was made.
  double elapsed() const;

 private:
  void draw();
  void endStage();

  std::FILE* out_;
  ProgressMode mode_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point stageStart_;
  std::string stage_;  ///< empty when no stage runs
  double fraction_ = 0;
  int shownPercent_ = -1;
  long shownTenths_ = -1;
  bool lineShown_ = false;
  std::vector<StageTime> stages_;
};

/// The mode for `out`: Quiet when `quiet`, Terminal when `out` is a
/// terminal, Lines otherwise.
ProgressMode progressModeFor(std::FILE* out, bool quiet);

}  // namespace zormesh_app
