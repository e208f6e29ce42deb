/*
 * Takes and releases the server's named lock on the driver's own connection, and sorts each reply
 * into granted, held by another, timed out, stopped or failed. An interruption is examined before
 * the failure and the rows, because a cancel can cross with a grant. Only a plain refusal leads to
 * the question of who holds the lock.
 */
#include "engine/mysql/my_lockers.h"

#include "engine/failure_kinds.h"
#include "engine/mysql/my_lock_holder.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/outcomes.h"
#include "engine/shared/driver_error.h"

namespace kovrin::mysql {

namespace {

Error tryLockFailed(const std::string& cause, const Error& kind) {
  return Error::ofKind(driverError(sql::lock, "try lock failed", Error::make(cause)).text(), kind);
}

// Looks at the rows whether or not the reply was interrupted, which is how lock() notices a grant
// that crossed with a cancel.
bool granted(const Reply& reply) {
  return !reply.failure && !reply.rows.empty() && !reply.rows[0].empty() && reply.rows[0][0] &&
         *reply.rows[0][0] == "1";
}

}  // namespace

Error NamedLock::lock(LockDeadline deadline) {
  const Stop& stop = conn_.stop();
  // A stopped run takes no lock any more.
  if (stop.requested()) return tryLockFailed("canceled by " + stop.signalName(), NotSent);
  WaitPlan plan;
  plan.deadline = deadline;
  plan.tick = [this](std::chrono::seconds elapsed) { observer_.waiting("the database lock", elapsed); };
  const DriverStatement take = lockStatements().front();
  Reply reply = conn_.query(take.text, {take.parameters.front()}, plan);
  const Interruption& cut = reply.interruption;
  if (cut.closed || cut.canceled()) {
    if (granted(reply)) {
      if (cut.by == Cutoff::deadline) return {};  // a grant that beat the deadline's cancel is a grant
      // The run is ending but its session may still be open, and would keep other runs out until
      // it closes.
      conn_.query(sql::unlock, {key_});
      return tryLockFailed(
          "canceled by " + stop.signalName() + ": the lock was granted as the run stopped and is released again",
          Stopped);
    }
    if (cut.by == Cutoff::deadline && cut.canceled()) return LockTimeout;
    std::string cause = stoppedCause(conn_, reply, "the lock's deadline");
    if (cut.closed)
      return tryLockFailed(cause + "; the server releases the lock with the closed session", ConnectionLost);
    return tryLockFailed(cause, cut.by == Cutoff::stop ? Stopped : LockTimeout);
  }
  if (reply.failure) return statementError(sql::lock, "try lock failed", *reply.failure);
  // GET_LOCK answers 1 for a grant, 0 when its wait ran out and NULL on an error, so NULL must not
  // pass for a lock held elsewhere.
  if (reply.rows.empty() || reply.rows[0].empty() || !reply.rows[0][0])
    return driverError(sql::lock, "try lock failed", Error::make("GET_LOCK returned NULL"));
  // The holder may let go before the side connection asks; the error then names none.
  if (!granted(reply)) return cantAcquireLockHeldBy(findLockHolder(conn_.config(), stop, key_));
  return {};
}

std::optional<LockHolder> NamedLock::holder() const { return findLockHolder(conn_.config(), conn_.stop(), key_); }

Error NamedLock::unlock() {
  if (conn_.closed()) return {};
  const DriverStatement release = unlockStatements().front();
  Reply reply = conn_.query(release.text, {release.parameters.front()});
  if (reply.ok()) return {};
  return statementError(conn_, sql::unlock, "", reply);
}

}  // namespace kovrin::mysql
