/*
 * Opens the PostgreSQL session, learns its facts and fixes for the driver's whole life how runs
 * are kept apart and how versions are written. open() connects and then runs settle(), which must
 * succeed before any other call, because it creates the version table object, text runner, locker
 * and writer that the rest delegates to. These parts share one Context, and so one connection and
 * one stop. A pooler, the lease option or neither decides which locker and writer are built.
 */
#include "engine/postgres/pg_driver.h"

#include "engine/failure_kinds.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/pg_drop.h"
#include "engine/postgres/pg_lease.h"
#include "engine/postgres/pg_pooled_locker.h"
#include "engine/postgres/pg_queries.h"
#include "engine/postgres/pg_session_locker.h"
#include "engine/postgres/pg_version_writers.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/lock_key.h"
#include "engine/shared/locker_pair.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

const std::string kPoolerNotice =
    "connected through a connection pooler: " + std::string(poolerOption.info.name) +
    "=session states that it keeps this run on one server connection, which the database lock needs; a lock found "
    "on another server connection fails the run";

const std::string kLeaseNotice =
    "connected through a connection pooler: " + std::string(lockOption.info.name) +
    "=lease keeps runs apart with the lease alone (a session lock cannot hold through a pooler)";

const Error PoolerRefused = Error::make(
    "connected through a connection pooler (the server's process id differs from the one given at connection "
    "start-up): the database lock needs a direct connection or session pooling, as a pooler in transaction or "
    "statement mode hands the lock and the run's statements to different server connections; connect directly, "
    "add " +
    std::string(poolerOption.info.name) +
    "=session when the pooler keeps each client on one server connection, or add " + std::string(lockOption.info.name) +
    "=lease to keep runs apart with a lease in a table, which holds through transaction pooling too");

const Error StandbyRefused =
    Error::make("the server is a read-only hot standby (pg_is_in_recovery() is true): point the tool at the primary");

// The client check as the server shows it when nothing set it: "0" (off).
bool checkIsOff(const Reply& facts) { return facts.isNull(0, 4) || facts.text(0, 4) == "0"; }

}  // namespace

// The initialisers depend on the declaration order of the members: side_ reads settings_ and
// *stop_, and ctx_ binds references to the connection, side_ and the stop. The server pid stays
// empty until settle() fills it in.
PgDriver::PgDriver(std::unique_ptr<Stop> stop, std::unique_ptr<Connection> conn, Settings settings, Observer& observer)
    : stop_(std::move(stop)),
      conn_(std::move(conn)),
      settings_(std::move(settings)),
      side_(Target{settings_.clientUrl, settings_.secrets()}, *stop_),
      ctx_{*conn_, side_, observer, *stop_, ""} {}

// Members are destroyed in reverse order of declaration, so the writer and locker go before the
// lease statements, version table and connection they were built on.
PgDriver::~PgDriver() = default;

Result<std::unique_ptr<Driver>> PgDriver::open(const Settings& settings, Observer& observer, const Stop& stop) {
  // Held on the heap so that its address stays the same when ownership moves into the driver; the
  // connection is opened with a reference to it.
  auto driverStop = std::make_unique<Stop>(&stop);
  auto conn = Connection::open(Target{settings.clientUrl, settings.secrets()}, observer, *driverStop);
  if (!conn.ok()) return conn.error;
  std::unique_ptr<PgDriver> driver(new PgDriver(std::move(driverStop), std::move(conn.value), settings, observer));
  // On failure the driver is destroyed on return, and the connection it owns goes with it.
  if (auto e = driver->settle()) return e;
  return std::unique_ptr<Driver>(std::move(driver));
}

Reply PgDriver::openingQuery(const std::string& sql) {
  // Listed before it is sent, so a query that fails still appears among the opening's statements.
  opening_.push_back({sql, {}});
  return conn_->query(sql);
}

std::vector<DriverStatement> PgDriver::statementsOf(Operation operation) const {
  switch (operation) {
    case Operation::opening:
      return opening_;
    case Operation::versionTableCheck:
      return {versionTable_->existsStatement()};
    case Operation::createVersionTable:
      return {versionTable_->createStatement()};
    case Operation::lock:
      return locker_->lockStatements();
    case Operation::unlock:
      return locker_->unlockStatements();
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    case Operation::readVersion:
      break;
  }
  return {versionTable_->readStatement()};
}

