#include "engine/postgres/pg_lease.h"

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

constexpr const char* kUndefinedTable = "42P01";
constexpr const char* kDuplicateTable = "42P07";
// Two creations of one table at once: the second fails on the table's row type or its catalog row.
constexpr const char* kDuplicateObject = "42710";
constexpr const char* kUniqueViolation = "23505";
constexpr const char* kSerializationFailure = "40001";
constexpr const char* kDeadlock = "40P01";

std::string sqlstate(const Reply& r) { return r.server ? r.server->sqlstate : ""; }

// The row's columns from `first` on: whether it is the claim's, host, pid, program, taken,
// expires, milliseconds left.
LeaseRow rowFrom(const Reply& r, int first) {
  LeaseRow row;
  row.ours = r.text(0, first) == "t";
  row.host = r.text(0, first + 1);
  row.pid = r.text(0, first + 2);
  row.program = r.text(0, first + 3);
  row.taken = r.text(0, first + 4);
  row.expires = r.text(0, first + 5);
  row.msLeft = codec::parseInt(r.text(0, first + 6)).value;
  return row;
}

std::vector<std::string> claimParameters(const LeaseClaim& claim) {
  return {claim.name,
          claim.owner,
          claim.host,
          std::to_string(claim.pid),
          claim.program,
          claim.started,
          std::to_string(claim.length.count())};
}

std::vector<std::string> extensionParameters(const LeaseClaim& claim) {
  return {claim.name, claim.owner, std::to_string(claim.length.count())};
}

// What a renewal or a proof found: held when it extended the lease; otherwise the row as it
// is now, read again (the statement's own view may predate a take-over it waited for).
Result<LeaseCheck> checkFrom(Connection& conn, const std::string& quoted, const std::string& statement,
                             const Reply& extended, const LeaseClaim& claim, const RoundTrip& how) {
  if (!extended.ok()) return driverError(statement, "", extended.error);
  LeaseCheck check;
  check.held = extended.rows() > 0 && extended.text(0, 0) != "0";
  if (check.held) return check;
  const std::string read = sql::readLease(quoted);
  auto r = conn.query(read, {claim.name, claim.owner}, how);
  if (!r.ok()) return driverError(read, "", r.error);
  if (r.rows() > 0) check.row = rowFrom(r, 0);
  return check;
}

class PgLeaseRenewal : public LeaseRenewal {
 public:
  PgLeaseRenewal(Target target, std::string quoted, const Stop& quit)
      : target_(std::move(target)), quoted_(std::move(quoted)), quit_(quit) {}

  Result<LeaseCheck> renew(const LeaseClaim& claim, std::chrono::steady_clock::time_point deadline) override {
    if (!conn_) {
      auto opened = Connection::open(target_, Observer::none(), quit_, Opening::side);
      if (!opened.ok()) return Error::wrap("no connection for the renewal: ", opened.error);
      conn_ = std::move(opened.value);
    }
    RoundTrip how;
    how.wait.deadline = deadline;
    const std::string statement = sql::extendLease(quoted_);
    auto r = conn_->query(statement, extensionParameters(claim), how);
    // The cause alone: the renewal's statement tells the operator nothing.
    if (r.stopped == Cutoff::deadline && !r.ok())
      return Error::make("no answer before the lease would run out: " + r.error.text());
    if (!r.ok()) return r.error;
    return checkFrom(*conn_, quoted_, statement, r, claim, how);
  }

