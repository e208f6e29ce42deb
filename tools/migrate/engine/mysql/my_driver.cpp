#include "engine/mysql/my_driver.h"

#include "engine/failure_kinds.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_lock_holder.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_watchdog.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/lock_key.h"
#include "engine/shared/statement_presence.h"
#include "engine/shared/text_codec.h"
#include "engine/shared/version_table.h"

namespace kovrin::mysql {

Result<std::unique_ptr<Driver>> MyDriver::open(const Settings& given, Observer& observer, const Stop& stop) {
  // The option files are read once; the run's other connections reuse what they gave.
  Settings settings = given;
  auto client = withOptionFileCredentials(given.client, observer);
  if (!client.ok()) return client.error;
  settings.client = std::move(client.value);
  auto conn = Connection::open(settings.client);
  if (!conn.ok()) return conn.error;
  std::unique_ptr<MyDriver> d(new MyDriver(std::move(conn.value), settings, observer, stop));
  d->databaseName_ = settings.databaseName;
  if (d->databaseName_.empty()) {
    auto rows = d->conn_->query(sql::currentDatabase, {});
    if (!rows.ok()) return driverError(sql::currentDatabase, "", rows.error);
    if (!rows.value.empty() && rows.value[0][0]) d->databaseName_ = *rows.value[0][0];
    if (d->databaseName_.empty()) return Error::make("no database name");
  }
  d->noticeCluster();
  d->table_ = settings.migrationsTable.empty() ? settings.defaultMigrationsTable : settings.migrationsTable;
  d->quotedTable_ = quoteMysqlIdentifier(d->table_);
  d->lockKey_ = mysqlLockKey(d->databaseName_, d->table_);
  if (auto e = d->ensureVersionTable()) return e;
  return std::unique_ptr<Driver>(std::move(d));
}

void MyDriver::noticeCluster() {
  cluster_ = detectCluster(*conn_);
  if (cluster_.detected) observer_.notice(clusterNotice(cluster_));
}

Result<bool> MyDriver::versionTableExists() {
  auto rows = conn_->query(sql::versionTableCandidates, {databaseName_, table_});
  if (!rows.ok()) return driverError(sql::versionTableCandidates, "", rows.error);
  for (const auto& row : rows.value)
    if (row[0] && *row[0] == table_) return true;
  return false;
}

Error MyDriver::ensureVersionTable() {
  return kovrin::ensureVersionTable(
      *this, [this] { return versionTableExists(); },
      [this]() -> Error {
        const std::string create = sql::createVersionTable(quotedTable_);
        if (auto f = conn_->run(create)) return driverError(create, "", f->error);
        return {};
      });
}

Error MyDriver::lock(LockDeadline) {
  if (locked_) return CantAcquireLock;
  if (settings_.noLock) {
    locked_ = true;
    return {};
  }
  auto rows = waitForNamedLock();
  if (!rows.ok()) return driverError(sql::lock, "try lock failed", rows.error);
  if (rows.value.empty() || !rows.value[0][0])
    return driverError(sql::lock, "try lock failed", Error::make("GET_LOCK returned NULL"));
  if (*rows.value[0][0] != "1") return cantAcquireLockHeldBy(findLockHolder(settings_.client, lockKey_));
  locked_ = true;
  return {};
}

Error MyDriver::unlock() {
  if (!locked_) return NotLocked;
  if (!settings_.noLock) {
    auto rows = conn_->query(sql::unlock, {lockKey_});
    if (!rows.ok()) return driverError(sql::unlock, "", rows.error);
  }
  locked_ = false;
  return {};
}

Result<VersionState> MyDriver::readVersion() {
  const std::string q = sql::readVersion(quotedTable_);
  unsigned number = 0;
  auto rows = conn_->query(q, {}, &number);
  if (!rows.ok()) {
    if (number == 0) return VersionState{};
    return driverError(q, "", rows.error);
  }
  if (rows.value.empty()) return VersionState{};
  if (rows.value.size() > 1) return manyVersionRows(quotedTable_);
  const Row& row = rows.value[0];
  auto version = codec::parseInt(row[0].value_or(""));
  if (!version.ok()) return driverError(q, "", version.error);
  return VersionState{version.value, row[1] && *row[1] != "0"};
}

// Every mark is its own serializable transaction (delete the row, insert the mark, commit), and
// all of them travel as one multi-statement text with the engine's own integers written in. The
// server stops at the first failing statement, so the outcome is that of the statements sent
// one by one: a failed delete or insert is rolled back and named, a failed start or commit is
// named with its message.
Error MyDriver::writeVersions(const std::vector<VersionMark>& marks) {
  enum class Role { start, change, commit };
  std::vector<std::string> batch;
  std::vector<Role> roles;
  for (const auto& mark : marks) {
    batch.insert(batch.end(), {sql::serializable, sql::begin, sql::deleteVersion(quotedTable_)});
    roles.insert(roles.end(), {Role::start, Role::start, Role::change});
    if (mark.writesRow) {
      batch.push_back(sql::insertVersion(quotedTable_, mark.state.version, mark.state.dirty));
      roles.push_back(Role::change);
    }
    batch.push_back(sql::commit);
    roles.push_back(Role::commit);
  }
  auto failed = conn_->runEach(batch);
  if (!failed) return {};
  const std::string& statement = batch.at(failed->index);
  const Error& cause = failed->failure.error;
  const unsigned number = failed->failure.number;
  switch (roles.at(failed->index)) {
    case Role::start:
      return driverError(statement, "transaction start failed", cause);
    case Role::commit:
      return withClusterConflictHint(driverError(statement, "transaction commit failed", cause), number, cluster_);
    case Role::change:
      break;
  }
  auto rb = conn_->run(sql::rollback);
  return withClusterConflictHint(driverError(statement, "", Error::join(cause, rb ? rb->error : Error{})), number,
                                 cluster_);
}

namespace {

// What callers act on in a failed text: a broken connection (the text may have taken effect:
// CR_SERVER_GONE_ERROR, CR_SERVER_LOST, ER_CONNECTION_KILLED), or the server's refusal.
const Error& failureKind(unsigned number) {
  if (number == 2006 || number == 2013 || number == 1927) return ConnectionLost;
  return StatementFailed;
}

}  // namespace

// A text is stopped on the server past the time limit or when the operator asks the
// program to stop; once a stop was asked for, no new text is sent.
std::optional<Failure> MyDriver::runWatched(std::string_view text) {
  if (auto stop = StatementWatchdog::stopRequested(stop_); !stop.empty())
    return Failure{0, Error::ofKind(stop, Stopped)};
  StatementWatchdog watchdog(settings_.client, conn_->threadId(), stop_, settings_.statementTimeoutMs);
  auto failure = conn_->run(text);
  std::string stopped = watchdog.finish();
  // Stopped counts as failed even when the call came back without an error: a statement
  // such as SLEEP ends early without one, and the rest of the text may not have run.
  if (stopped.empty()) {
    if (failure) failure->error = Error::ofKind(failure->error.text(), failureKind(failure->number));
    return failure;
  }
  if (failure) stopped += ": " + failure->error.text();
  return Failure{failure ? failure->number : 0,
                 stop_.requested() ? Error::ofKind(stopped, Stopped) : Error::make(stopped)};
}

Error MyDriver::runText(std::string_view text) {
  if (holdsNoStatement(text, CommentSyntax::mysql)) return {};
  if (auto failure = runWatched(text))
    return withClusterConflictHint(driverError(std::string(text), "migration failed", failure->error), failure->number,
                                   cluster_);
  return {};
}

// The server's wait for the named lock, which the operator's stop cuts short.
Result<std::vector<Row>> MyDriver::waitForNamedLock() {
  if (auto stop = StatementWatchdog::stopRequested(stop_); !stop.empty()) return Error::ofKind(stop, Stopped);
  StatementWatchdog watchdog(settings_.client, conn_->threadId(), stop_, 0,
                             [this](std::chrono::seconds elapsed) { observer_.waiting("the database lock", elapsed); });
  auto rows = conn_->query(sql::lock, {lockKey_});
  std::string stopped = watchdog.finish();
  if (stopped.empty()) return rows;
  if (rows.ok() && !rows.value.empty() && rows.value[0][0] && *rows.value[0][0] == "1") {
    // Granted just before the cancel: give it back, the run is stopping.
    conn_->query(sql::unlock, {lockKey_});
  }
  if (!rows.ok()) stopped += ": " + rows.error.text();
  return Error::ofKind(stopped, Stopped);
}

Error MyDriver::dropTables() {
  auto listed = conn_->query(sql::listTables, {});
  if (!listed.ok()) return driverError(sql::listTables, "", listed.error);
  std::vector<std::string> names;
  for (const auto& row : listed.value)
    if (row[0] && !row[0]->empty()) names.push_back(*row[0]);
  if (names.empty()) return {};
  if (auto f = conn_->run(sql::foreignKeysOff)) return driverError(sql::foreignKeysOff, "", f->error);
  Error result;
  for (const auto& name : names) {
    const std::string drop = sql::dropTable(quoteMysqlIdentifier(name));
    if (auto f = conn_->run(drop)) {
      result = driverError(drop, "", f->error);
      break;
    }
  }
  conn_->run(sql::foreignKeysOn);  // its own failure is ignored
  return result;
}

}  // namespace kovrin::mysql