Error PgDriver::settle() {
  std::string databaseName = settings_.databaseName;
  if (databaseName.empty()) {
    auto r = openingQuery(sql::currentDatabase);
    if (!r.ok()) return driverError(sql::currentDatabase, "", r.error);
    if (r.rows() > 0 && !r.isNull(0, 0)) databaseName = r.text(0, 0);
    // Catches no row, a null and an empty name alike; the lock keys below are built from this
    // name.
    if (databaseName.empty()) return Error::make("no database name");
  }
  // Columns as read below: 0 current schema, 1 server pid, 2 the server's own database name, 3
  // whether it is in recovery, 4 the client check.
  auto r = openingQuery(sql::sessionFacts);
  if (!r.ok()) return driverError(sql::sessionFacts, "", r.error);
  // A hot standby takes every read and refuses every write, in words that never say why.
  if (r.rows() > 0 && r.text(0, 3) == "t") return StandbyRefused;
  if (r.rows() == 0 || r.isNull(0, 0)) return noSchema();
  std::string schema = r.text(0, 0);
  sessionSchema_ = schema;
  ctx_.serverPid = r.text(0, 1);
  // Pooled means that the process answering is not the one announced at start-up: an announced 17
  // against a reported "4242", for example.
  const bool pooled = ctx_.serverPid != std::to_string(conn_->announcedPid());
  const std::string ownDatabaseName = r.text(0, 2);
  // The lease is tested first, so with it a pooler is accepted even when x-pooler was not given.
  if (pooled && settings_.leaseLock) {
    ctx_.observer.notice(kLeaseNotice);
  } else if (pooled) {
    if (!settings_.poolerPinsSessions) return PoolerRefused;
    ctx_.observer.notice(kPoolerNotice);
  }
  if (conn_->expectsClientCheck() && checkIsOff(r)) ctx_.observer.notice(kClientCheckDropped);

  const std::string option =
      settings_.migrationsTable.empty() ? settings_.defaultMigrationsTable : settings_.migrationsTable;
  std::string table = option;
  // Reported as written unless quoted parts are read below. Without the quoted switch,
  // app.versions is one table name holding a dot, in the session's current schema.
  tableName_ = option;
  // Without a table option the quoted switch has nothing to read: the default applies.
  if (settings_.migrationsTableQuoted && !settings_.migrationsTable.empty()) {
    auto runs = quotedRuns(option);
    if (runs.size() > 2) return Error::make("\"" + option + "\" MigrationsTable contains too many dot characters");
    // True for a value without quoted parts, for an empty table name and for an empty schema
    // before a table. runs.empty() must come first, as back() needs an element.
    bool noName = runs.empty() || runs.back().empty() || (runs.size() == 2 && runs.front().empty());
    if (noName)
      return Error::make(std::string(migrationsTableOption.info.name) + " " + option + " names no table: with " +
                         std::string(migrationsTableQuotedOption.info.name) +
                         " write \"table\" or \"schema\".\"table\"");
    table = runs.back();
    tableName_ = table;
    // "app"."versions" gives schema app, table versions and the reported name app.versions;
    // "versions" alone keeps the session's schema.
    if (runs.size() == 2) {
      schema = runs.front();
      tableName_ = schema + "." + table;
    }
  }
  // Built only now that schema and table are final. The two keys differ only in the database name:
  // the configured one, or the queried one when none was configured, and the one the server
  // reports for itself.
  LockKeys keys{postgresLockKey(schema, table, databaseName), postgresLockKey(schema, table, ownDatabaseName)};
  versionTable_ = std::make_unique<VersionTable>(ctx_, schema, table);
  texts_ = std::make_unique<TextRunner>(ctx_, settings_);
  if (settings_.leaseLock) return chooseLease(schema, table, std::move(keys), pooled);
  if (pooled) {
    auto token = randomToken();
    if (!token.ok()) return token.error;
    locker_ = std::make_unique<PooledLocker>(ctx_, std::move(keys), token.value);
    // Takes the locker by reference, so the locker must exist first.
    writer_ = std::make_unique<ConfirmingWriter>(*versionTable_, *locker_);
  } else {
    locker_ = std::make_unique<SessionLocker>(ctx_, std::move(keys));
    writer_ = std::make_unique<PipelinedWriter>(*versionTable_);
  }
  return {};
}

// Through a pooler the lease alone keeps runs apart; on a direct connection the session lock
// comes first, as every run takes it, so that runs without the lease are kept apart too. Each
// version write proves the lease inside its transaction, statement by statement.
Error PgDriver::chooseLease(const std::string& schema, const std::string& table, LockKeys keys, bool pooled) {
  auto claim = LeaseClaim::forThisRun(table, settings_.leaseLength);
  if (!claim.ok()) return claim.error;
  // Stored in the driver before the lease is made, since the lease locker works through a
  // reference to it.
  leaseStatements_ = std::make_unique<PgLeaseStatements>(ctx_, Target{settings_.clientUrl, settings_.secrets()}, schema,
                                                         leaseTableName(table, dialect().nameLimit));
  auto lease =
      std::make_unique<LeaseLocker>(*leaseStatements_, std::move(claim.value), ctx_.observer, *stop_, std::nullopt);
  // Ownership moves into locker_ just below; this plain pointer is kept so that dropTables() can
  // still reach the lease, also inside a LockerPair.
  lease_ = lease.get();
  if (pooled)
    locker_ = std::move(lease);
  else
    locker_ = std::make_unique<LockerPair>(std::make_unique<SessionLocker>(ctx_, std::move(keys)), std::move(lease));
  writer_ = std::make_unique<ConfirmingWriter>(*versionTable_, *locker_);
  return {};
}

Result<VersionState> PgDriver::readVersion() {
  auto read = versionTable_->read();
  // Only a failure passes through the locker; a version that was read is returned as it is.
  if (!read.ok()) return locker_->whileHeld(read.error);
  return read;
}

// The session has no current schema: every schema its search path names is missing.
Error PgDriver::noSchema() {
  // Sent directly rather than through openingQuery(), so it is not among the listed opening
  // statements. If it fails too, the plain message is used.
  auto path = conn_->query(sql::searchPath);
  if (!path.ok() || path.rows() == 0) return Error::make("no schema");
  return Error::make("no schema: the search path (search_path = " + path.text(0, 0) + ") names no existing schema");
}

// The lease's table stays until the lease is released: then it goes too.
Error PgDriver::dropTables() {
  if (!lease_) return postgres::dropTables(*versionTable_);
  // The lease's table lies in the version table's schema, while the drop lists tables of the
  // current schema. Its name is therefore spared only when the two match; otherwise a table of the
  // same name here is an ordinary one and is dropped.
  const bool besideInThisSchema = versionTable_->schema() == sessionSchema_;
  Error failure = postgres::dropTables(*versionTable_, besideInThisSchema ? lease_->table() : "");
  // Requested only after the drop succeeded; after a failure the release is not told to remove the
  // lease's table.
  if (!failure) lease_->dropTableOnRelease();
  return locker_->whileHeld(failure);
}

}  // namespace kovrin::postgres
