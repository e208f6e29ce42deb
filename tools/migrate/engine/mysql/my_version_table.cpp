/*
 * Finds, creates, reads and writes a version table that holds at most one row, with each of these
 * calls waiting under a plan that names the session blocking it. A write turns marks into flights,
 * whose three parallel lists let send() trace a failing statement back to its role and its mark.
 * read() and send() share known_, the row last read or committed, so that a failed write can tell
 * what the table still shows. The getters that list statements for a plan build their text with
 * the same helpers as the calls that send it.
 */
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

// A mark that writes no row leaves the table empty after its delete, so it maps to the same
// default state that read() gives for an empty table.
VersionState stateOf(const VersionMark& mark) { return mark.writesRow ? mark.state : VersionState{}; }

}  // namespace

// Version -1 reads as "no version" only while it is clean; -1 with the dirty flag gives "version
// -1, dirty", so the flag is not hidden.
std::string describeRow(const VersionState& state) {
  if (state.version == -1 && !state.dirty) return "no version";
  return "version " + std::to_string(state.version) + (state.dirty ? ", dirty" : ", clean");
}

// The member table_ is quoted, not the parameter, which has been moved from by then; this relies
// on table_ being declared before quoted_. The connection, cluster and observer are held by
// reference and must outlive this object.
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
  // The threshold lives in the closure, so every new plan starts again at 3 s: a tick at 3 s looks
  // for the holder and moves the threshold to 33 s. It moves before the lookup, so a lookup that
  // finds nobody is not repeated on the next tick either.
  plan.tick = [this, next = kFirstHolderNotice](std::chrono::seconds elapsed) mutable {
    if (elapsed < next) return;
    next = elapsed + kHolderNoticeEvery;
    // The lookup gets the connection's settings and stop, not the connection itself, which is
    // still busy with the waiting statement.
    auto holder = findTableLockHolder(conn_.config(), conn_.stop(), database_, table_, conn_.threadId());
    if (holder) observer_.notice("waiting for the version table " + table_ + ", locked by " + describeSession(*holder));
  };
  return plan;
}

Result<bool> VersionTable::exists() {
  const DriverStatement look = existsStatement();
  Reply rows = conn_.query(look.text, {look.parameters[0], look.parameters[1]}, namingTheHolder());
  // A cut wait is tested before a plain failure, because its report is made from the connection
  // and the whole reply, not from the error alone.
  if (rows.cut()) return statementError(conn_, look.text, "", rows);
  if (rows.failure) return statementError(look.text, "", *rows.failure);
  // The rows are only candidates. The name is compared exactly here, so a table whose name differs
  // in letter case does not count, and an empty row or a NULL name is passed over.
  for (const auto& row : rows.rows)
    if (!row.empty() && row[0] && *row[0] == table_) return true;
  return false;
}

Error VersionTable::create() {
  const std::string create = createStatement().text;
  Reply created = conn_.run(create, namingTheHolder());
  // Only a closed connection leaves the outcome open, so only then does the message add that the
  // table may still come to exist.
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
  // An empty table is a valid answer and is remembered as one, so that a later failed write can
  // describe it.
  if (reply.rows.empty()) {
    known_ = VersionState{};
    return VersionState{};
  }
  // With several rows none can be taken as the state, so the read fails and known_ keeps its
  // earlier value.
  if (reply.rows.size() > 1) return manyVersionRows(quoted_);
  const Row& row = reply.rows[0];
  auto version = codec::parseInt(row.at(0).value_or(""));
  if (!version.ok()) return driverError(q, "", version.error);
  // The flag arrives as text: NULL and "0" mean clean, anything else dirty. A row of "12" and "1"
  // becomes version 12, dirty.
  known_ = VersionState{version.value, row.at(1) && *row.at(1) != "0"};
  return *known_;
}

// Every mark is its own serializable transaction (delete the row, insert the mark, commit), and
// all of them travel as one multi-statement text with the engine's own integers written in. The
// server stops at the first failing statement, so the outcome is that of the statements sent
// one by one: a failed delete or insert is rolled back and named, a failed start or commit is
// named with its message. With a lock strategy's proof, each mark goes in two flights, the proof
// between them inside its transaction, before anything is written.
Error VersionTable::write(const std::vector<VersionMark>& marks, Locker* proof) {
  if (!proof) {
    Flight all;
    for (size_t m = 0; m < marks.size(); ++m) {
      addStart(all, m);
      addChange(all, marks[m], m);
    }
    return send(all, marks);
  }
  // The first failure ends the loop: marks committed in earlier rounds stay in the table, and
  // later ones are not sent.
  for (size_t m = 0; m < marks.size(); ++m) {
    Flight start;
    addStart(start, m);
    if (Error failure = send(start, marks)) return failure;
    // The start flight has left a transaction open with nothing written in it, so a refused proof
    // needs only a rollback. If that fails too, its error is joined to the refusal.
    if (Error refused = proof->confirmHeld()) {
      Reply rb = conn_.run(sql::rollback);
      return Error::join(refused, rb.failure ? rb.failure->error : Error{});
    }
    Flight change;
    addChange(change, marks[m], m);
    if (Error failure = send(change, marks)) return failure;
  }
  return {};
}

