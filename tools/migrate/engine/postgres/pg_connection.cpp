#include "engine/postgres/pg_connection.h"

#include "engine/failure_kinds.h"

namespace kovrin::postgres {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

bool failedStatus(ExecStatusType s) {
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}

constexpr const char* kQueryCanceled = "57014";

// PgBouncer in statement pooling mode refuses every transaction of several statements, and
// ends the client's connection with it ("transaction blocks not allowed in statement pooling
// mode"): the statement never reached the server.
bool statementPoolingRefused(const ServerFailure& f) {
  return f.message.find("statement pooling mode") != std::string::npos;
}

const char* const kStatementPooling =
    "statement pooling cannot carry a migration (each version write is a transaction of several statements): "
    "run migrations over a direct connection, through session pooling, or through transaction pooling with "
    "x-lock=lease";

std::vector<const char*> parameterValues(const std::vector<std::string>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  return values;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const Target& target, Observer& observer, const Stop& stop,
                                                     Opening opening) {
  auto started = startSession(target, observer, stop, opening);
  if (!started.ok()) return started.error;
  return std::unique_ptr<Connection>(new Connection(std::move(started.value), target.secrets, stop));
}

// A statement that the operator's stop ended or kept from being sent.
Error Connection::interrupted(const std::string& what, const Error& answer) const {
  std::string text = "interrupted by " + stop_.signalName() + ": " + what;
  if (answer) text += ": " + answer.text();
  return Error::ofKind(text, Stopped);
}

std::optional<Reply> Connection::refused(const RoundTrip& how) const {
  Reply reply;
  if (!conn_) {
    reply.error = Error::ofKind("no connection to the server: " + closedBecause_, ConnectionLost);
    return reply;
  }
  if (how.refusedOnceStopped && stop_.requested()) {
    reply.stopped = Cutoff::stop;
    reply.error = Error::ofKind(interrupted("the " + std::string(how.what) + " was not sent", {}).text(), NotSent);
    return reply;
  }
  return std::nullopt;
}

Reply Connection::replyFrom(PGresult* last, PGresult* failed) {
  Reply reply;
  if (failed) {
    ServerFailure f{field(failed, PG_DIAG_SQLSTATE), field(failed, PG_DIAG_MESSAGE_PRIMARY),
                    field(failed, PG_DIAG_STATEMENT_POSITION), field(failed, PG_DIAG_MESSAGE_DETAIL)};
    std::string severity = field(failed, PG_DIAG_SEVERITY);
    if (f.message.empty()) {
      reply.error = clientFailure(trimmed(PQresultErrorMessage(failed)), secrets_);
    } else {
      reply.error = clientFailure((severity.empty() ? "ERROR" : severity) + ": " + f.message +
                                      (f.sqlstate.empty() ? "" : " (SQLSTATE " + f.sqlstate + ")"),
                                  secrets_);
      reply.server = f;
    }
    PQclear(failed);
    if (last && last != failed) PQclear(last);
    if (reply.server && statementPoolingRefused(*reply.server)) {
      reply.error = Error::make(std::string(kStatementPooling) + "; the pooler said: " + reply.error.text());
      return reply;
    }
    // A connection that ended with the statement (the server's session was terminated, say)
    // leaves it unknown whether what the statement did took effect.
    if (severity == "FATAL" || severity == "PANIC" || PQstatus(conn_.get()) == CONNECTION_BAD)
      reply.error = Error::ofKind(reply.error.text(), ConnectionLost);
    return reply;
  }
  if (!last) return brokenReply();
  reply.result.reset(last, &PQclear);
  return reply;
}

// The client's failure when no result came: a broken connection answers is(ConnectionLost).
Reply Connection::brokenReply() {
  Reply reply;
  const Error failure = clientFailure(trimmed(PQerrorMessage(conn_.get())), secrets_);
  reply.error = PQstatus(conn_.get()) == CONNECTION_BAD ? Error::ofKind(failure.text(), ConnectionLost) : failure;
  return reply;
}

// What a cutoff makes of the round trip's reply: a statement canceled by the stop says so, and
// one whose cancel the server never confirmed may still complete: the connection is closed.
Reply Connection::finish(Reply reply, const RoundTripWait& wait, const RoundTrip& how) {
  const WaitOutcome& outcome = wait.outcome();
  reply.stopped = outcome.cutoff;
  if (outcome.cutoff == Cutoff::none) return reply;
  const std::string what(how.what);
  if (outcome.abandoned) {
    closedBecause_ = outcome.why + ", so it was closed";
    conn_.reset();
    const std::string cause =
        outcome.cutoff == Cutoff::stop ? "interrupted by " + stop_.signalName() : std::string("the time limit ran out");
    reply.result.reset();
    reply.server.reset();
    reply.error = Error::ofKind(cause + ": " + outcome.why + ", so the connection was closed: the " + what +
                                    " may still complete on the server",
                                ConnectionLost);
    return reply;
  }
  if (outcome.cutoff == Cutoff::stop && !reply.ok() && reply.server && reply.server->sqlstate == kQueryCanceled) {
    reply.error = interrupted("the " + what + " was canceled on the server", reply.error);
    reply.server.reset();
  }
  return reply;
}

Reply Connection::awaitReply(RoundTripWait& wait, const RoundTrip& how) {
  PGconn* c = conn_.get();
  PGresult* last = nullptr;
  PGresult* failed = nullptr;
  bool broke = false;
  for (;;) {
    if (!wait.ready()) {
      broke = true;
      break;
    }
    PGresult* r = PQgetResult(c);
    if (!r) break;
    // A migration text has no data to give or take: COPY ends at once instead of hanging.
    if (PQresultStatus(r) == PGRES_COPY_IN || PQresultStatus(r) == PGRES_COPY_BOTH) {
      PQclear(r);
      PQputCopyEnd(c, "COPY FROM STDIN is not supported in migration texts");
      continue;
    }
    if (PQresultStatus(r) == PGRES_COPY_OUT) {
      PQclear(r);
      char* row = nullptr;
      while (PQgetCopyData(c, &row, 0) > 0) PQfreemem(row);
      continue;
    }
    if (failedStatus(PQresultStatus(r)) && !failed) {
      failed = r;
    } else if (r != failed) {
      if (last) PQclear(last);
      last = r;
    }
  }
  if (broke && !failed) {
    // The results before the break do not tell how the round trip ended.
    if (last) PQclear(last);
    return finish(brokenReply(), wait, how);
  }
  return finish(replyFrom(last, failed), wait, how);
}

Reply Connection::query(const std::string& sql, const std::vector<std::string>& params, const RoundTrip& how) {
  if (auto no = refused(how)) return *no;
  const auto values = parameterValues(params);
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0))
    return brokenReply();
  RoundTripWait wait(conn_.get(), stop_, how.wait);
  return awaitReply(wait, how);
}

