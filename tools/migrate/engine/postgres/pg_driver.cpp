#include "engine/postgres/pg_driver.h"

#include <random>
#include <sstream>

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/pg_queries.h"
#include "engine/postgres/statement_split.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/error_position.h"
#include "engine/shared/identifier.h"
#include "engine/shared/lock_key.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

constexpr const char* kPoolerMovesClients =
    "the likely cause is a connection pooler that moves a client between server connections (PgBouncer in "
    "transaction or statement mode): run migrations over a direct connection, or through session pooling";

const std::string kPoolerNotice =
    "connected through a connection pooler: " + std::string(poolerOption.info.name) +
    "=session states that it keeps this run on one server connection, which the database lock needs; a lock found "
    "on another server connection fails the run";

const Error PoolerRefused = Error::make(
    "connected through a connection pooler (the server's process id differs from the one given at connection "
    "start-up): the database lock needs a direct connection or session pooling, as a pooler in transaction or "
    "statement mode hands the lock and the run's statements to different server connections; connect directly, "
    "or add " +
    std::string(poolerOption.info.name) + "=session when the pooler keeps each client on one server connection");

const Error StandbyRefused =
    Error::make("the server is a read-only hot standby (pg_is_in_recovery() is true): point the tool at the primary");

// A value no other run has, for marking the server connection that holds this run's lock.
std::string runToken() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random() << random() << random();
  return out.str();
}

}  // namespace

Result<std::unique_ptr<Driver>> PgDriver::open(const Settings& settings, Observer& observer, const Stop& stop) {
  auto conn = Connection::open(settings.clientUrl, settings.secrets(), observer, stop);
  if (!conn.ok()) return conn.error;
  std::unique_ptr<PgDriver> driver(new PgDriver(std::move(conn.value), settings, observer, stop));
  if (auto e = driver->resolveNames()) return e;
  if (auto e = driver->ensureVersionTable()) return e;
  return std::unique_ptr<Driver>(std::move(driver));
}

Error PgDriver::resolveNames() {
  databaseName_ = settings_.databaseName;
  if (databaseName_.empty()) {
    auto r = conn_->query(sql::currentDatabase);
    if (!r.ok()) return driverError(sql::currentDatabase, "", r.error);
    if (r.rows() > 0 && !r.isNull(0, 0)) databaseName_ = r.text(0, 0);
    if (databaseName_.empty()) return Error::make("no database name");
  }
  auto r = conn_->query(sql::sessionFacts);
  if (!r.ok()) return driverError(sql::sessionFacts, "", r.error);
  // A hot standby takes every read and refuses every write, in words that never say why.
  if (r.rows() > 0 && r.text(0, 3) == "t") return StandbyRefused;
  if (r.rows() == 0 || r.isNull(0, 0)) return noSchema();
  schema_ = r.text(0, 0);
  pooled_ = r.text(0, 1) != std::to_string(conn_->announcedPid());
  const std::string ownDatabaseName = r.text(0, 2);
  if (pooled_) {
    if (!settings_.poolerPinsSessions) return PoolerRefused;
    observer_.notice(kPoolerNotice);
    token_ = runToken();
  }

  const std::string option =
      settings_.migrationsTable.empty() ? settings_.defaultMigrationsTable : settings_.migrationsTable;
  table_ = option;
  // Without a table option the quoted switch has nothing to read: the default applies.
  if (settings_.migrationsTableQuoted && !settings_.migrationsTable.empty()) {
    auto runs = quotedRuns(option);
    if (runs.size() > 2) return Error::make("\"" + option + "\" MigrationsTable contains too many dot characters");
    bool noName = runs.empty() || runs.back().empty() || (runs.size() == 2 && runs.front().empty());
    if (noName)
      return Error::make(std::string(migrationsTableOption.info.name) + " " + option + " names no table: with " +
                         std::string(migrationsTableQuotedOption.info.name) +
                         " write \"table\" or \"schema\".\"table\"");
    table_ = runs.back();
    if (runs.size() == 2) schema_ = runs.front();
  }
  lockKey_ = postgresLockKey(schema_, table_, databaseName_);
  databaseKey_ = postgresLockKey(schema_, table_, ownDatabaseName);
  return {};
}

