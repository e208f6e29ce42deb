/*
 * Turns the engine's events into log lines when progress is shown. The start of a step stores the
 * step and resets its attempt count, so that later attempts can name it and its finish can say how
 * many it took. Waits are thinned out by elapsed time, separately for each thing waited for.
 */
#include "cmd/migrate/progress.h"

#include <cstdio>

namespace cli {
namespace {

std::string versionWord(int64_t version) { return version < 0 ? "no version" : std::to_string(version); }

std::string seconds(std::chrono::milliseconds took) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3fs", static_cast<double>(took.count()) / 1000.0);
  return buffer;
}

}  // namespace

std::string RunObserver::describe(const kovrin::StepEvent& step) {
  std::string line = step.direction == kovrin::Direction::up
                         ? "up " + versionWord(step.target)
                         : "down " + versionWord(step.from) + " -> " + versionWord(step.target);
  if (!step.file.empty()) line += " " + step.file;
  return line;
}

void RunObserver::stepStarted(const kovrin::StepEvent& step) {
  step_ = step;
  attempts_ = 1;
  if (showProgress_) log_.print(describe(step) + ": started");
}

void RunObserver::stepFinished(const kovrin::StepEvent& step, std::chrono::milliseconds took) {
  if (!showProgress_) return;
  // The attempt count belongs to the stored step, so it is reported only when the finished step
  // has the same versions.
  const bool retried = step.target == step_.target && step.from == step_.from && attempts_ > 1;
  log_.print(describe(step) + ": done in " + seconds(took) +
             (retried ? " after " + std::to_string(attempts_) + " attempts" : ""));
}

void RunObserver::attemptStarted(int64_t attempt, int64_t attempts) {
  attempts_ = attempt;
  if (showProgress_)
    log_.print(describe(step_) + ": attempt " + std::to_string(attempt) + " of " + std::to_string(attempts));
}

void RunObserver::waiting(const std::string& what, std::chrono::seconds elapsed) {
  if (!showProgress_ || elapsed < kQuietWait) return;
  auto shown = lastShown_.find(what);
  // A wait shown at 3s stays silent until 13s. An elapsed time below the last one shown means a
  // new wait has begun, so it is printed without that pause.
  if (shown != lastShown_.end() && elapsed >= shown->second && elapsed - shown->second < kRepeatWait) return;
  lastShown_[what] = elapsed;
  log_.print("waiting for " + what + " (" + std::to_string(elapsed.count()) + "s so far)");
}

}  // namespace cli
