// Trying a step again when its migration text gave up waiting for a table lock (x-table-lock-wait)
// with nothing of it applied: the application's queries queue behind a waiting ALTER for at most
// the limit, and between attempts they run freely. Each pause doubles with the attempt, from
// twice the limit up to kLongestPause, and is drawn at random from its upper half, so that
// replicas that collided do not come back together; no attempt starts later than the total
// bound after the first. Both drivers run their texts through this; each finds out in its own
// way whether an attempt may be repeated and who held the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/lock_holder.h"
#include "engine/observer.h"
#include "engine/shared/engine_options.h"
#include "engine/stop.h"

namespace kovrin {

// What the run saw of the lock an attempt waited for; either part may be unknown.
struct LockedOut {
  std::string table;
  std::optional<LockHolder> holder;
  // The server does not tell who holds the lock: `holder` is the likeliest session, the oldest
  // open transaction of another session.
  bool holderGuessed = false;
};

// "table servers, locked by server process 4711 (application psql, ...)"; "a table lock (its
// holder was not seen)" when neither is known; "a table lock, probably held by the oldest open
// transaction of another session: connection 17 (...)" for a guess.
std::string describeLockedOut(const LockedOut& seen);

// The pause before retry `retry` (1 for the second attempt): a duration d = limit * 2^retry, at
// most kLongestPause; the pause is d/2 + random * d/2, random in [0, 1).
constexpr std::chrono::milliseconds kLongestPause{30000};
std::chrono::milliseconds retryPause(std::chrono::milliseconds limit, int64_t retry, double random);

class LockRetries {
 public:
  using Clock = std::chrono::steady_clock;
  using Random = std::function<double()>;  // uniform in [0, 1)

  // The pauses end at once on `stop`. `random` empty: a generator seeded from the system's entropy.
  LockRetries(const TableLockWait& wait, Observer& observer, const Stop& stop, Random random = {});

  // The attempt under way, from 1.
  int64_t attempt() const { return attempt_; }

  enum class Next { again, exhausted, stopped };
  // After the attempt under way gave up a lock wait with nothing applied: when another attempt
  // may start, logs one line naming the table and its holder, pauses, and tells the observer
  // that the next attempt starts. `exhausted` when the attempts or the total ran out,
  // `stopped` when the stop ended the pause.
  Next afterLockedOut(const LockedOut& seen);

  // What a failure names as the blocker: `seen`, or, when the last attempt's wait ended before the
  // look-up answered, what an earlier attempt of the step saw.
  const LockedOut& blocker(const LockedOut& seen) const;

  // Why no further attempt was made, for the failure: "after 11 attempts (x-table-lock-retries=10)".
  std::string whyGivenUp() const;
  // What the failure adds once the attempts ran out: "; table servers, locked by ...: gave up
  // after 11 attempts of 200 ms (x-table-lock-retries=10); nothing of the text was applied".
  std::string gaveUpWords(const LockedOut& seen) const;
  // The cause of a failure that the stop made during a pause.
  std::string stoppedWords(const LockedOut& seen) const;
  // The limit as the messages show it: "200 ms".
  std::string limitWords() const;

 private:
  const TableLockWait wait_;
  Observer& observer_;
  const Stop& stop_;
  Random random_;
  Clock::time_point firstStarted_;
  int64_t attempt_ = 1;
  bool totalRanOut_ = false;
  LockedOut seenBefore_;  // the last attempt's that saw something
};

}  // namespace kovrin
