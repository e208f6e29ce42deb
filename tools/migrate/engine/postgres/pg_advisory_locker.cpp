/*
 * Takes one or two advisory locks on the server and gives them back if taking them does not
 * finish. lock() runs takeKey() for each key in order, remembers which server connection granted
 * it, then lets the strategy object through checkTaken(). takeKey() does the waiting: its tick
 * reports progress, and its end tells a grant, a stop, a deadline and a failed statement apart.
 */
#include "engine/postgres/pg_advisory_locker.h"

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

const char* const kPoolerMovesClients =
    "the likely cause is a connection pooler that moves a client between server connections (PgBouncer in "
    "transaction or statement mode): run migrations over a direct connection, or through session pooling";

std::vector<std::string> AdvisoryLocker::keysInOrder() const {
  // PostgreSQL counts repeated grants of one advisory lock within a session, so taking equal keys
  // twice would need two unlocks.
  if (!twoKeys()) return {keys_.first};
  return {keys_.first, keys_.second};
}

Statement AdvisoryLocker::unlockStatement(const std::string& key) { return {sql::unlock, {key}}; }

std::vector<DriverStatement> AdvisoryLocker::lockStatements() const {
  std::vector<DriverStatement> statements;
  for (const std::string& key : keysInOrder()) statements.push_back(lockStatement(key));
  return statements;
}

std::vector<DriverStatement> AdvisoryLocker::unlockStatements() const {
  std::vector<DriverStatement> statements;
  const std::vector<std::string> keys = keysInOrder();
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) statements.push_back(unlockStatement(*key));
  return statements;
}

std::optional<LockHolder> AdvisoryLocker::holder() const { return ctx_.side.advisoryHolder(keysInOrder()); }

Error AdvisoryLocker::lock(LockDeadline deadline) {
  if (locked_) return CantAcquireLock;
  std::vector<std::string> pids;  // the server connection that took each key
  for (const std::string& key : keysInOrder()) {
    std::string pid;
    if (Error failure = takeKey(key, deadline, pid)) {
      // With pids empty the first key failed and nothing is held; otherwise the second failed and
      // only the first has to go back.
      if (pids.empty()) return failure;
      bool sent = true;
      return Error::join(failure, releaseKey(keys_.first, pids.front(), sent));
    }
    pids.push_back(pid);
  }
  // Set before checkTaken(), so the unlock() after a refusal finds the lock marked as held. With a
  // single key both pids are the same one.
  locked_ = true;
  firstPid_ = pids.front();
  secondPid_ = pids.back();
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
      // Asked through ctx_.side, as ctx_.conn is still busy with the lock statement.
      if (auto holder = ctx_.side.advisoryHolder(key))
        ctx_.observer.notice("waiting for the " + describeLockHolder(*holder));
      nextHolderNotice = now + kHolderNoticeEvery;
    }
  };
  const Statement statement = lockStatement(key);
  auto r = ctx_.conn.query(statement.text, statement.parameters, how);
  if (r.ok()) {
    if (r.rows() > 0) pid = pidOf(r);
    if (r.stopped != Cutoff::stop) return {};  // a grant that beat the deadline's cancel is a grant
    // lock() stores no pid for a key that fails here, so this key has to be released before
    // returning.
    bool sent = true;
    Error stopped = Error::ofKind(
        "interrupted by " + ctx_.stop.signalName() + ": the lock was granted as the run stopped and is released again",
        Stopped);
    return Error::join(driverError(statement.text, "try lock failed", stopped), releaseKey(key, pid, sent));
  }
  // A deadline whose cancel went unconfirmed closes the connection and answers ConnectionLost;
  // that falls through to the plain failure, not LockTimeout.
  if (r.stopped == Cutoff::deadline && !r.error.is(ConnectionLost)) {
    auto holder = ctx_.side.advisoryHolder(key);
    if (!holder) return LockTimeout;
    return Error::ofKind(LockTimeout.text() + "\n" + describeLockHolder(*holder), LockTimeout);
  }
  return driverError(statement.text, "try lock failed", r.error);
}

Error AdvisoryLocker::releasedWithTheConnection() {
  locked_ = false;
  return Error::ofKind("no connection to the server: the database lock goes with the closed connection",
                       ConnectionLost);
}

Error AdvisoryLocker::releaseAnswer(const Reply& r, bool& sent) const {
  // An answer of "f" leaves `sent` as it was, since the statement did run; only a failed statement
  // turns it false.
  if (r.ok() && r.rows() > 0 && r.text(0, 0) == "t") return {};
  if (!r.ok()) sent = false;
  return r.ok() ? Error::make(
                      "can't unlock: the server connection did not hold the database lock "
                      "(pg_advisory_unlock returned false); " +
                      std::string(kPoolerMovesClients))
                : driverError(sql::unlock, "", r.error);
}

}  // namespace kovrin::postgres