// Mirrors the two branches of write(), so a change to how flights are split there must be made
// here too. Two marks that both write a row give one text of ten statements without a proof; with
// one, each mark gives its start text, the proof's statements and its change text.
std::vector<DriverStatement> VersionTable::writeStatements(const std::vector<VersionMark>& marks,
                                                           const Locker* proof) const {
  if (!proof) {
    Flight all;
    for (size_t m = 0; m < marks.size(); ++m) {
      addStart(all, m);
      addChange(all, marks[m], m);
    }
    return {{Connection::joined(all.batch), {}}};
  }
  std::vector<DriverStatement> statements;
  for (size_t m = 0; m < marks.size(); ++m) {
    Flight start, change;
    addStart(start, m);
    addChange(change, marks[m], m);
    statements.push_back({Connection::joined(start.batch), {}});
    for (auto& statement : proof->confirmStatements()) statements.push_back(std::move(statement));
    statements.push_back({Connection::joined(change.batch), {}});
  }
  return statements;
}

void VersionTable::addStart(Flight& flight, size_t mark) const {
  flight.batch.insert(flight.batch.end(), {sql::serializable, sql::begin});
  flight.roles.insert(flight.roles.end(), {Role::start, Role::start});
  // resize() fills only the new places, so the entries of earlier marks stay. Mark 0 with a row
  // and mark 1 without one end as 0,0,0,0,0,1,1,1,1. The three lists must stay equally long, since
  // send() indexes them together.
  flight.markOf.resize(flight.batch.size(), mark);
}

void VersionTable::addChange(Flight& flight, const VersionMark& mark, size_t index) const {
  // The delete goes first and shares the insert's transaction, so the old row is replaced as one
  // change. A mark without a row is just the delete and the commit.
  flight.batch.push_back(sql::deleteVersion(quoted_));
  flight.roles.push_back(Role::change);
  if (mark.writesRow) {
    flight.batch.push_back(sql::insertVersion(quoted_, mark.state.version, mark.state.dirty));
    flight.roles.push_back(Role::change);
  }
  flight.batch.push_back(sql::commit);
  flight.roles.push_back(Role::commit);
  flight.markOf.resize(flight.batch.size(), index);
}

Error VersionTable::send(const Flight& flight, const std::vector<VersionMark>& marks) {
  const auto& batch = flight.batch;
  const auto& roles = flight.roles;
  const auto& markOf = flight.markOf;
  Reply reply = conn_.runEach(batch, namingTheHolder());
  if (reply.ok()) {
    // Commits are taken in order, so the last mark wins. A flight that only starts a transaction
    // has no commit and leaves known_ alone.
    for (size_t i = 0; i < batch.size(); ++i)
      if (roles[i] == Role::commit) known_ = stateOf(marks[markOf[i]]);
    return {};
  }
  // An index past the end is read as the last statement: in a batch of five, 5 becomes 4.
  const size_t at = std::min(reply.failedAt, batch.size() - 1);
  // The marks whose commit the server answered before the statement that failed are recorded.
  for (size_t i = 0; i < at; ++i)
    if (roles[i] == Role::commit) known_ = stateOf(marks[markOf[i]]);
  const std::string& statement = batch[at];
  // Taken after known_ has advanced over the committed marks. If 7 dirty commits and the delete
  // for 7 clean then fails, this says "shows version 7, dirty".
  const std::string before = known_ ? "shows " + describeRow(*known_) : "is unchanged";

  const std::string ifCompleted = "the version table shows " + describeRow(stateOf(marks[markOf.back()])) +
                                  " if the server completed the write, otherwise it " + before;
  if (reply.cut()) {
    // A closed connection can no longer roll back or be asked, so the message gives both possible
    // outcomes. After a cut that left it open, the transaction can still be given up.
    if (reply.interruption.closed) return statementError(conn_, statement, kOutcomeUnknown, reply, ifCompleted);
    conn_.run(sql::rollback);  // the statement was canceled; its transaction is given up
    return statementError(conn_, statement, "", reply, "the version table " + before);
  }
  const Failure& failure = *reply.failure;
  // A connection that broke by itself leaves the same doubt as one closed by the wait, so both
  // outcomes are appended to the error text.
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
  // The rollback's error is added to the cause and does not replace it. The number stays that of
  // the first failure, since the cluster hint is chosen by it.
  Reply rb = conn_.run(sql::rollback);
  const Error cause = Error::join(failure.error, rb.failure ? rb.failure->error : Error{});
  return withClusterConflictHint(statementError(statement, "", Failure{failure.number, cause}), failure.number,
                                 cluster_);
}

}  // namespace kovrin::mysql