// The session has no current schema: every schema its search path names is missing.
Error PgDriver::noSchema() {
  auto path = conn_->query(sql::searchPath);
  if (!path.ok() || path.rows() == 0) return Error::make("no schema");
  return Error::make("no schema: the search path (search_path = " + path.text(0, 0) + ") names no existing schema");
}

std::string PgDriver::versionTable() const {
  return quotePostgresIdentifier(schema_) + "." + quotePostgresIdentifier(table_);
}

Error PgDriver::ensureVersionTable() {
  if (auto e = lock()) return e;
  Error work = [&]() -> Error {
    auto count = conn_->query(sql::versionTableCount, {schema_, table_});
    if (!count.ok()) return driverError(sql::versionTableCount, "", count.error);
    if (count.rows() > 0 && count.text(0, 0) == "1") return {};
    const std::string create = sql::createVersionTable(versionTable());
    if (auto r = conn_->query(create); !r.ok()) return driverError(create, "", r.error);
    return {};
  }();
  return Error::join(work, unlock());
}

// Both locks are taken in the same order by every run, and released in the other order,
// so two runs never wait for each other crosswise.
Error PgDriver::lock(LockDeadline deadline) {
  if (locked_) return CantAcquireLock;
  std::string firstPid;
  if (auto e = takeKey(lockKey_, deadline, firstPid)) return e;
  std::string secondPid = firstPid;
  if (databaseKey_ != lockKey_) {
    if (auto e = takeKey(databaseKey_, deadline, secondPid)) {
      bool sent = true;
      return Error::join(e, releaseKey(lockKey_, firstPid, sent));
    }
  }
  locked_ = true;
  lockPid_ = firstPid;
  databaseKeyPid_ = secondPid;
  if (pooled_ && secondPid != firstPid) {
    Error e = Error::make("the two database locks were taken on different server connections (" + firstPid + ", " +
                          secondPid + "): " + kPoolerMovesClients);
    return Error::join(e, unlock());
  }
  return {};
}

Error PgDriver::takeKey(const std::string& key, LockDeadline deadline, std::string& pid) {
  using std::chrono::seconds;
  using Clock = std::chrono::steady_clock;
  Connection::Wait wait;
  wait.deadline = deadline;
  const auto started = Clock::now();
  auto nextHolderNotice = started + seconds(3);
  wait.firstTick = seconds(1);
  wait.tickEvery = seconds(1);
  wait.tick = [&] {
    const auto now = Clock::now();
    observer_.waiting("the database lock", std::chrono::duration_cast<seconds>(now - started));
    // Opening waits without limit: say who is waited for, after a few seconds and now and then.
    if (!deadline && now >= nextHolderNotice) {
      if (auto holder = findHolder(key)) observer_.notice("waiting for the " + describeLockHolder(*holder));
      nextHolderNotice = now + seconds(30);
    }
  };
  const std::string& statement = pooled_ ? sql::pooledLock : sql::lock;
  std::vector<std::string> params{key};
  if (pooled_) params.push_back(token_);
  auto r = conn_->queryWaiting(statement, params, wait);
  if (r.ok()) {
    if (pooled_ && r.rows() > 0) pid = r.text(0, 1);
    if (r.stopped != Cutoff::stop) return {};  // a grant that beat the deadline's cancel is a grant
    bool sent = true;
    Error stopped = Error::ofKind(
        "interrupted by " + stop_.signalName() + ": the lock was granted as the run stopped and is released again",
        Stopped);
    return Error::join(driverError(statement, "try lock failed", stopped), releaseKey(key, pid, sent));
  }
  if (r.stopped == Cutoff::deadline) {
    auto holder = findHolder(key);
    if (!holder) return LockTimeout;
    return Error::ofKind(LockTimeout.text() + "\n" + describeLockHolder(*holder), LockTimeout);
  }
  return driverError(statement, "try lock failed", r.error);
}

