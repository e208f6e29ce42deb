#include "engine/postgres/pg_advisory_locker.h"

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

const char* const kPoolerMovesClients =
    "the likely cause is a connection pooler that moves a client between server connections (PgBouncer in "
    "transaction or statement mode): run migrations over a direct connection, or through session pooling";

Error AdvisoryLocker::lock(LockDeadline deadline) {
  if (locked_) return CantAcquireLock;
  std::string firstPid;
  if (auto e = takeKey(keys_.first, deadline, firstPid)) return e;
  std::string secondPid = firstPid;
  if (twoKeys()) {
    if (auto e = takeKey(keys_.second, deadline, secondPid)) {
      bool sent = true;
      return Error::join(e, releaseKey(keys_.first, firstPid, sent));
    }
  }
  locked_ = true;
  firstPid_ = firstPid;
  secondPid_ = secondPid;
  if (Error refused = checkTaken()) return Error::join(refused, unlock());
  return {};
}

Error AdvisoryLocker::takeKey(const std::string& key, LockDeadline deadline, std::string& pid) {
  using std::chrono::seconds;
  RoundTrip how;
  how.refusedOnceStopped = true;
  how.wait.deadline = deadline;
  const auto started = Clock::now();
  auto nextHolderNotice = started + kFirstHolderNotice;
  how.wait.firstTick = seconds(1);
  how.wait.tickEvery = seconds(1);
  how.wait.tick = [&] {
    const auto now = Clock::now();
    ctx_.observer.waiting("the database lock", std::chrono::duration_cast<seconds>(now - started));
    // Opening waits without limit: say who is waited for, after a few seconds and now and then.
    if (!deadline && now >= nextHolderNotice) {
      if (auto holder = ctx_.side.advisoryHolder(key))
        ctx_.observer.notice("waiting for the " + describeLockHolder(*holder));
      nextHolderNotice = now + kHolderNoticeEvery;
    }
  };
  const Statement statement = lockStatement(key);
  auto r = ctx_.conn.query(statement.sql, statement.params, how);
  if (r.ok()) {
    if (r.rows() > 0) pid = pidOf(r);
    if (r.stopped != Cutoff::stop) return {};  // a grant that beat the deadline's cancel is a grant
    bool sent = true;
    Error stopped = Error::ofKind(
        "interrupted by " + ctx_.stop.signalName() + ": the lock was granted as the run stopped and is released again",
        Stopped);
    return Error::join(driverError(statement.sql, "try lock failed", stopped), releaseKey(key, pid, sent));
  }
  if (r.stopped == Cutoff::deadline && !r.error.is(ConnectionLost)) {
    auto holder = ctx_.side.advisoryHolder(key);
    if (!holder) return LockTimeout;
    return Error::ofKind(LockTimeout.text() + "\n" + describeLockHolder(*holder), LockTimeout);
  }
  return driverError(statement.sql, "try lock failed", r.error);
}

Error AdvisoryLocker::releasedWithTheConnection() {
  locked_ = false;
  return Error::ofKind("no connection to the server: the database lock goes with the closed connection",
                       ConnectionLost);
}

Error AdvisoryLocker::releaseAnswer(const Reply& r, bool& sent) const {
  if (r.ok() && r.rows() > 0 && r.text(0, 0) == "t") return {};
  if (!r.ok()) sent = false;
  return r.ok() ? Error::make(
                      "can't unlock: the server connection did not hold the database lock "
                      "(pg_advisory_unlock returned false); " +
                      std::string(kPoolerMovesClients))
                : driverError(sql::unlock, "", r.error);
}

}  // namespace kovrin::postgres
