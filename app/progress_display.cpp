// The progress line of the program.

#include "app/progress_display.h"

#include <unistd.h>

#include <algorithm>

namespace zormesh_app {

namespace {

/// Moves to the start of the line and erases it to its end (the ANSI
/// "erase in line" control), so that a shorter line leaves no tail of a
/// longer one.
constexpr const char* kEraseLine = "\r\033[K";

}  // namespace

// stageStart_ copies start_, which works because the class declares start_ first.
ProgressDisplay::ProgressDisplay(std::FILE* out, ProgressMode mode)
    : out_(out), mode_(mode), start_(std::chrono::steady_clock::now()), stageStart_(start_) {}

double ProgressDisplay::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Clearing stage_ marks that no stage runs, so a second call records nothing and draw prints
// nothing.
void ProgressDisplay::endStage() {
  if (stage_.empty()) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stageStart_).count();
  stages_.push_back({stage_, seconds});
  stage_.clear();
}

void ProgressDisplay::beginStage(const std::string& name) {
  // Must come before stage_ and stageStart_ are overwritten, as it records the old stage from
  // them.
  endStage();
  stage_ = name;
  stageStart_ = std::chrono::steady_clock::now();
  fraction_ = 0;
  shownPercent_ = -1;
  if (mode_ == ProgressMode::Lines) {
    std::fprintf(out_, "zormesh: %s ...\n", name.c_str());
    std::fflush(out_);
  } else if (mode_ == ProgressMode::Terminal) {
    draw();
  }
}

void ProgressDisplay::advance(double fraction) {
  fraction_ = std::clamp(fraction, 0.0, 1.0);
  if (mode_ != ProgressMode::Terminal || stage_.empty()) return;
  // Both values are truncated as in draw. After a draw at 0.427 and 12.34 s (42 and 123), a call
  // at 0.429 and 12.38 s writes nothing.
  const int percent = static_cast<int>(fraction_ * 100);
  const long tenths = static_cast<long>(elapsed() * 10);
  if (percent != shownPercent_ || tenths != shownTenths_) draw();
}

void ProgressDisplay::report(const std::string& name, double fraction) {
  // A name that comes back after another stage starts a new entry in stages_; times are not merged
  // by name.
  if (name != stage_) beginStage(name);
  advance(fraction);
}

void ProgressDisplay::draw() {
  if (mode_ != ProgressMode::Terminal || stage_.empty()) return;
  const double seconds = elapsed();
  shownPercent_ = static_cast<int>(fraction_ * 100);
  shownTenths_ = static_cast<long>(seconds * 10);
  std::fprintf(out_, "%szormesh: %s %3d%%  %.1f s", kEraseLine, stage_.c_str(), shownPercent_, seconds);
  std::fflush(out_);
  lineShown_ = true;
}

void ProgressDisplay::finish() {
  // Ends the stage first, so a later note finds stage_ empty and does not bring the progress line
  // back.
  endStage();
  if (lineShown_) {
    std::fputs(kEraseLine, out_);
    std::fflush(out_);
    lineShown_ = false;
  }
}

void ProgressDisplay::note(const std::string& line) {
  if (mode_ == ProgressMode::Quiet) return;
  if (lineShown_) {
    std::fputs(kEraseLine, out_);
    lineShown_ = false;
  }
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
  // Does nothing outside terminal mode or between stages, so note needs no test of its own.
  draw();
}

ProgressMode progressModeFor(std::FILE* out, bool quiet) {
  if (quiet) return ProgressMode::Quiet;
  // Keeps the erase control and the rewritten line out of files and pipes.
  return isatty(fileno(out)) ? ProgressMode::Terminal : ProgressMode::Lines;
}

}  // namespace zormesh_app
