// The observer of one run: notices always become logger lines; steps and long waits
// only when standard error is a terminal, so that scripts see the same output as before.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "cmd/migrate/logger.h"
#include "engine/observer.h"

namespace cli {

class RunObserver : public kovrin::Observer {
 public:
  // Waits shorter than this stay silent; a longer one is shown again at this interval.
  static constexpr std::chrono::seconds kQuietWait{3};
  static constexpr std::chrono::seconds kRepeatWait{10};

  RunObserver(Logger& log, bool showProgress) : log_(log), showProgress_(showProgress) {}

  void notice(const std::string& line) override { log_.print(line); }
  void stepStarted(const kovrin::StepEvent& step) override;
  void stepFinished(const kovrin::StepEvent& step, std::chrono::milliseconds took) override;
  void waiting(const std::string& what, std::chrono::seconds elapsed) override;
  void attemptStarted(int64_t attempt, int64_t attempts) override;

  // "up 2131 00002131_x.up.sql", "down 2131 -> 2130 00002131_x.down.sql": the step's name on a line.
  static std::string describe(const kovrin::StepEvent& step);

 private:
  Logger& log_;
  bool showProgress_;
  std::map<std::string, std::chrono::seconds> lastShown_;  // per thing waited for
  kovrin::StepEvent step_;                                 // the step under way
  int64_t attempts_ = 1;                                   // its attempts so far
};

}  // namespace cli
