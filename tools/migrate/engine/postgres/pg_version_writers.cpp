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

}  // namespace

// Every mark is its own transaction (begin, truncate, insert, commit), and all of them travel in
// one flight. The server stops at the first failing statement and skips the rest, so the
// outcome is that of the same statements sent one by one: a failed truncate or insert is rolled
// back and named, a failed begin or commit is named with its message.
Error PipelinedWriter::write(const std::vector<VersionMark>& marks) {
  Connection& conn = table_.context().conn;
  enum class Role { begin, change, commit };
  std::vector<Statement> flight;
  std::vector<Role> roles;
  const std::string truncate = sql::truncate(table_.quoted());
  const std::string insert = sql::insertVersion(table_.quoted());
  for (const auto& mark : marks) {
    flight.push_back({sql::begin, {}});
    roles.push_back(Role::begin);
    flight.push_back({truncate, {}});
    roles.push_back(Role::change);
    if (mark.writesRow) {
      flight.push_back({insert, markParameters(mark)});
      roles.push_back(Role::change);
    }
    flight.push_back({sql::commit, {}});
    roles.push_back(Role::commit);
  }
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
        if (reply.error.is(ConnectionLost)) return driverError(flight[i].sql, failureMessage(reply, ""), reply.error);
        auto rb = conn.query(sql::rollback);
        return driverError(flight[i].sql, "", Error::join(reply.error, rb.error));
      }
    }
  }
  if (replies.size() < flight.size())
    return driverError(flight[replies.size()].sql, "", Error::make("the server gave no answer"));
  return {};
}

Error ConfirmingWriter::write(const std::vector<VersionMark>& marks) {
  for (const auto& mark : marks)
    if (Error failure = writeOne(mark)) return failure;
  return {};
}

Error ConfirmingWriter::writeOne(const VersionMark& mark) {
  Connection& conn = table_.context().conn;
  const RoundTrip how = table_.watched();
  if (auto r = conn.query(sql::begin, {}, how); !r.ok())
    return driverError(sql::begin, failureMessage(r, "transaction start failed"), r.error);
  auto failed = [&](const std::string& statement, const Reply& r) {
    if (r.error.is(ConnectionLost)) return driverError(statement, failureMessage(r, ""), r.error);
    auto rb = conn.query(sql::rollback);
    return driverError(statement, "", Error::join(r.error, rb.error));
  };
  if (auto e = locker_.confirmHeld()) {
    auto rb = conn.query(sql::rollback);
    return Error::join(e, rb.error);
  }
  const std::string truncate = sql::truncate(table_.quoted());
  if (auto r = conn.query(truncate, {}, how); !r.ok()) return failed(truncate, r);
  if (mark.writesRow) {
    const std::string insert = sql::insertVersion(table_.quoted());
    if (auto r = conn.query(insert, markParameters(mark), how); !r.ok()) return failed(insert, r);
  }
  if (auto r = conn.query(sql::commit, {}, how); !r.ok())
    return driverError(sql::commit, failureMessage(r, "transaction commit failed"), r.error);
  return {};
}

}  // namespace kovrin::postgres
