// The one wait of the PostgreSQL driver. Every connect and every round trip (a query, a
// pipeline, a migration text, the lock) waits in poll() on the connection's socket beside the
// stop's wake descriptor, so that a stop or a deadline always ends it:
// - a stop requested while a round trip waits, or its deadline, cancels the statement on the
//   server; the wait then reads the statement's own answer (canceled, or completed just before);
// - the cancel request goes out on a short-lived thread (the client's cancel call blocks
//   without a limit against a server that accepts and never answers), and a server that has
//   not answered within kCancelLimit is given up: the caller closes the connection;
// - a round trip that starts once the stop was requested (the wind-down: the unlock, the
//   clean mark, the version read of the last line) may take kWindDown, and is canceled then.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/stop.h"

namespace kovrin::postgres {

using Clock = std::chrono::steady_clock;

// How long the server has to answer a cancel request before the connection is given up.
constexpr std::chrono::seconds kCancelLimit{5};
// How long a round trip that starts after the stop may take.
constexpr std::chrono::seconds kWindDown{2};

// How long a round trip may wait, and what to do meanwhile.
struct WaitPlan {
  std::optional<Clock::time_point> deadline;  // none: no limit of its own
  std::chrono::milliseconds firstTick{0};     // 0: no ticks
  std::chrono::milliseconds tickEvery{30000};
  std::function<void()> tick;  // called while the answer is still outstanding
};

// What ended a round trip before its answer.
enum class Cutoff { none, deadline, stop };

struct WaitOutcome {
  Cutoff cutoff = Cutoff::none;
  // After a cutoff: true when the wait gave up on the answer (the cancel request could not be
  // sent, or the server did not answer in time); the statement may still complete.
  bool abandoned = false;
  std::string why;  // what became of the cancel request, for the message
};

// What poll() saw: the socket is ready, the stop was requested, or the time ran out.
enum class Polled { ready, stopped, timedOut, failed };

// Waits until `fd` is ready for `events`, the stop is requested (when `watchStop`), or `until`.
Polled pollSocket(int fd, short events, const Stop& stop, bool watchStop, std::optional<Clock::time_point> until);

// One round trip's wait, from the moment its statements are handed to the client to the last
// result. The connection must be in non-blocking mode.
class RoundTripWait {
 public:
  RoundTripWait(PGconn* conn, const Stop& stop, const WaitPlan& plan);
  ~RoundTripWait();
  RoundTripWait(const RoundTripWait&) = delete;
  RoundTripWait& operator=(const RoundTripWait&) = delete;

  // Sends what is queued and waits until PQgetResult would not block. False: the connection
  // broke (PQerrorMessage tells), or the wait gave up after a cutoff (outcome().abandoned).
  bool ready();
  const WaitOutcome& outcome() const { return outcome_; }

 private:
  class CancelRequest;
  void cut(Cutoff why);

  PGconn* conn_;
  const Stop& stop_;
  const WaitPlan& plan_;
  bool windingDown_;  // started after the stop
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> nextTick_;
  Clock::time_point cutAt_{};
  std::shared_ptr<CancelRequest> cancel_;
  WaitOutcome outcome_;
};

}  // namespace kovrin::postgres
