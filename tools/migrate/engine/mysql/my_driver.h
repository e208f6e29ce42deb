// The MySQL driver: one dedicated Connector/C connection, and the parts that work on it, chosen
// once when it opens: a lock strategy (the named lock, none with x-no-lock, or the lease, after
// the named lock on a single server and alone on a cluster), the version table, the text runner
// and drop.
#pragma once

#include <memory>
#include <string>

#include "engine/driver.h"
#include "engine/locker.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_settings.h"
#include "engine/mysql/my_text_runner.h"
#include "engine/mysql/my_version_table.h"
#include "engine/shared/lease_locker.h"
#include "engine/stop.h"

namespace kovrin::mysql {

class MyDriver : public Driver {
 public:
  // Connects and learns the database; changes nothing (prepareVersionTable follows).
  // `stop` (which must outlive the driver) ends every wait of the driver's connection.
  static Result<std::unique_ptr<Driver>> open(const Settings& given, Observer& observer, const Stop& stop);

  using Driver::lock;
  Error lock(LockDeadline deadline) override;
  Error unlock() override;
  Result<VersionState> readVersion() override;
  Error writeVersions(const std::vector<VersionMark>& marks) override;
  Error runText(std::string_view text) override;
  Error dropTables() override;
  std::string versionTableName() const override { return versions_.name(); }
  // Each statement of a text takes effect on its own.
  bool failedTextLeavesNothing() const override { return false; }
  std::string adviceFor(const Error& failure) const override { return clusterAdvice(failure, cluster_); }
  Result<bool> versionTableExists() override { return versions_.exists(); }
  Error createVersionTable() override { return locker_->whileHeld(versions_.create()); }
  std::optional<LockHolder> lockHolder() override { return locker_->holder(); }
  std::vector<DriverStatement> statementsOf(Operation operation) const override;
  std::vector<DriverStatement> statementsOfWrite(const std::vector<VersionMark>& marks) const override;
  std::vector<DriverStatement> statementsOfText(std::string_view text) const override {
    return texts_.statements(text);
  }

 private:
  MyDriver(std::unique_ptr<Stop> stop, std::unique_ptr<Connection> conn, const Settings& settings,
           const std::string& database, Observer& observer, std::vector<DriverStatement> opening);
  // The lock strategy for these settings on this server or cluster.
  Error chooseLocker(const Settings& settings, const std::string& database, Observer& observer);

  // The stop every wait of the driver watches: the run's, and the loss of a lease.
  std::unique_ptr<Stop> stop_;
  std::unique_ptr<Connection> conn_;
  Cluster cluster_;
  std::unique_ptr<LeaseStatements> leaseStatements_;
  LeaseLocker* lease_ = nullptr;  // part of locker_ with x-lock=lease
  std::unique_ptr<Locker> locker_;
  VersionTable versions_;
  TextRunner texts_;
  bool locked_ = false;
  std::vector<DriverStatement> opening_;  // what open() sent, the cluster's state last
};

}  // namespace kovrin::mysql
