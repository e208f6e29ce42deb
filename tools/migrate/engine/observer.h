// What a run reports while it works, besides its outcome: notices for standard error
// (a setting the server lacks, a pooler or a cluster, who holds the lock a run waits for)
// and progress events. The engine and the drivers never print; the command layer gives
// them an observer and decides what reaches the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kovrin {

enum class Direction { up, down };

struct StepEvent {
  int64_t from = -1;    // the version the step starts from; -1: no version
  int64_t target = -1;  // the version the step moves to; -1: no version
  Direction direction = Direction::up;
  std::string file;  // the migration file that runs; empty when the step has none
};

class Observer {
 public:
  virtual ~Observer() = default;

  // One line for the operator (no line break), shown whatever standard error is.
  virtual void notice(const std::string&) {}

  // Progress, which the command layer shows only on a terminal.
  virtual void stepStarted(const StepEvent&) {}
  virtual void stepFinished(const StepEvent&, std::chrono::milliseconds /*took*/) {}
  // A wait that has lasted `elapsed` so far for `what` (for example "the database lock").
  virtual void waiting(const std::string& /*what*/, std::chrono::seconds /*elapsed*/) {}
  // The step under way tries its text again (`attempt` counts from 1, of at most `attempts`),
  // after the text gave up waiting for a table lock.
  virtual void attemptStarted(int64_t /*attempt*/, int64_t /*attempts*/) {}

  // An observer that ignores everything.
  static Observer& none() {
    static Observer silent;
    return silent;
  }
};

}  // namespace kovrin
