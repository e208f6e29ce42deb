#include "engine/mysql/my_lease.h"

#include "engine/failure_kinds.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/outcomes.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

constexpr unsigned kNoSuchTable = 1146;
// Another session's transaction on the row decided first: a deadlock, a lost certification on
// a cluster, or a wait for its row lock that ran out.
constexpr unsigned kDeadlock = 1213;
constexpr unsigned kLockWaitTimeout = 1205;

int64_t microseconds(const LeaseClaim& claim) { return claim.length.count() * 1000; }

std::string text(const Value& value) { return value.value_or(""); }

LeaseRow rowFrom(const Row& r) {
  LeaseRow row;
  row.ours = text(r.at(0)) == "1";
  row.host = text(r.at(1));
  row.pid = text(r.at(2));
  row.program = text(r.at(3));
  row.taken = text(r.at(4));
  row.expires = text(r.at(5));
  row.msLeft = codec::parseInt(text(r.at(6))).value;
  return row;
}

Reply sendExtension(Connection& conn, const std::string& quoted, const LeaseClaim& claim, const WaitPlan& plan) {
  return conn.query(sql::extendLease(quoted), {microseconds(claim), claim.name, claim.owner}, plan);
}

// What an extension found: held when it changed the row; otherwise the row as it is now.
Result<LeaseCheck> checkOf(Connection& conn, const std::string& quoted, const LeaseClaim& claim, const WaitPlan& plan,
                           const Reply& extended) {
  if (!extended.ok() || extended.cut()) return statementError(conn, sql::extendLease(quoted), "", extended);
  LeaseCheck check;
  check.held = extended.affected > 0;
  if (check.held) return check;
  const std::string read = sql::readLease(quoted);
  Reply now = conn.query(read, {claim.owner, claim.name}, plan);
  if (!now.ok() || now.cut()) return statementError(conn, read, "", now);
  if (!now.rows.empty()) check.row = rowFrom(now.rows[0]);
  return check;
}

class MyLeaseRenewal : public LeaseRenewal {
 public:
  MyLeaseRenewal(ClientConfig config, std::string quoted, bool cluster, const Stop& quit)
      : config_(std::move(config)), quoted_(std::move(quoted)), cluster_(cluster), quit_(quit) {}

  Result<LeaseCheck> renew(const LeaseClaim& claim, std::chrono::steady_clock::time_point deadline) override {
    WaitPlan plan;
    plan.deadline = deadline;
    if (!conn_) {
      auto opened = Connection::open(config_, quit_, deadline);
      if (!opened.ok()) return Error::wrap("no connection for the renewal: ", opened.error);
      conn_ = std::move(opened.value);
      if (cluster_) {
        Reply causal = conn_->run(sql::causalReads, plan);
        if (!causal.ok() || causal.cut()) return statementError(*conn_, sql::causalReads, "", causal);
      }
    }
    Reply extended = sendExtension(*conn_, quoted_, claim, plan);
    // A renewal that met another write of the row (a take-over on another node) is its own
    // transaction: once more, and the row tells what became of the lease.
    if (extended.failure && !extended.cut() && extended.failure->number == kDeadlock)
      extended = sendExtension(*conn_, quoted_, claim, plan);
    return checkOf(*conn_, quoted_, claim, plan, extended);
  }

