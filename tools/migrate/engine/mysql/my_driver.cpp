#include "engine/mysql/my_driver.h"

#include "engine/mysql/my_credentials.h"
#include "engine/mysql/my_drop.h"
#include "engine/mysql/my_lockers.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/lock_key.h"

namespace kovrin::mysql {

namespace {

std::string tableNameOf(const Settings& settings) {
  return settings.migrationsTable.empty() ? settings.defaultMigrationsTable : settings.migrationsTable;
}

std::unique_ptr<Locker> lockerFor(const Settings& settings, Connection& conn, const std::string& database,
                                  Observer& observer) {
  if (settings.noLock) return std::make_unique<NoLock>();
  return std::make_unique<NamedLock>(conn, mysqlLockKey(database, tableNameOf(settings)), observer);
}

}  // namespace

MyDriver::MyDriver(std::unique_ptr<Connection> conn, const Settings& settings, const std::string& database,
                   Observer& observer, std::vector<DriverStatement> opening)
    : conn_(std::move(conn)),
      cluster_(detectCluster(*conn_)),
      locker_(lockerFor(settings, *conn_, database, observer)),
      versions_(*conn_, database, tableNameOf(settings), cluster_, observer),
      texts_(*conn_, settings.statementTimeoutMs, settings.tableLockWait, cluster_, observer),
      opening_(std::move(opening)) {
  opening_.push_back({sql::clusterState, {}});  // detectCluster's
  if (cluster_.detected) observer.notice(clusterNotice(cluster_));
}

Result<std::unique_ptr<Driver>> MyDriver::open(const Settings& given, Observer& observer, const Stop& stop) {
  // The option files are read once; the run's other connections reuse what they gave.
  Settings settings = given;
  auto client = withOptionFileCredentials(given.client, observer);
  if (!client.ok()) return client.error;
  settings.client = std::move(client.value);
  auto conn = Connection::open(settings.client, stop);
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
  return std::unique_ptr<Driver>(new MyDriver(std::move(conn.value), settings, database, observer, std::move(opening)));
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

Result<VersionState> MyDriver::readVersion() { return versions_.read(); }

Error MyDriver::writeVersions(const std::vector<VersionMark>& marks) {
  if (Error lost = locker_->confirmHeld()) return lost;
  return versions_.write(marks);
}

Error MyDriver::runText(std::string_view text) { return texts_.run(text); }

Error MyDriver::dropTables() { return dropAllTables(*conn_); }

}  // namespace kovrin::mysql
