/*
 * Asks the server over a second connection who holds a lock or what a session waits for, and turns
 * the answers into notices while the run's own connection is blocked. Both wait plans call
 * waitOf() from their tick: watched() opens a connection for each tick, LockWatch passes in one it
 * keeps. A failed lookup yields an empty result, not an error, and the tick then stays silent.
 */
#include "engine/postgres/pg_side_lookups.h"

#include "engine/postgres/pg_queries.h"

namespace kovrin::postgres {

namespace {

constexpr const char* kSyncRepNotice =
    "waiting for a synchronous standby to confirm the commit: synchronous_standby_names is set on the server and "
    "no standby has confirmed (is it down?); a stop ends the run";

// Reads five adjacent columns of row 0, so the caller first checks that a row exists.
LockHolder holderFrom(const Reply& r, int firstColumn) {
  return LockHolder{"server process " + r.text(0, firstColumn),
                    r.text(0, firstColumn + 1),
                    r.text(0, firstColumn + 2),
                    r.text(0, firstColumn + 3),
                    r.text(0, firstColumn + 4),
                    ""};
}

}  // namespace

Result<std::unique_ptr<Connection>> SideLookups::open() const {
  return Connection::open(target_, Observer::none(), stop_, Opening::side);
}

std::optional<LockHolder> SideLookups::advisoryHolder(const std::string& key) const {
  return advisoryHolder(std::vector<std::string>{key});
}

std::optional<LockHolder> SideLookups::advisoryHolder(const std::vector<std::string>& keys) const {
  auto other = open();
  if (!other.ok()) return std::nullopt;
  for (const std::string& key : keys) {
    auto r = other.value->query(sql::lockHolder, {key});
    // A failed query counts like a key nobody holds: the next key is still tried.
    if (r.ok() && r.rows() > 0) return holderFrom(r, 0);
  }
  return std::nullopt;
}

std::optional<SideLookups::SessionWait> SideLookups::waitOf(const std::string& pid,
                                                            std::unique_ptr<Connection>* kept) const {
  std::unique_ptr<Connection> own;
  std::unique_ptr<Connection>& conn = kept ? *kept : own;
  // A kept connection that has closed is replaced here, so one drop does not end the watch.
  if (!conn || conn->closed()) {
    auto other = open();
    if (!other.ok()) return std::nullopt;
    conn = std::move(other.value);
  }
  auto r = conn->query(sql::sessionWait, {pid});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  SessionWait wait;
  wait.syncRep = r.text(0, 0) == "SyncRep";
  // Null in column 1 means no blocker; otherwise columns 1 to 5 describe it.
  if (!r.isNull(0, 1)) wait.blocker = holderFrom(r, 1);
  wait.table = r.text(0, 6);
  return wait;
}

WaitPlan SideLookups::watched(Observer& observer, const std::string& pid, const std::string& lockedWhat) const {
  WaitPlan plan;
  if (pid.empty()) return plan;
  plan.firstTick = kFirstHolderNotice;
  plan.tickEvery = kHolderNoticeEvery;
  // The tick holds `this` and the observer by reference, so both must outlive the plan.
  plan.tick = [this, &observer, pid, lockedWhat] {
    auto wait = waitOf(pid);
    if (!wait) return;
    if (wait->syncRep)
      observer.notice(kSyncRepNotice);
    else if (wait->blocker && !lockedWhat.empty())
      observer.notice("waiting for " + lockedWhat + ", locked by " + describeSession(*wait->blocker));
  };
  return plan;
}

WaitPlan LockWatch::plan() {
  seen_ = {};
  WaitPlan plan;
  if (pid_.empty()) return plan;
  plan.firstTick = every_;
  plan.tickEvery = every_;
  const auto started = Clock::now();
  nextSyncRepNotice_ = started + kFirstHolderNotice;
  plan.tick = [this] {
    auto wait = side_.waitOf(pid_, &conn_);
    if (!wait) return;
    // A tick that finds no table lock leaves the last one seen in place.
    if (wait->blocker && !wait->table.empty()) seen_ = {wait->table, wait->blocker};
    // Ticks can be far denser than notices: a 200 ms limit ticks about every 100 ms.
    if (wait->syncRep && Clock::now() >= *nextSyncRepNotice_) {
      observer_.notice(kSyncRepNotice);
      nextSyncRepNotice_ = Clock::now() + kHolderNoticeEvery;
    }
  };
  return plan;
}

}  // namespace kovrin::postgres
