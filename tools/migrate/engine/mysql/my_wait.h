// The one wait of the MySQL driver. Every call on a connection runs through Connector/C's
// non-blocking interface (the ..._start and ..._cont calls) and waits here, in poll() on the
// connection's socket beside the stop's wake descriptor, until the answer arrives, the operator's
// stop is requested or the call's deadline passes. Then the statement is cancelled on the server
// (KILL QUERY from a second connection, opened only then); a call that has not come back within
// kCancelLimit has its connection closed, so that no stop waits longer for the server. No thread.
#pragma once

#include <mysql.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/stop.h"

namespace kovrin::mysql {

using Clock = std::chrono::steady_clock;

// How long a cut-short call may still take to come back before its connection is closed.
constexpr std::chrono::seconds kCancelLimit{5};
// How long a call sent after the stop may take (the release of the lock, a version mark written
// back, the read for the report) before it is cancelled like any other.
constexpr std::chrono::seconds kCleanUpLimit{2};
// A KILL QUERY that reaches the server before the statement starts stops nothing, so it is
// repeated at this pace while the call has not come back.
constexpr std::chrono::milliseconds kCancelRepeat{500};

enum class Cutoff { none, stop, deadline };

// What became of a call that the stop or its deadline cut short.
struct Interruption {
  Cutoff by = Cutoff::none;
  bool accepted = false;  // the server accepted a KILL QUERY for the call
  bool closed = false;    // the call had not come back within kCancelLimit: the connection was closed
  std::string notSent;    // why no KILL QUERY was accepted, when none was
  // The server confirmed the cancel: it accepted the KILL QUERY and the call then came back.
  bool canceled() const { return accepted && !closed; }
  explicit operator bool() const { return by != Cutoff::none; }
};

// What one call may wait for besides its answer.
struct WaitPlan {
  std::optional<Clock::time_point> deadline;
  // Called about once a second while the answer is awaited, with the time waited so far.
  std::function<void(std::chrono::seconds)> tick;
  // false: a cut-short call is not cancelled on the server, its connection is closed at once
  // (a connect, or a short question on a side connection).
  bool cancelOnServer = true;
};

// Sends the server's cancel for the call in flight, giving up at `until`; true when the server
// accepted it, otherwise `why` says what went wrong.
using CancelCall = std::function<bool(Clock::time_point until, std::string& why)>;

// One call on a connection (a statement with all its results, which may take several calls of
// the library), waited for as a whole: the stop and the deadline cut it once, the cancel goes on
// until the call has come back, and the time limits count from its start.
class Wait {
 public:
  Wait(MYSQL* handle, const WaitPlan& plan, const Stop& stop, CancelCall cancel);

  // Drives one non-blocking library call to its end: `status` is what its ..._start returned,
  // `resume(ready)` calls its ..._cont with the events that occurred and returns what it waits
  // for next (0: done). False when the connection had to be closed under it.
  bool drive(int status, const std::function<int(int)>& resume);

  const Interruption& interruption() const { return cut_; }

 private:
  void checkCutoff(Clock::time_point now);
  std::optional<Clock::time_point> nextWake(Clock::time_point now, std::optional<Clock::time_point> library) const;

  MYSQL* handle_;
  const WaitPlan& plan_;
  const Stop& stop_;
  CancelCall cancel_;
  Clock::time_point started_;
  // A call sent after the stop is the run's clean-up, bounded by kCleanUpLimit.
  bool cleanUp_;
  Clock::time_point nextTick_;
  Interruption cut_;
  Clock::time_point giveUp_{}, nextCancel_{};
};

// The words for a call that the stop or its deadline ended: "canceled by SIGTERM", "canceled
// after exceeding <deadline>", or, when the server did not confirm a cancel, what was done
// instead and that the statement may still complete there. `deadline` names the deadline ("the
// statement time limit of 300 ms").
std::string describeInterruption(const Interruption& cut, const Stop& stop, const std::string& deadline);

}  // namespace kovrin::mysql
