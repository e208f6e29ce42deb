// The MySQL driver: one dedicated Connector/C connection, server-side named lock.
#pragma once

#include <memory>
#include <string>

#include "engine/driver.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_settings.h"
#include "engine/stop.h"

namespace kovrin::mysql {

class MyDriver : public Driver {
 public:
  // Connects, learns the database and makes sure the version table exists.
  // `stop` (which must outlive the driver) ends every wait of the driver's connection.
  static Result<std::unique_ptr<Driver>> open(const Settings& given, Observer& observer, const Stop& stop);

  using Driver::lock;
  // GET_LOCK answers within its own 10 seconds, inside any deadline the engine sets.
  Error lock(LockDeadline deadline) override;
  Error unlock() override;
  Result<VersionState> readVersion() override;
  Error writeVersions(const std::vector<VersionMark>& marks) override;
  Error runText(std::string_view text) override;
  Error dropTables() override;
  std::string versionTableName() const override { return table_; }
  // Each statement of a text takes effect on its own.
  bool failedTextLeavesNothing() const override { return false; }

 private:
  MyDriver(std::unique_ptr<Connection> conn, Settings settings, Observer& observer, const Stop& stop)
      : conn_(std::move(conn)), settings_(std::move(settings)), observer_(observer), stop_(stop) {}
  void noticeCluster();
  Result<bool> versionTableExists();
  Error ensureVersionTable();
  std::optional<Failure> runWatched(std::string_view text);
  Result<std::vector<Row>> waitForNamedLock();

  std::unique_ptr<Connection> conn_;
  Settings settings_;
  Observer& observer_;
  const Stop& stop_;
  std::string databaseName_;
  std::string table_;
  std::string quotedTable_;
  std::string lockKey_;
  bool locked_ = false;
  Cluster cluster_;
};

}  // namespace kovrin::mysql