Reply Connection::simpleQuery(const std::string& text, const RoundTrip& how) {
  if (auto no = refused(how)) return *no;
  if (!PQsendQuery(conn_.get(), text.c_str())) return brokenReply();
  RoundTripWait wait(conn_.get(), stop_, how.wait);
  return awaitReply(wait, how);
}

std::vector<Reply> Connection::pipeline(const std::vector<Statement>& statements, const RoundTrip& how) {
  if (auto no = refused(how)) return {*no};
  PGconn* c = conn_.get();
  std::vector<Reply> replies;
  auto brokenConnection = [&] {
    replies.push_back(brokenReply());
    if (PQstatus(c) == CONNECTION_BAD)
      while (PGresult* r = PQgetResult(c)) PQclear(r);
    PQexitPipelineMode(c);
    return replies;
  };
  if (!PQenterPipelineMode(c)) return brokenConnection();
  for (const auto& st : statements) {
    const auto values = parameterValues(st.parameters);
    if (!PQsendQueryParams(c, st.text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                           0))
      return brokenConnection();
  }
  if (!PQpipelineSync(c)) return brokenConnection();
  RoundTripWait wait(c, stop_, how.wait);
  // The flight ends early with the client's failure; a connection given up is closed already.
  auto endEarly = [&] {
    replies.push_back(finish(brokenReply(), wait, how));
    if (!conn_) return replies;
    if (PQstatus(c) == CONNECTION_BAD)
      while (PGresult* r = PQgetResult(c)) PQclear(r);
    PQexitPipelineMode(c);
    return replies;
  };
  // Each statement answers with its result and a null; the synchronisation point ends the flight.
  for (int nulls = 0;;) {
    if (!wait.ready()) return endEarly();
    PGresult* r = PQgetResult(c);
    if (!r) {
      // One null ends each statement's results; two in a row: nothing more will come.
      if (PQstatus(c) != CONNECTION_OK || ++nulls > 1) return endEarly();
      continue;
    }
    nulls = 0;
    ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(r);
      break;
    }
    if (status == PGRES_PIPELINE_ABORTED) {  // skipped after an earlier failure
      PQclear(r);
      continue;
    }
    replies.push_back(finish(failedStatus(status) ? replyFrom(nullptr, r) : replyFrom(r, nullptr), wait, how));
    if (!conn_) return replies;
  }
  PQexitPipelineMode(c);
  return replies;
}

}  // namespace kovrin::postgres
