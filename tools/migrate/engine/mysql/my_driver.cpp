#include "engine/mysql/my_driver.h"

#include "engine/mysql/my_credentials.h"
#include "engine/mysql/my_dialect.h"
#include "engine/mysql/my_drop.h"
#include "engine/mysql/my_lease.h"
#include "engine/mysql/my_lockers.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/lock_key.h"
#include "engine/shared/locker_pair.h"

namespace kovrin::mysql {

namespace {

// How long the server's named lock waits, and so the lease's wait on MySQL: then "can't acquire lock".
constexpr std::chrono::seconds kServerLockWait{10};

std::string tableNameOf(const Settings& settings) {
  return settings.migrationsTable.empty() ? settings.defaultMigrationsTable : settings.migrationsTable;
}

ClusterLock clusterLockOf(const Settings& settings) {
  if (settings.leaseLock) return ClusterLock::lease;
  return settings.noLock ? ClusterLock::none : ClusterLock::named;
}

}  // namespace

MyDriver::MyDriver(std::unique_ptr<Stop> stop, std::unique_ptr<Connection> conn, const Settings& settings,
                   const std::string& database, Observer& observer, std::vector<DriverStatement> opening)
    : stop_(std::move(stop)),
      conn_(std::move(conn)),
      cluster_(detectCluster(*conn_, clusterLockOf(settings))),
      versions_(*conn_, database, tableNameOf(settings), cluster_, observer),
      texts_(*conn_, settings.statementTimeoutMs, settings.tableLockWait, cluster_, observer),
      opening_(std::move(opening)) {
  opening_.push_back({sql::clusterState, {}});  // detectCluster's
  if (cluster_.detected) observer.notice(clusterNotice(cluster_));
}

// On a single server the lease comes after the named lock, as every run takes it, so that runs
// without the lease are kept apart too; on a cluster, where the named lock holds on one node
// only, the lease alone, with reads that wait for what the cluster committed.
Error MyDriver::chooseLocker(const Settings& settings, const std::string& database, Observer& observer) {
  const std::string table = tableNameOf(settings);
  if (!settings.leaseLock) {
    if (settings.noLock)
      locker_ = std::make_unique<NoLock>();
    else
      locker_ = std::make_unique<NamedLock>(*conn_, mysqlLockKey(database, table), observer);
    return {};
  }
  if (cluster_.detected) {
    opening_.push_back({sql::causalReads, {}});
    Reply causal = conn_->run(sql::causalReads);
    if (!causal.ok() || causal.cut()) return statementError(*conn_, sql::causalReads, "", causal);
  }
  auto claim = LeaseClaim::forThisRun(table, settings.leaseLength);
  if (!claim.ok()) return claim.error;
  leaseStatements_ =
      std::make_unique<MyLeaseStatements>(*conn_, leaseTableName(table, dialect().nameLimit), cluster_.detected);
  auto lease =
      std::make_unique<LeaseLocker>(*leaseStatements_, std::move(claim.value), observer, *stop_, kServerLockWait);
  lease_ = lease.get();
  if (cluster_.detected)
    locker_ = std::move(lease);
  else
    locker_ = std::make_unique<LockerPair>(std::make_unique<NamedLock>(*conn_, mysqlLockKey(database, table), observer),
                                           std::move(lease));
  return {};
}

Result<std::unique_ptr<Driver>> MyDriver::open(const Settings& given, Observer& observer, const Stop& stop) {
  // The option files are read once; the run's other connections reuse what they gave.
  Settings settings = given;
  auto client = withOptionFileCredentials(given.client, observer);
  if (!client.ok()) return client.error;
  settings.client = std::move(client.value);
  auto driverStop = std::make_unique<Stop>(&stop);
  auto conn = Connection::open(settings.client, *driverStop);
  if (!conn.ok()) return conn.error;
  std::vector<DriverStatement> opening = conn.value->setUpStatements();
  std::string database = settings.databaseName;
  if (database.empty()) {
    opening.push_back({sql::currentDatabase, {}});
    Reply rows = conn.value->query(sql::currentDatabase, {});
    if (!rows.ok()) return statementError(*conn.value, sql::currentDatabase, "", rows);
    if (!rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0]) database = *rows.rows[0][0];
    if (database.empty()) return Error::make("no database name");
  }
  std::unique_ptr<MyDriver> d(
      new MyDriver(std::move(driverStop), std::move(conn.value), settings, database, observer, std::move(opening)));
  if (Error failure = d->chooseLocker(settings, database, observer)) return failure;
  return std::unique_ptr<Driver>(std::move(d));
}

std::vector<DriverStatement> MyDriver::statementsOf(Operation operation) const {
  switch (operation) {
    case Operation::opening:
      return opening_;
    case Operation::versionTableCheck:
      return {versions_.existsStatement()};
    case Operation::createVersionTable:
      return {versions_.createStatement()};
    case Operation::lock:
      return locker_->lockStatements();
    case Operation::unlock:
      return locker_->unlockStatements();
    case Operation::readVersion:
      break;
  }
  return {versions_.readStatement()};
}

Error MyDriver::lock(LockDeadline deadline) {
  if (locked_) return CantAcquireLock;
  if (Error failure = locker_->lock(deadline)) return failure;
  locked_ = true;
  return {};
}

Error MyDriver::unlock() {
  if (!locked_) return NotLocked;
  if (Error failure = locker_->unlock()) return failure;
  locked_ = false;
  return {};
}

Result<VersionState> MyDriver::readVersion() {
  auto read = versions_.read();
  if (!read.ok()) return locker_->whileHeld(read.error);
  return read;
}

std::vector<DriverStatement> MyDriver::statementsOfWrite(const std::vector<VersionMark>& marks) const {
  return versions_.writeStatements(marks, lease_ ? locker_.get() : nullptr);
}

// The lease is proved inside each mark's transaction; the other locks hold where they were taken.
Error MyDriver::writeVersions(const std::vector<VersionMark>& marks) {
  return locker_->whileHeld(versions_.write(marks, lease_ ? locker_.get() : nullptr));
}

Error MyDriver::runText(std::string_view text) { return locker_->whileHeld(texts_.run(text)); }

// The lease's table stays until the lease is released: then it goes too.
Error MyDriver::dropTables() {
  if (!lease_) return dropAllTables(*conn_);
  Error failure = dropAllTables(*conn_, lease_->table());
  if (!failure) lease_->dropTableOnRelease();
  return locker_->whileHeld(failure);
}

}  // namespace kovrin::mysql
