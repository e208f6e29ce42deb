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
  if (showProgress_) log_.print(describe(step) + ": started");
}

void RunObserver::stepFinished(const kovrin::StepEvent& step, std::chrono::milliseconds took) {
  if (showProgress_) log_.print(describe(step) + ": done in " + seconds(took));
}

void RunObserver::waiting(const std::string& what, std::chrono::seconds elapsed) {
  if (!showProgress_ || elapsed < kQuietWait) return;
  auto shown = lastShown_.find(what);
  if (shown != lastShown_.end() && elapsed >= shown->second && elapsed - shown->second < kRepeatWait) return;
  lastShown_[what] = elapsed;
  log_.print("waiting for " + what + " (" + std::to_string(elapsed.count()) + "s so far)");
}

}  // namespace cli
