#include "postgres/pg_driver.h"

#include "driver_error.h"
#include "error_position.h"
#include "identifier.h"
#include "lock_key.h"
#include "postgres/pg_queries.h"
#include "postgres/statement_split.h"
#include "text_codec.h"

namespace kovrin::postgres {

Result<std::unique_ptr<Driver>> PgDriver::open(const Settings& settings, Observer& observer) {
  auto conn = Connection::open(settings.clientUrl, settings.password, observer);
  if (!conn.ok()) return conn.error;
  std::unique_ptr<PgDriver> driver(new PgDriver(std::move(conn.value), settings, observer));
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
  auto r = conn_->query(sql::currentSchema);
  if (!r.ok()) return driverError(sql::currentSchema, "", r.error);
  if (r.rows() == 0 || r.isNull(0, 0)) return Error::make("no schema");
  schema_ = r.text(0, 0);

  const std::string option = settings_.migrationsTable.empty() ? "schema_migrations" : settings_.migrationsTable;
  table_ = option;
  // Without a table option the quoted switch has nothing to read: the default applies.
  if (settings_.migrationsTableQuoted && !settings_.migrationsTable.empty()) {
    auto runs = quotedRuns(option);
    if (runs.size() > 2) return Error::make("\"" + option + "\" MigrationsTable contains too many dot characters");
    bool noName = runs.empty() || runs.back().empty() || (runs.size() == 2 && runs.front().empty());
    if (noName)
      return Error::make("x-migrations-table " + option +
                         " names no table: with x-migrations-table-quoted write \"table\" or \"schema\".\"table\"");
    table_ = runs.back();
    if (runs.size() == 2) schema_ = runs.front();
  }
  lockKey_ = postgresLockKey(schema_, table_, databaseName_);
  return {};
}

std::string PgDriver::versionTable() const { return quotePostgresIdentifier(schema_) + "." + quotePostgresIdentifier(table_); }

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

Error PgDriver::lock() {
  if (locked_) return CantAcquireLock;
  auto r = conn_->query(sql::lock, {lockKey_});
  if (!r.ok()) return driverError(sql::lock, "try lock failed", r.error);
  locked_ = true;
  return {};
}

Error PgDriver::unlock() {
  if (!locked_) return NotLocked;
  auto r = conn_->query(sql::unlock, {lockKey_});
  if (!r.ok()) return driverError(sql::unlock, "", r.error);
  locked_ = false;
  return {};
}

Result<VersionState> PgDriver::readVersion() {
  const std::string q = sql::readVersion(versionTable());
  auto r = conn_->query(q);
  if (!r.ok()) {
    if (r.server && r.server->sqlstate == "42P01") return VersionState{};  // undefined_table
    return driverError(q, "", r.error);
  }
  if (r.rows() == 0) return VersionState{};
  auto version = codec::parseInt(r.text(0, 0));
  if (!version.ok()) return driverError(q, "", version.error);
  return VersionState{version.value, r.text(0, 1) == "t"};
}

Error PgDriver::writeVersion(int64_t version, bool dirty) {
  if (auto r = conn_->query(sql::begin); !r.ok()) return driverError(sql::begin, "transaction start failed", r.error);
  auto failed = [&](const std::string& statement, const Error& cause) {
    auto rb = conn_->query(sql::rollback);
    return driverError(statement, "", Error::join(cause, rb.error));
  };
  const std::string truncate = sql::truncate(versionTable());
  if (auto r = conn_->query(truncate); !r.ok()) return failed(truncate, r.error);
  if (version >= 0 || (version == -1 && dirty)) {
    const std::string insert = sql::insertVersion(versionTable());
    if (auto r = conn_->query(insert, {std::to_string(version), dirty ? "true" : "false"}); !r.ok())
      return failed(insert, r.error);
  }
  if (auto r = conn_->query(sql::commit); !r.ok()) return driverError(sql::commit, "transaction commit failed", r.error);
  return {};
}

Error PgDriver::runPiece(const std::string& piece) {
  if (isBlank(piece)) return {};
  auto r = conn_->simpleQuery(piece, settings_.statementTimeoutMs);
  if (r.ok()) return {};
  if (!r.server || r.timedOut) return driverError(piece, "migration failed", r.error);
  std::string message = "migration failed: " + r.server->message;
  uint64_t line = 0;
  if (auto pos = codec::parseInt(r.server->position); pos.ok() && pos.value >= 0 &&
      r.server->position.find_first_not_of("0123456789") == std::string::npos) {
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
      return driverError(piece, "migration failed",
                         Error::make("statement is larger than the x-multi-statement-max-size of " +
                                     std::to_string(settings_.multiStatementMaxSize) + " bytes"));
    if (auto e = runPiece(piece)) return e;
  }
  return {};
}

Error PgDriver::dropTables() {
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
