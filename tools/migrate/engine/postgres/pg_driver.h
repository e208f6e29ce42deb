// The PostgreSQL driver: one dedicated libpq connection, composed of a lock strategy and a
// version writer chosen once at opening (a direct connection, a pooler that pins sessions, a
// lease with or without the session lock), the version table, the text runner and drop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/driver.h"
#include "engine/locker.h"
#include "engine/postgres/pg_advisory_locker.h"
#include "engine/postgres/pg_connection.h"
#include "engine/postgres/pg_context.h"
#include "engine/postgres/pg_settings.h"
#include "engine/postgres/pg_side_lookups.h"
#include "engine/postgres/pg_text_runner.h"
#include "engine/postgres/pg_version_table.h"
#include "engine/shared/lease_locker.h"
#include "engine/stop.h"

namespace kovrin::postgres {

class PgDriver : public Driver {
 public:
  // Connects and learns database and schema; changes nothing (prepareVersionTable follows).
  // `stop` (which must outlive the driver) ends every wait of the driver's connections.
  static Result<std::unique_ptr<Driver>> open(const Settings& settings, Observer& observer, const Stop& stop);
  ~PgDriver() override;

  using Driver::lock;
  Error lock(LockDeadline deadline) override { return locker_->lock(deadline); }
  Error unlock() override { return locker_->unlock(); }
  Result<VersionState> readVersion() override;
  Error writeVersions(const std::vector<VersionMark>& marks) override {
    return locker_->whileHeld(writer_->write(marks));
  }
  Error runText(std::string_view text) override { return locker_->whileHeld(texts_->run(text)); }
  Error dropTables() override;
  std::string versionTableName() const override { return tableName_; }
  // One simple query is one implicit transaction; pieces of x-multi-statement are one each.
  bool failedTextLeavesNothing() const override { return !settings_.multiStatement; }
  Result<bool> versionTableExists() override { return versionTable_->exists(); }
  Error createVersionTable() override { return locker_->whileHeld(versionTable_->create()); }
  std::optional<LockHolder> lockHolder() override { return locker_->holder(); }
  std::vector<DriverStatement> statementsOf(Operation operation) const override;
  std::vector<DriverStatement> statementsOfWrite(const std::vector<VersionMark>& marks) const override {
    return writer_->statements(marks);
  }
  std::vector<DriverStatement> statementsOfText(std::string_view text) const override {
    return texts_->statements(text);
  }

 private:
  PgDriver(std::unique_ptr<Stop> stop, std::unique_ptr<Connection> conn, Settings settings, Observer& observer);
  // The session's facts, the version table's place and the lock strategy for them.
  Error settle();
  Error noSchema();
  // The lease for the version table `table` in `schema`, alone or after the session lock.
  Error chooseLease(const std::string& schema, const std::string& table, LockKeys keys, bool pooled);
  // A query of the opening, which the opening's statements list.
  Reply openingQuery(const std::string& sql);

  // The stop every wait of the driver watches: the run's, and the loss of a lease.
  std::unique_ptr<Stop> stop_;
  std::unique_ptr<Connection> conn_;
  Settings settings_;
  SideLookups side_;
  Context ctx_;
  std::unique_ptr<VersionTable> versionTable_;
  std::string sessionSchema_;  // the session's current schema at opening
  std::unique_ptr<LeaseStatements> leaseStatements_;
  LeaseLocker* lease_ = nullptr;  // part of locker_ with x-lock=lease
  std::unique_ptr<Locker> locker_;
  std::unique_ptr<VersionWriter> writer_;
  std::unique_ptr<TextRunner> texts_;
  std::string tableName_;                 // for reports: the table, after its schema when the option names one
  std::vector<DriverStatement> opening_;  // what settle() sent
};

}  // namespace kovrin::postgres