 private:
  Target target_;
  std::string quoted_;
  const Stop& quit_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

PgLeaseStatements::PgLeaseStatements(Context& context, Target target, const std::string& schema, std::string table)
    : ctx_(context),
      target_(std::move(target)),
      table_(std::move(table)),
      quoted_(quotePostgresIdentifier(schema) + "." + quotePostgresIdentifier(table_)) {}

Error PgLeaseStatements::createTable() {
  const std::string create = sql::createLeaseTable(quoted_);
  RoundTrip how;
  how.refusedOnceStopped = true;
  auto r = ctx_.conn.query(create, {}, how);
  const std::string code = sqlstate(r);
  if (r.ok() || code == kDuplicateTable || code == kDuplicateObject || code == kUniqueViolation) return {};
  return driverError(create, "try lock failed", r.error);
}

// A lock table that is missing now is created by the first take, which then goes out again:
// the plan looks (a read) to list what the take would send, the creation only once.
std::vector<DriverStatement> PgLeaseStatements::takeStatements(const LeaseClaim& claim) const {
  const DriverStatement take{sql::takeLease(quoted_), claimParameters(claim)};
  auto probe = ctx_.conn.query(sql::readLease(quoted_), {claim.name, claim.owner});
  if (createPlanned_ || probe.ok() || sqlstate(probe) != kUndefinedTable) return {take};
  createPlanned_ = true;
  return {take, {sql::createLeaseTable(quoted_), {}}, take};
}

std::vector<DriverStatement> PgLeaseStatements::confirmStatements(const LeaseClaim& claim) const {
  return {{sql::extendLease(quoted_), extensionParameters(claim)}};
}

std::vector<DriverStatement> PgLeaseStatements::releaseStatements(const LeaseClaim& claim) const {
  return {{sql::releaseLease(quoted_), {claim.name, claim.owner}}};
}

std::optional<LeaseRow> PgLeaseStatements::current(const LeaseClaim& claim) const {
  auto r = ctx_.conn.query(sql::readLease(quoted_), {claim.name, claim.owner});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  return rowFrom(r, 0);
}

Result<LeaseAttempt> PgLeaseStatements::take(const LeaseClaim& claim, LockDeadline deadline) {
  const std::string statement = sql::takeLease(quoted_);
  RoundTrip how;
  how.refusedOnceStopped = true;
  how.wait.deadline = deadline;
  for (bool created = false;;) {
    auto r = ctx_.conn.query(statement, claimParameters(claim), how);
    if (!r.ok() && sqlstate(r) == kUndefinedTable && !created) {
      // The first lease on this version table, or one after drop.
      if (Error failure = createTable()) return failure;
      created = true;
      continue;
    }
    if (!r.ok() && r.stopped == Cutoff::deadline && !r.error.is(ConnectionLost)) return LockTimeout;
    // Another session's transaction on the row decided first: the lease is held, try again.
    if (!r.ok() && (sqlstate(r) == kSerializationFailure || sqlstate(r) == kDeadlock)) return LeaseAttempt{};
    if (!r.ok()) return driverError(statement, "try lock failed", r.error);
    LeaseAttempt attempt;
    attempt.taken = r.rows() > 0 && r.text(0, 0) != "0";
    if (r.rows() > 0 && !r.isNull(0, 1)) attempt.before = rowFrom(r, 1);
    return attempt;
  }
}

Result<LeaseCheck> PgLeaseStatements::confirm(const LeaseClaim& claim) {
  const std::string statement = sql::extendLease(quoted_);
  const RoundTrip how;
  auto r = ctx_.conn.query(statement, extensionParameters(claim), how);
  return checkFrom(ctx_.conn, quoted_, statement, r, claim, how);
}

// The run's own connection, or a new one where that is gone: the statement names the row by
// its owner, so any connection may release it, and the next run need not wait for the expiry.
Error PgLeaseStatements::onAnyConnection(const std::string& statement, const std::vector<std::string>& params) {
  Reply r;
  if (!ctx_.conn.closed()) r = ctx_.conn.query(statement, params);
  if (!ctx_.conn.closed() && (r.ok() || !r.error.is(ConnectionLost))) {
    if (!r.ok()) return driverError(statement, "", r.error);
    return {};
  }
  auto other = ctx_.side.open();
  if (!other.ok()) return driverError(statement, "", Error::wrap("no connection to the server: ", other.error));
  r = other.value->query(statement, params);
  if (!r.ok()) return driverError(statement, "", r.error);
  return {};
}

Error PgLeaseStatements::release(const LeaseClaim& claim) {
  const DriverStatement release = releaseStatements(claim).front();
  return onAnyConnection(release.text, release.parameters);
}

Error PgLeaseStatements::dropTable() { return onAnyConnection(sql::dropTable(quoted_), {}); }

std::unique_ptr<LeaseRenewal> PgLeaseStatements::renewal(const Stop& quit) const {
  return std::make_unique<PgLeaseRenewal>(target_, quoted_, quit);
}

}  // namespace kovrin::postgres
