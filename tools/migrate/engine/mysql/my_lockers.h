// The MySQL driver's lock strategies (engine/locker.h), one chosen when the driver opens: the
// server's named lock, which GET_LOCK takes on the driver's connection and the end of that
// connection releases; or none at all (x-no-lock), which keeps no runs apart.
#pragma once

#include <string>

#include "engine/locker.h"
#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_queries.h"
#include "engine/observer.h"

namespace kovrin::mysql {

class NamedLock : public Locker {
 public:
  NamedLock(Connection& conn, std::string key, Observer& observer)
      : conn_(conn), key_(std::move(key)), observer_(observer) {}
  // GET_LOCK answers within its own 10 seconds; a deadline that comes first, or the stop,
  // cancels the wait on the server.
  Error lock(LockDeadline deadline) override;
  // A connection closed under a stopped statement releases the lock with its session: nothing
  // is sent then.
  Error unlock() override;
  std::optional<LockHolder> holder() const override;
  std::vector<DriverStatement> lockStatements() const override { return {{sql::lock, {key_}}}; }
  std::vector<DriverStatement> unlockStatements() const override { return {{sql::unlock, {key_}}}; }

 private:
  Connection& conn_;
  const std::string key_;
  Observer& observer_;
};

class NoLock : public Locker {
 public:
  Error lock(LockDeadline) override { return {}; }
  Error unlock() override { return {}; }
  std::optional<LockHolder> holder() const override { return std::nullopt; }
  std::vector<DriverStatement> lockStatements() const override { return {}; }
  std::vector<DriverStatement> unlockStatements() const override { return {}; }
};

}  // namespace kovrin::mysql
