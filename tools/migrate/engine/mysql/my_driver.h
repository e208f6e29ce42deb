// The MySQL driver: one dedicated Connector/C connection, and the parts that work on it, chosen
// once when it opens: a lock strategy (the named lock, or none with x-no-lock), the version
// table, the text runner and drop.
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
  Result<bool> versionTableExists() override { return versions_.exists(); }
  Error createVersionTable() override { return versions_.create(); }
  std::optional<LockHolder> lockHolder() override { return locker_->holder(); }
  std::vector<DriverStatement> statementsOf(Operation operation) const override;
  std::vector<DriverStatement> statementsOfWrite(const std::vector<VersionMark>& marks) const override {
    return {versions_.writeStatement(marks)};
  }
  std::vector<DriverStatement> statementsOfText(std::string_view text) const override {
    return texts_.statements(text);
  }

 private:
  MyDriver(std::unique_ptr<Connection> conn, const Settings& settings, const std::string& database, Observer& observer,
           std::vector<DriverStatement> opening);

  std::unique_ptr<Connection> conn_;
  Cluster cluster_;
  std::unique_ptr<Locker> locker_;
  VersionTable versions_;
  TextRunner texts_;
  bool locked_ = false;
  std::vector<DriverStatement> opening_;  // what open() sent, the cluster's state last
};

}  // namespace kovrin::mysql
