// The PostgreSQL driver: one dedicated libpq connection, session advisory lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/driver.h"
#include "engine/lock_holder.h"
#include "engine/postgres/pg_connection.h"
#include "engine/postgres/pg_settings.h"

namespace kovrin::postgres {

class PgDriver : public Driver {
 public:
  // Connects, learns database and schema and makes sure the version table exists.
  // `stop` (which must outlive the driver) ends every wait of the driver's connections.
  static Result<std::unique_ptr<Driver>> open(const Settings& settings, Observer& observer, const Stop& stop);

  using Driver::lock;
  Error lock(LockDeadline deadline) override;
  Error unlock() override;
  Result<VersionState> readVersion() override;
  Error writeVersions(const std::vector<VersionMark>& marks) override;
  Error runText(std::string_view text) override;
  Error dropTables() override;

 private:
  PgDriver(std::unique_ptr<Connection> conn, Settings settings, Observer& observer, const Stop& stop)
      : conn_(std::move(conn)), settings_(std::move(settings)), observer_(observer), stop_(stop) {}
  Error resolveNames();
  Error noSchema();
  Error refuseDependentsOutsideSchema();
  Error ensureVersionTable();
  // One advisory lock; `pid` is the server connection that took it (through a pooler).
  Error takeKey(const std::string& key, LockDeadline deadline, std::string& pid);
  // Releases one advisory lock; `sent` turns false when the statement itself failed.
  Error releaseKey(const std::string& key, const std::string& pid, bool& sent);
  Error releaseAnswer(const Reply& answer, bool& sent);
  // Frees a lock left on the pooled server connection `pid`; true when nothing holds it there now.
  bool releaseStranded(const std::string& key, const std::string& pid);
  std::optional<LockHolder> findHolder(const std::string& key);
  Result<std::unique_ptr<Connection>> openSideConnection() const;
  Error checkLockIsOnThisConnection();
  Error writePooledVersion(const VersionMark& mark);
  Error runPiece(const std::string& piece);
  std::string versionTable() const;  // q(schema).q(table)

  std::unique_ptr<Connection> conn_;
  Settings settings_;
  Observer& observer_;
  const Stop& stop_;
  std::string databaseName_;
  std::string schema_;       // the version table's schema
  std::string table_;        // the version table's name
  std::string lockKey_;      // from the names as the connection string gives them
  std::string databaseKey_;  // from the database's own name: the same for every form of connection string
  bool pooled_ = false;      // a pooler stands between the driver and the server
  std::string token_;        // marks the server connection that took the lock (through a pooler)
  std::string lockPid_;      // that server connection
  std::string databaseKeyPid_;
  bool locked_ = false;
};

}  // namespace kovrin::postgres
