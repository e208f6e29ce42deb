#include "engine/mysql/my_version_table.h"

#include "engine/failure_kinds.h"
#include "engine/lock_holder.h"
#include "engine/mysql/my_lock_holder.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

constexpr const char* kOutcomeUnknown = "the connection ended with the version write in flight: its outcome is unknown";

// A wait on the version table names its holder after this long, and again at this pace.
constexpr std::chrono::seconds kFirstHolderNotice{3};
constexpr std::chrono::seconds kHolderNoticeEvery{30};

VersionState stateOf(const VersionMark& mark) { return mark.writesRow ? mark.state : VersionState{}; }

}  // namespace

std::string describeRow(const VersionState& state) {
  if (state.version == -1 && !state.dirty) return "no version";
  return "version " + std::to_string(state.version) + (state.dirty ? ", dirty" : ", clean");
}

VersionTable::VersionTable(Connection& conn, std::string database, std::string table, const Cluster& cluster,
                           Observer& observer)
    : conn_(conn),
      database_(std::move(database)),
      table_(std::move(table)),
      quoted_(quoteMysqlIdentifier(table_)),
      cluster_(cluster),
      observer_(observer) {}

WaitPlan VersionTable::namingTheHolder() {
  WaitPlan plan;
  plan.tick = [this, next = kFirstHolderNotice](std::chrono::seconds elapsed) mutable {
    if (elapsed < next) return;
    next = elapsed + kHolderNoticeEvery;
    auto holder = findTableLockHolder(conn_.config(), conn_.stop(), database_, table_, conn_.threadId());
    if (holder) observer_.notice("waiting for the version table " + table_ + ", locked by " + describeSession(*holder));
  };
  return plan;
}

Result<bool> VersionTable::exists() {
  const DriverStatement look = existsStatement();
  Reply rows = conn_.query(look.text, {look.parameters[0], look.parameters[1]}, namingTheHolder());
  if (rows.cut()) return statementError(conn_, look.text, "", rows);
  if (rows.failure) return statementError(look.text, "", *rows.failure);
  for (const auto& row : rows.rows)
    if (!row.empty() && row[0] && *row[0] == table_) return true;
  return false;
}

Error VersionTable::create() {
  const std::string create = createStatement().text;
  Reply created = conn_.run(create, namingTheHolder());
  if (created.cut())
    return statementError(conn_, create, "", created,
                          created.interruption.closed ? "if it completes, the version table exists, empty" : "");
  if (created.failure) return statementError(create, "", *created.failure);
  return {};
}

Result<VersionState> VersionTable::read() {
  const std::string q = readStatement().text;
  Reply reply = conn_.query(q, {}, namingTheHolder());
  if (reply.cut())
    return statementError(conn_, q, "", reply, reply.interruption.closed ? "a read changes nothing" : "");
  if (reply.failure) return statementError(q, "", *reply.failure);
  if (reply.rows.empty()) {
    known_ = VersionState{};
    return VersionState{};
  }
  if (reply.rows.size() > 1) return manyVersionRows(quoted_);
  const Row& row = reply.rows[0];
  auto version = codec::parseInt(row.at(0).value_or(""));
  if (!version.ok()) return driverError(q, "", version.error);
  known_ = VersionState{version.value, row.at(1) && *row.at(1) != "0"};
  return *known_;
}

// Every mark is its own serializable transaction (delete the row, insert the mark, commit), and
// all of them travel as one multi-statement text with the engine's own integers written in. The
// server stops at the first failing statement, so the outcome is that of the statements sent
// one by one: a failed delete or insert is rolled back and named, a failed start or commit is
// named with its message.
namespace {

enum class Role { start, change, commit };

// The statements of the marks' transactions, in order, with what each is and which mark it
// belongs to.
std::vector<std::string> markBatch(const std::string& quoted, const std::vector<VersionMark>& marks,
                                   std::vector<Role>& roles, std::vector<size_t>& markOf) {
  std::vector<std::string> batch;
  for (size_t m = 0; m < marks.size(); ++m) {
    const VersionMark& mark = marks[m];
    batch.insert(batch.end(), {sql::serializable, sql::begin, sql::deleteVersion(quoted)});
    roles.insert(roles.end(), {Role::start, Role::start, Role::change});
    if (mark.writesRow) {
      batch.push_back(sql::insertVersion(quoted, mark.state.version, mark.state.dirty));
      roles.push_back(Role::change);
    }
    batch.push_back(sql::commit);
    roles.push_back(Role::commit);
    markOf.resize(batch.size(), m);
  }
  return batch;
}

}  // namespace

DriverStatement VersionTable::writeStatement(const std::vector<VersionMark>& marks) const {
  std::vector<Role> roles;
  std::vector<size_t> markOf;
  return {Connection::joined(markBatch(quoted_, marks, roles, markOf)), {}};
}

Error VersionTable::write(const std::vector<VersionMark>& marks) {
  std::vector<Role> roles;
  std::vector<size_t> markOf;  // the mark each statement belongs to
  const std::vector<std::string> batch = markBatch(quoted_, marks, roles, markOf);
  Reply reply = conn_.runEach(batch, namingTheHolder());
  if (reply.ok()) {
    known_ = stateOf(marks.back());
    return {};
  }
  const size_t at = std::min(reply.failedAt, batch.size() - 1);
  // The marks whose commit the server answered before the statement that failed are recorded.
  for (size_t i = 0; i < at; ++i)
    if (roles[i] == Role::commit) known_ = stateOf(marks[markOf[i]]);
  const std::string& statement = batch[at];
  const std::string before = known_ ? "shows " + describeRow(*known_) : "is unchanged";

  const std::string ifCompleted = "the version table shows " + describeRow(stateOf(marks.back())) +
                                  " if the server completed the write, otherwise it " + before;
  if (reply.cut()) {
    if (reply.interruption.closed) return statementError(conn_, statement, kOutcomeUnknown, reply, ifCompleted);
    conn_.run(sql::rollback);  // the statement was canceled; its transaction is given up
    return statementError(conn_, statement, "", reply, "the version table " + before);
  }
  const Failure& failure = *reply.failure;
  if (connectionLost(failure.number))
    return statementError(statement, kOutcomeUnknown,
                          Failure{failure.number, Error::make(failure.error.text() + "; " + ifCompleted)});
  switch (roles[at]) {
    case Role::start:
      return statementError(statement, "transaction start failed", failure);
    case Role::commit:
      return withClusterConflictHint(statementError(statement, "transaction commit failed", failure), failure.number,
                                     cluster_);
    case Role::change:
      break;
  }
  Reply rb = conn_.run(sql::rollback);
  const Error cause = Error::join(failure.error, rb.failure ? rb.failure->error : Error{});
  return withClusterConflictHint(statementError(statement, "", Failure{failure.number, cause}), failure.number,
                                 cluster_);
}

}  // namespace kovrin::mysql