Error PgDriver::unlock() {
  if (!locked_) return NotLocked;
  bool sent = true;
  Error failure;
  if (databaseKey_ != lockKey_ && !pooled_) {
    // On a direct connection both unlocks travel in one flight, the database's own key first.
    // A failed first statement makes the server skip the second: it is then sent alone, as
    // one by one it would have been sent anyway.
    auto replies = conn_->pipeline({{sql::unlock, {databaseKey_}}, {sql::unlock, {lockKey_}}});
    failure = releaseAnswer(replies.at(0), sent);
    if (replies.size() > 1)
      failure = Error::join(failure, releaseAnswer(replies[1], sent));
    else
      failure = Error::join(failure, releaseKey(lockKey_, lockPid_, sent));
  } else {
    if (databaseKey_ != lockKey_) failure = releaseKey(databaseKey_, databaseKeyPid_, sent);
    failure = Error::join(failure, releaseKey(lockKey_, lockPid_, sent));
  }
  // A statement that failed leaves the lock as it was; an answer of false leaves nothing to release.
  if (sent) locked_ = false;
  return failure;
}

// What one unlock's answer means: released, not held (false), or a failed statement.
Error PgDriver::releaseAnswer(const Reply& r, bool& sent) {
  if (r.ok() && r.rows() > 0 && r.text(0, 0) == "t") return {};
  if (!r.ok()) sent = false;
  return r.ok() ? Error::make(
                      "can't unlock: the server connection did not hold the database lock "
                      "(pg_advisory_unlock returned false); " +
                      std::string(kPoolerMovesClients))
                : driverError(sql::unlock, "", r.error);
}

Error PgDriver::releaseKey(const std::string& key, const std::string& pid, bool& sent) {
  Error failure = releaseAnswer(conn_->query(sql::unlock, {key}), sent);
  if (!failure || !pooled_ || pid.empty()) return failure;
  // Through a pooler the lock stays with the server connection that took it for as long as
  // the pooler keeps that connection open.
  if (releaseStranded(key, pid)) {
    sent = true;
    return Error::make(failure.text() + "; server process " + pid + ", which held it, released it or was ended");
  }
  return Error::make(failure.text() + "; server process " + pid + " may still hold it");
}

// A short second connection, for what the run's own connection cannot do while it waits or
// after it is gone; it reports no notices of its own.
Result<std::unique_ptr<Connection>> PgDriver::openSideConnection() const {
  return Connection::open(settings_.clientUrl, settings_.secrets(), Observer::none(), stop_);
}

bool PgDriver::releaseStranded(const std::string& key, const std::string& pid) {
  auto released = [&](Connection& c) {
    auto r = c.query(sql::releaseStranded, {key, pid});
    return r.ok() ? std::optional<bool>(r.rows() == 0 || r.text(0, 0) == "t") : std::nullopt;
  };
  if (auto done = released(*conn_)) return *done;
  // This run's own client connection is gone (the pooler drops a client whose server connection ended).
  auto other = openSideConnection();
  if (!other.ok()) return false;
  return released(*other.value).value_or(false);
}

std::optional<LockHolder> PgDriver::findHolder(const std::string& key) {
  auto other = openSideConnection();
  if (!other.ok()) return std::nullopt;
  auto r = other.value->query(sql::lockHolder, {key});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  return LockHolder{"server process " + r.text(0, 0), r.text(0, 1), r.text(0, 2), r.text(0, 3), r.text(0, 4)};
}

// Through a pooler, inside the version write's transaction (which keeps one server
// connection): the write goes ahead only on the connection that holds this run's lock.
Error PgDriver::checkLockIsOnThisConnection() {
  auto r = conn_->query(sql::holdsLock, {lockKey_, token_, lockPid_});
  if (!r.ok()) return driverError(sql::holdsLock, "", r.error);
  if (r.rows() > 0 && r.text(0, 0) == "t") return {};
  return Error::make(
      "the version was not written: the server connection of this transaction does not hold the run's database "
      "lock; " +
      std::string(kPoolerMovesClients));
}