 private:
  ClientConfig config_;
  std::string quoted_;
  bool cluster_;
  const Stop& quit_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

MyLeaseStatements::MyLeaseStatements(Connection& conn, std::string table, bool cluster)
    : conn_(conn), table_(std::move(table)), quoted_(quoteMysqlIdentifier(table_)), cluster_(cluster) {}

// A lock table that is missing now is created after the first read, which then goes out again:
// the plan looks (that read) to list what the take would send, the creation only once.
std::vector<DriverStatement> MyLeaseStatements::takeStatements(const LeaseClaim& claim) const {
  const DriverStatement read{sql::readLease(quoted_), {claim.owner, claim.name}};
  const DriverStatement take{sql::takeLease(quoted_),
                             {claim.name, claim.owner, claim.host, std::to_string(claim.pid), claim.program,
                              claim.started, std::to_string(microseconds(claim))}};
  Reply probe = conn_.query(read.text, {claim.owner, claim.name});
  if (createPlanned_ || !probe.failure || probe.failure->number != kNoSuchTable || probe.cut())
    return {read, take, read};
  createPlanned_ = true;
  return {read, {sql::createLeaseTable(quoted_), {}}, read, take, read};
}

std::vector<DriverStatement> MyLeaseStatements::confirmStatements(const LeaseClaim& claim) const {
  return {{sql::extendLease(quoted_), {std::to_string(microseconds(claim)), claim.name, claim.owner}}};
}

std::vector<DriverStatement> MyLeaseStatements::releaseStatements(const LeaseClaim& claim) const {
  return {{sql::releaseLease(quoted_), {claim.name, claim.owner}}};
}

std::optional<LeaseRow> MyLeaseStatements::current(const LeaseClaim& claim) const {
  Reply reply = conn_.query(sql::readLease(quoted_), {claim.owner, claim.name});
  if (!reply.ok() || reply.cut() || reply.rows.empty()) return std::nullopt;
  return rowFrom(reply.rows[0]);
}

Error MyLeaseStatements::createTable() {
  const std::string create = sql::createLeaseTable(quoted_);
  Reply created = conn_.run(create);
  if (!created.ok() || created.cut()) return statementError(conn_, create, "try lock failed", created);
  return {};
}

Result<std::optional<LeaseRow>> MyLeaseStatements::read(const LeaseClaim& claim, const WaitPlan& plan, bool& missing) {
  const std::string statement = sql::readLease(quoted_);
  Reply reply = conn_.query(statement, {claim.owner, claim.name}, plan);
  missing = reply.failure && reply.failure->number == kNoSuchTable && !reply.cut();
  if (missing) return std::optional<LeaseRow>();
  if (reply.interruption.by == Cutoff::deadline && reply.cut()) return LockTimeout;
  if (!reply.ok() || reply.cut()) return statementError(conn_, statement, "try lock failed", reply);
  if (reply.rows.empty()) return std::optional<LeaseRow>();
  return std::optional<LeaseRow>(rowFrom(reply.rows[0]));
}

// A lease another run holds costs one read per attempt; a free or expired one a write, and a
// read that tells whether this run's write took it.
Result<LeaseAttempt> MyLeaseStatements::take(const LeaseClaim& claim, LockDeadline deadline) {
  WaitPlan plan;
  plan.deadline = deadline;
  if (conn_.stop().requested())
    return Error::ofKind(
        driverError(sql::takeLease(quoted_), "try lock failed", Error::make("canceled by " + conn_.stop().signalName()))
            .text(),
        NotSent);
  for (bool created = false;;) {
    bool missing = false;
    auto before = read(claim, plan, missing);
    if (!before.ok()) return before.error;
    if (missing && !created) {
      // The first lease on this version table, or one after drop.
      if (Error failure = createTable()) return failure;
      created = true;
      continue;
    }
    if (before.value && !before.value->ours && before.value->msLeft > 0) return LeaseAttempt{false, before.value};
    const std::string statement = sql::takeLease(quoted_);
    Reply written = conn_.query(
        statement, {claim.name, claim.owner, claim.host, claim.pid, claim.program, claim.started, microseconds(claim)},
        plan);
    if (written.interruption.by == Cutoff::deadline && written.cut()) return LockTimeout;
    if (written.failure && !written.cut() &&
        (written.failure->number == kDeadlock || written.failure->number == kLockWaitTimeout))
      return LeaseAttempt{};
    if (!written.ok() || written.cut()) return statementError(conn_, statement, "try lock failed", written);
    auto after = read(claim, plan, missing);
    if (!after.ok()) return after.error;
    LeaseAttempt attempt;
    attempt.taken = after.value && after.value->ours;
    attempt.before = attempt.taken ? before.value : after.value;
    return attempt;
  }
}

// Inside the version write's transaction, which a failure here ends: no second attempt.
Result<LeaseCheck> MyLeaseStatements::confirm(const LeaseClaim& claim) {
  return checkOf(conn_, quoted_, claim, {}, sendExtension(conn_, quoted_, claim, {}));
}

// The run's own connection, or a new one where that is gone: the statement names the row by
// its owner, so any connection may release it, and the next run need not wait for the expiry.
Error MyLeaseStatements::onAnyConnection(const std::string& statement, const std::vector<Param>& params) {
  Reply reply;
  if (!conn_.closed()) {
    reply = conn_.query(statement, params);
    if (reply.ok() && !reply.cut()) return {};
    if (!conn_.closed() && !(reply.failure && connectionLost(reply.failure->number)))
      return statementError(conn_, statement, "", reply);
  }
  auto other = Connection::open(conn_.config(), conn_.stop());
  if (!other.ok()) return driverError(statement, "", Error::wrap("no connection to the server: ", other.error));
  reply = other.value->query(statement, params);
  if (!reply.ok() || reply.cut()) return statementError(*other.value, statement, "", reply);
  return {};
}

Error MyLeaseStatements::release(const LeaseClaim& claim) {
  return onAnyConnection(sql::releaseLease(quoted_), {claim.name, claim.owner});
}

Error MyLeaseStatements::dropTable() { return onAnyConnection(sql::dropTable(quoted_), {}); }

std::unique_ptr<LeaseRenewal> MyLeaseStatements::renewal(const Stop& quit) const {
  return std::make_unique<MyLeaseRenewal>(conn_.config(), quoted_, cluster_, quit);
}

}  // namespace kovrin::mysql
