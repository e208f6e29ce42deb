// The PostgreSQL driver: one dedicated libpq connection, session advisory lock.
#pragma once

#include <memory>
#include <string>

#include "driver.h"
#include "postgres/pg_connection.h"
#include "postgres/pg_settings.h"

namespace kovrin::postgres {

class PgDriver : public Driver {
 public:
  // Connects, learns database and schema and makes sure the version table exists.
  static Result<std::unique_ptr<Driver>> open(const Settings& settings, Observer& observer);

  Error lock() override;
  Error unlock() override;
  Result<VersionState> readVersion() override;
  Error writeVersion(int64_t version, bool dirty) override;
  Error writeVersions(const std::vector<VersionState>& marks) override;
  Error runText(std::string_view text) override;
  Error dropTables() override;

 private:
  PgDriver(std::unique_ptr<Connection> conn, Settings settings, Observer& observer)
      : conn_(std::move(conn)), settings_(std::move(settings)), observer_(observer) {}
  Error resolveNames();
  Error ensureVersionTable();
  Error runPiece(const std::string& piece);
  std::string versionTable() const;  // q(schema).q(table)

  std::unique_ptr<Connection> conn_;
  Settings settings_;
  Observer& observer_;
  std::string databaseName_;
  std::string schema_;        // the version table's schema
  std::string table_;         // the version table's name
  std::string lockKey_;
  bool locked_ = false;
};

}  // namespace kovrin::postgres