Result<VersionState> PgDriver::readVersion() {
  const std::string q = sql::readVersion(versionTable());
  auto r = conn_->query(q);
  if (!r.ok()) {
    if (r.server && r.server->sqlstate == "42P01") return VersionState{};  // undefined_table
    return driverError(q, "", r.error);
  }
  if (r.rows() == 0) return VersionState{};
  if (r.rows() > 1) return manyVersionRows(versionTable());
  auto version = codec::parseInt(r.text(0, 0));
  if (!version.ok()) return driverError(q, "", version.error);
  return VersionState{version.value, r.text(0, 1) == "t"};
}

// Through a pooler each mark goes alone, with the check that its transaction runs on the server
// connection that holds the run's lock: a check that answers false must stop the write before
// the truncate, which a flight cannot do.
Error PgDriver::writePooledVersion(const VersionMark& mark) {
  if (auto r = conn_->query(sql::begin); !r.ok()) return driverError(sql::begin, "transaction start failed", r.error);
  auto failed = [&](const std::string& statement, const Error& cause) {
    auto rb = conn_->query(sql::rollback);
    return driverError(statement, "", Error::join(cause, rb.error));
  };
  if (auto e = checkLockIsOnThisConnection()) {
    auto rb = conn_->query(sql::rollback);
    return Error::join(e, rb.error);
  }
  const std::string truncate = sql::truncate(versionTable());
  if (auto r = conn_->query(truncate); !r.ok()) return failed(truncate, r.error);
  if (mark.writesRow) {
    const std::string insert = sql::insertVersion(versionTable());
    if (auto r = conn_->query(insert, {std::to_string(mark.state.version), mark.state.dirty ? "true" : "false"});
        !r.ok())
      return failed(insert, r.error);
  }
  if (auto r = conn_->query(sql::commit); !r.ok())
    return driverError(sql::commit, "transaction commit failed", r.error);
  return {};
}

// Every mark is its own transaction (begin, truncate, insert, commit), and all of them travel in
// one flight. The server stops at the first failing statement and skips the rest, so the
// outcome is that of the same statements sent one by one: a failed truncate or insert is rolled
// back and named, a failed begin or commit is named with its message.
Error PgDriver::writeVersions(const std::vector<VersionMark>& marks) {
  if (pooled_) {
    for (const auto& mark : marks)
      if (Error failure = writePooledVersion(mark)) return failure;
    return {};
  }
  enum class Role { begin, change, commit };
  std::vector<Statement> flight;
  std::vector<Role> roles;
  const std::string truncate = sql::truncate(versionTable());
  const std::string insert = sql::insertVersion(versionTable());
  for (const auto& mark : marks) {
    flight.push_back({sql::begin, {}});
    roles.push_back(Role::begin);
    flight.push_back({truncate, {}});
    roles.push_back(Role::change);
    if (mark.writesRow) {
      flight.push_back({insert, {std::to_string(mark.state.version), mark.state.dirty ? "true" : "false"}});
      roles.push_back(Role::change);
    }
    flight.push_back({sql::commit, {}});
    roles.push_back(Role::commit);
  }
  auto replies = conn_->pipeline(flight);
  for (size_t i = 0; i < replies.size(); ++i) {
    if (replies[i].ok()) continue;
    switch (roles[i]) {
      case Role::begin:
        return driverError(sql::begin, "transaction start failed", replies[i].error);
      case Role::commit:
        return driverError(sql::commit, "transaction commit failed", replies[i].error);
      case Role::change: {
        auto rb = conn_->query(sql::rollback);
        return driverError(flight[i].sql, "", Error::join(replies[i].error, rb.error));
      }
    }
  }
  if (replies.size() < flight.size())
    return driverError(flight[replies.size()].sql, "", Error::make("the server gave no answer"));
  return {};
}

