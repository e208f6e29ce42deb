// What the run asks from a short second connection while its own connection waits: who holds
// the database lock, and what the run's session waits for (a lock another session holds, a
// synchronous standby that confirms no commit). Such a wait names its cause after a few seconds
// and again now and then, through the observer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/lock_holder.h"
#include "engine/observer.h"
#include "engine/postgres/pg_connection.h"
#include "engine/postgres/pg_startup.h"
#include "engine/shared/lock_retries.h"
#include "engine/stop.h"

namespace kovrin::postgres {

class SideLookups {
 public:
  SideLookups(Target target, const Stop& stop) : target_(std::move(target)), stop_(stop) {}

  // A short second connection; it reports no notices of its own.
  Result<std::unique_ptr<Connection>> open() const;

  // The session that holds the advisory lock `key` in this database.
  std::optional<LockHolder> advisoryHolder(const std::string& key) const;
  // The session that holds the first of `keys` that is held, asked on one connection.
  std::optional<LockHolder> advisoryHolder(const std::vector<std::string>& keys) const;

  // What the server process `pid` waits for, as the server shows it; asked on `kept` when
  // given (opened there when it is not yet), otherwise on a connection of its own.
  struct SessionWait {
    bool syncRep = false;               // a commit waits for a synchronous standby
    std::optional<LockHolder> blocker;  // a session holding a lock it waits for
    std::string table;                  // the table whose lock it waits for; empty: none, or not a table's
  };
  std::optional<SessionWait> waitOf(const std::string& pid, std::unique_ptr<Connection>* kept = nullptr) const;

  // A wait for the run's session `pid` that says what holds it up: the session locking
  // `lockedWhat` ("the version table schema_migrations"; empty: locks are not named), or a
  // synchronous standby that does not confirm the commit.
  WaitPlan watched(Observer& observer, const std::string& pid, const std::string& lockedWhat) const;

 private:
  Target target_;
  const Stop& stop_;
};

// Watches the run's session while a migration text runs under a table-lock limit: every
// `every` (half the limit, so that no lock wait of the limit's length goes unseen) it asks
// what the session waits for, over one second connection kept while the text runs, and keeps
// the table and the holder of the last lock wait it saw; a commit that waits for a synchronous
// standby is named as by SideLookups::watched().
class LockWatch {
 public:
  LockWatch(const SideLookups& side, Observer& observer, std::string pid, std::chrono::milliseconds every)
      : side_(side), observer_(observer), pid_(std::move(pid)), every_(every) {}

  // The plan of one attempt's round trip; forgets what the attempt before saw.
  WaitPlan plan();
  const LockedOut& seen() const { return seen_; }

 private:
  const SideLookups& side_;
  Observer& observer_;
  const std::string pid_;
  const std::chrono::milliseconds every_;
  std::unique_ptr<Connection> conn_;
  LockedOut seen_;
  std::optional<Clock::time_point> nextSyncRepNotice_;
};

}  // namespace kovrin::postgres
