#include "engine/postgres/pg_version_writers.h"

#include "engine/failure_kinds.h"
#include "engine/postgres/pg_queries.h"
#include "engine/shared/driver_error.h"

namespace kovrin::postgres {

namespace {

// The message of a failed statement of a version write. A connection lost with a statement in
// flight leaves the write's outcome unknown, whatever the statement was.
std::string failureMessage(const Reply& reply, const char* known) {
  return reply.error.is(ConnectionLost)
             ? "the connection ended with the version write in flight: its outcome is unknown"
             : known;
}

std::vector<std::string> markParameters(const VersionMark& mark) {
  return {std::to_string(mark.state.version), mark.state.dirty ? "true" : "false"};
}

// What each statement of a mark's transaction is, for the failure it names.
enum class Role { begin, change, commit };

// A mark's transaction: begin, the table emptied, the mark's row inserted when it has one, commit.
void addTransaction(std::vector<Statement>& flight, std::vector<Role>& roles, const VersionTable& table,
                    const VersionMark& mark) {
  flight.push_back({sql::begin, {}});
  roles.push_back(Role::begin);
  flight.push_back({sql::truncate(table.quoted()), {}});
  roles.push_back(Role::change);
  if (mark.writesRow) {
    flight.push_back({sql::insertVersion(table.quoted()), markParameters(mark)});
    roles.push_back(Role::change);
  }
  flight.push_back({sql::commit, {}});
  roles.push_back(Role::commit);
}

}  // namespace

// Every mark is its own transaction (begin, truncate, insert, commit), and all of them travel in
// one flight. The server stops at the first failing statement and skips the rest, so the
// outcome is that of the same statements sent one by one: a failed truncate or insert is rolled
// back and named, a failed begin or commit is named with its message.
std::vector<Statement> PipelinedWriter::statements(const std::vector<VersionMark>& marks) const {
  std::vector<Statement> flight;
  std::vector<Role> roles;
  for (const auto& mark : marks) addTransaction(flight, roles, table_, mark);
  return flight;
}

Error PipelinedWriter::write(const std::vector<VersionMark>& marks) {
  Connection& conn = table_.context().conn;
  std::vector<Statement> flight;
  std::vector<Role> roles;
  for (const auto& mark : marks) addTransaction(flight, roles, table_, mark);
  auto replies = conn.pipeline(flight, table_.watched());
  for (size_t i = 0; i < replies.size(); ++i) {
    const Reply& reply = replies[i];
    if (reply.ok()) continue;
    switch (roles[i]) {
      case Role::begin:
        return driverError(sql::begin, failureMessage(reply, "transaction start failed"), reply.error);
      case Role::commit:
        return driverError(sql::commit, failureMessage(reply, "transaction commit failed"), reply.error);
      case Role::change: {
        if (reply.error.is(ConnectionLost)) return driverError(flight[i].text, failureMessage(reply, ""), reply.error);
        auto rb = conn.query(sql::rollback);
        return driverError(flight[i].text, "", Error::join(reply.error, rb.error));
      }
    }
  }
  if (replies.size() < flight.size())
    return driverError(flight[replies.size()].text, "", Error::make("the server gave no answer"));
  return {};
}

Error ConfirmingWriter::write(const std::vector<VersionMark>& marks) {
  for (const auto& mark : marks)
    if (Error failure = writeOne(mark)) return failure;
  return {};
}

// Statement by statement, the lock's proof after the begin: a proof that fails stops the
// write before the truncate.
std::vector<Statement> ConfirmingWriter::statements(const std::vector<VersionMark>& marks) const {
  std::vector<Statement> sent;
  for (const auto& mark : marks) {
    std::vector<Statement> transaction;
    std::vector<Role> roles;
    addTransaction(transaction, roles, table_, mark);
    const std::vector<DriverStatement> proof = locker_.confirmStatements();
    transaction.insert(transaction.begin() + 1, proof.begin(), proof.end());
    sent.insert(sent.end(), transaction.begin(), transaction.end());
  }
  return sent;
}

Error ConfirmingWriter::writeOne(const VersionMark& mark) {
  Connection& conn = table_.context().conn;
  const RoundTrip how = table_.watched();
  std::vector<Statement> transaction;
  std::vector<Role> roles;
  addTransaction(transaction, roles, table_, mark);
  for (size_t i = 0; i < transaction.size(); ++i) {
    const Statement& statement = transaction[i];
    auto r = conn.query(statement.text, statement.parameters, how);
    if (!r.ok()) {
      switch (roles[i]) {
        case Role::begin:
          return driverError(statement.text, failureMessage(r, "transaction start failed"), r.error);
        case Role::commit:
          return driverError(statement.text, failureMessage(r, "transaction commit failed"), r.error);
        case Role::change: {
          if (r.error.is(ConnectionLost)) return driverError(statement.text, failureMessage(r, ""), r.error);
          auto rb = conn.query(sql::rollback);
          return driverError(statement.text, "", Error::join(r.error, rb.error));
        }
      }
    }
    if (roles[i] != Role::begin) continue;
    if (auto e = locker_.confirmHeld()) {
      auto rb = conn.query(sql::rollback);
      return Error::join(e, rb.error);
    }
  }
  return {};
}

}  // namespace kovrin::postgres