Error PgDriver::runPiece(const std::string& piece) {
  if (isBlank(piece)) return {};
  auto r = conn_->simpleQuery(piece, settings_.statementTimeoutMs);
  if (r.ok()) return {};
  // What callers act on: a stop, a broken connection (the text may have taken effect), a refusal.
  if (!r.error.is(Stopped)) {
    if (conn_->broken())
      r.error = Error::ofKind(r.error.text(), ConnectionLost);
    else if (r.server && !r.timedOut)
      r.error = Error::ofKind(r.error.text(), StatementFailed);
  }
  if (!r.server || r.timedOut) return driverError(piece, "migration failed", r.error);
  std::string message = "migration failed: " + r.server->message;
  uint64_t line = 0;
  if (auto pos = codec::parseInt(r.server->position);
      pos.ok() && pos.value >= 0 && r.server->position.find_first_not_of("0123456789") == std::string::npos) {
    if (auto at = lineAndColumn(piece, static_cast<uint64_t>(pos.value))) {
      message += " (column " + std::to_string(at->column) + ")";
      line = at->line;
    }
  }
  if (!r.server->detail.empty()) message += ", " + r.server->detail;
  return driverError(piece, message, r.error, line);
}

Error PgDriver::runText(std::string_view text) {
  if (!settings_.multiStatement) return runPiece(std::string(text));
  for (const auto& piece : splitAfterSemicolons(text)) {
    if (static_cast<int64_t>(piece.size()) > settings_.multiStatementMaxSize)
      return driverError(
          piece, "migration failed",
          Error::make("statement is larger than the " + std::string(multiStatementMaxSizeOption.info.name) + " of " +
                      std::to_string(settings_.multiStatementMaxSize) + " bytes"));
    if (auto e = runPiece(piece)) return e;
  }
  return {};
}

// The drops cascade; what depends on the schema's tables from elsewhere (a view of another
// schema over one of them) is not the schema's to remove: the drop is refused as a whole.
Error PgDriver::refuseDependentsOutsideSchema() {
  auto found = conn_->query(sql::dependentsOutsideSchema);
  if (!found.ok()) return driverError(sql::dependentsOutsideSchema, "", found.error);
  if (found.rows() == 0) return {};
  std::string names;
  for (int i = 0; i < found.rows(); ++i) names += (i == 0 ? "" : ", ") + found.text(i, 0);
  return Error::make("objects outside the current schema depend on its tables and would be dropped with them: " +
                     names + "; nothing was dropped (drop or change those objects first)");
}

Error PgDriver::dropTables() {
  if (Error refused = refuseDependentsOutsideSchema()) return refused;
  auto list = conn_->query(sql::listTables);
  if (!list.ok()) return driverError(sql::listTables, "", list.error);
  std::vector<std::string> names;
  for (int i = 0; i < list.rows(); ++i)
    if (!list.isNull(i, 0) && !list.text(i, 0).empty()) names.push_back(list.text(i, 0));
  for (const auto& name : names) {
    const std::string drop = sql::dropTable(quotePostgresIdentifier(name));
    if (auto r = conn_->query(drop); !r.ok()) return driverError(drop, "", r.error);
  }
  // A version table in another schema survives the drop; a version row describing the
  // dropped tables must not.
  auto current = conn_->query(sql::currentSchema);
  if (!current.ok()) return driverError(sql::currentSchema, "", current.error);
  bool inCurrentSchema = current.rows() > 0 && !current.isNull(0, 0) && current.text(0, 0) == schema_;
  if (!inCurrentSchema) {
    const std::string truncate = sql::truncate(versionTable());
    auto r = conn_->query(truncate);
    if (!r.ok() && !(r.server && r.server->sqlstate == "42P01")) return driverError(truncate, "", r.error);
  }
  return {};
}

}  // namespace kovrin::postgres
