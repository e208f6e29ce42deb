#include "engine/postgres/pg_pooled_locker.h"

#include <random>
#include <sstream>

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

namespace {

// A value no other run has, for marking the server connection that holds this run's lock.
std::string runToken() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random() << random() << random();
  return out.str();
}

}  // namespace

PooledLocker::PooledLocker(Context& context, LockKeys keys)
    : AdvisoryLocker(context, std::move(keys)), token_(runToken()) {}

Statement PooledLocker::lockStatement(const std::string& key) const { return {sql::pooledLock, {key, token_}}; }

Error PooledLocker::checkTaken() {
  if (secondPid_ == firstPid_) return {};
  return Error::make("the two database locks were taken on different server connections (" + firstPid_ + ", " +
                     secondPid_ + "): " + kPoolerMovesClients);
}

Error PooledLocker::unlock() {
  if (!locked_) return NotLocked;
  if (ctx_.conn.closed()) return releasedWithTheConnection();
  bool sent = true;
  Error failure;
  if (twoKeys()) failure = releaseKey(keys_.second, secondPid_, sent);
  failure = Error::join(failure, releaseKey(keys_.first, firstPid_, sent));
  if (sent) locked_ = false;
  return failure;
}

Error PooledLocker::releaseKey(const std::string& key, const std::string& pid, bool& sent) {
  const Statement unlock = unlockStatement(key);
  Error failure = releaseAnswer(ctx_.conn.query(unlock.text, unlock.parameters), sent);
  if (!failure || pid.empty()) return failure;
  // Through a pooler the lock stays with the server connection that took it for as long as
  // the pooler keeps that connection open.
  if (releaseStranded(key, pid)) {
    sent = true;
    return Error::make(failure.text() + "; server process " + pid + ", which held it, released it or was ended");
  }
  return Error::make(failure.text() + "; server process " + pid + " may still hold it");
}

bool PooledLocker::releaseStranded(const std::string& key, const std::string& pid) {
  auto released = [&](Connection& c) {
    auto r = c.query(sql::releaseStranded, {key, pid});
    return r.ok() ? std::optional<bool>(r.rows() == 0 || r.text(0, 0) == "t") : std::nullopt;
  };
  if (auto done = released(ctx_.conn)) return *done;
  // This run's own client connection is gone (the pooler drops a client whose server connection ended).
  auto other = ctx_.side.open();
  if (!other.ok()) return false;
  return released(*other.value).value_or(false);
}

// Inside the version write's transaction (which keeps one server connection): the write goes
// ahead only on the connection that holds this run's lock.
std::vector<DriverStatement> PooledLocker::confirmStatements() const {
  return {{sql::holdsLock, {keys_.first, token_, firstPid_}}};
}

Error PooledLocker::confirmHeld() {
  const Statement check = confirmStatements().front();
  auto r = ctx_.conn.query(check.text, check.parameters);
  if (!r.ok()) return driverError(sql::holdsLock, "", r.error);
  if (r.rows() > 0 && r.text(0, 0) == "t") return {};
  return Error::make(
      "the version was not written: the server connection of this transaction does not hold the run's database "
      "lock; " +
      std::string(kPoolerMovesClients));
}

}  // namespace kovrin::postgres
