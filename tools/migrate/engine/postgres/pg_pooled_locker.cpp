#include "engine/postgres/pg_pooled_locker.h"

#include <optional>

#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

namespace {

// How long a stranded lock's server connection is given to become idle, over one unlock, and
// how often it is asked.
constexpr std::chrono::seconds kStrandedWait{2};
constexpr std::chrono::milliseconds kStrandedPoll{100};

}  // namespace

PooledLocker::PooledLocker(Context& context, LockKeys keys, std::string token)
    : AdvisoryLocker(context, std::move(keys)), token_(std::move(token)) {}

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
  strandedGiveUp_ = Clock::now() + kStrandedWait;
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
  bool freed = false;
  const std::string done = releaseStranded(key, pid, freed);
  if (freed) sent = true;
  return Error::make(failure.text() + "; " + done);
}

std::string PooledLocker::releaseStranded(const std::string& key, const std::string& pid, bool& freed) {
  auto answer = [&](Connection& c) -> std::optional<std::string> {
    auto r = c.query(sql::releaseStranded, {key, pid});
    if (!r.ok()) return std::nullopt;
    return r.rows() == 0 ? std::string("gone") : r.text(0, 0);
  };
  std::unique_ptr<Connection> other;
  auto ask = [&]() -> std::optional<std::string> {
    if (!other) {
      if (auto done = answer(ctx_.conn)) return done;
      // This run's own client connection is gone (the pooler drops a client whose server connection ended).
      auto opened = ctx_.side.open();
      if (!opened.ok()) return std::nullopt;
      other = std::move(opened.value);
    }
    return answer(*other);
  };
  // A server connection that serves another client is usually idle again within moments:
  // between that client's transactions it may be ended.
  std::optional<std::string> done = ask();
  while (done && done->rfind("busy", 0) == 0 && Clock::now() < strandedGiveUp_ &&
         !ctx_.stop.waitUntil(Clock::now() + kStrandedPoll))
    done = ask();
  const std::string process = "server process " + pid;
  freed = done && (*done == "released" || *done == "ended" || *done == "gone");
  if (!done || *done == "failed") return process + ", which held it, may still hold it";
  if (*done == "released") return process + ", which held it, released it";
  if (*done == "ended") return process + ", which held it and was idle, was ended, which released it";
  if (*done == "gone") return process + " does not hold it any more";
  // "busy <state>": ending it would end another client's work.
  return process + " still holds it and serves another client (state " + done->substr(5) +
         "), so it was left as it is: end it once it is idle (SELECT pg_terminate_backend(" + pid +
         ")), or the pooler frees it when it closes that connection";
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
