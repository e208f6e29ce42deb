#include "engine/postgres/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <string_view>

#include "engine/failure_kinds.h"
#include "engine/shared/redact.h"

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

void ignoreNotice(void*, const char*) {}

// A poll() wait for `left` milliseconds: never negative, never past what an int holds
// (the loop waits again until the deadline).
int pollWait(int64_t left) { return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max())); }

bool failedStatus(ExecStatusType s) {
  return s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
}

}  // namespace

namespace {

// The server checks every second that the client is still there while a statement runs,
// so the text of a run killed while it waits (for a lock, say) is abandoned instead of
// committing later behind a dirty mark.
constexpr const char* kClientCheck = "-c client_connection_check_interval=1000";

// Why a connection asked for the client check could not be had with it.
enum class CheckRefusal {
  none,
  unknownSetting,  // the server predates the setting (before 14)
  optionsRefused,  // a pooler in between refuses the options start-up parameter
};

CheckRefusal refusalIn(const std::string& error) {
  if (error.find("\"client_connection_check_interval\"") != std::string::npos) return CheckRefusal::unknownSetting;
  if (error.find("unsupported startup parameter: options") != std::string::npos) return CheckRefusal::optionsRefused;
  return CheckRefusal::none;
}

std::string conninfoValue(const PQconninfoOption* options, const char* keyword) {
  for (auto* o = options; o && o->keyword; ++o)
    if (std::string_view(o->keyword) == keyword) return o->val ? o->val : "";
  return "";
}

// The start-up options the user asked for: the connection string's own, or else what the
// client takes from its environment (PGOPTIONS).
std::string userOptions(const std::string& clientUrl) {
  std::string options;
  if (PQconninfoOption* parsed = PQconninfoParse(clientUrl.c_str(), nullptr)) {
    options = conninfoValue(parsed, "options");
    PQconninfoFree(parsed);
  }
  if (!options.empty()) return options;
  if (PQconninfoOption* defaults = PQconndefaults()) {
    options = conninfoValue(defaults, "options");
    PQconninfoFree(defaults);
  }
  return options;
}

// The client's connect time limit in effect for this connection, as it applies it: none
// for 0 or less, at least 2 seconds otherwise.
std::chrono::seconds connectLimit(PGconn* conn) {
  std::string value;
  if (PQconninfoOption* info = PQconninfo(conn)) {
    value = conninfoValue(info, "connect_timeout");
    PQconninfoFree(info);
  }
  int seconds = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') break;
    seconds = seconds * 10 + (ch - '0');
    if (seconds > 86400) break;
  }
  if (seconds <= 0) return std::chrono::seconds::zero();
  return std::chrono::seconds(seconds < 2 ? 2 : seconds);
}

struct Attempt {
  PGconn* conn = nullptr;
  CheckRefusal refusal = CheckRefusal::none;
  std::string timedOut;  // the failure when the connect time limit ran out, or empty
};

// A connection string that names more than one server to try.
bool severalHosts(PGconn* conn) {
  bool several = false;
  if (PQconninfoOption* info = PQconninfo(conn)) {
    several = conninfoValue(info, "host").find(',') != std::string::npos ||
              conninfoValue(info, "hostaddr").find(',') != std::string::npos;
    PQconninfoFree(info);
  }
  return several;
}

// Connects with these parameters. A refusal of the client check ends the attempt at once:
// the client would otherwise connect a second time by itself (it retries without the
// application name when the server rejects any setting as unknown), and every failed
// attempt is one more FATAL line in the server's log.
Attempt connectWatching(const char* const* keys, const char* const* values) {
  using Clock = std::chrono::steady_clock;
  Attempt attempt;
  attempt.conn = PQconnectStartParams(keys, values, 1);
  if (!attempt.conn || PQstatus(attempt.conn) == CONNECTION_BAD) return attempt;
  const auto limit = connectLimit(attempt.conn);
  std::string target;
  Clock::time_point deadline;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (PQstatus(attempt.conn) == CONNECTION_OK) return attempt;
    if ((attempt.refusal = refusalIn(PQerrorMessage(attempt.conn))) != CheckRefusal::none) return attempt;
    if (state == PGRES_POLLING_FAILED) return attempt;
    // The time limit applies to each server tried, as the client's own wait applies it.
    std::string now = std::string(PQhost(attempt.conn) ? PQhost(attempt.conn) : "") + ":" +
                      (PQport(attempt.conn) ? PQport(attempt.conn) : "");
    if (now != target) {
      target = now;
      deadline = Clock::now() + limit;
    }
    if (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
      int waitMs = -1;
      if (limit.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          if (severalHosts(attempt.conn)) {
            // Only the client itself can go on to the next server: let it connect on its own.
            PQfinish(attempt.conn);
            attempt.conn = PQconnectdbParams(keys, values, 1);
            attempt.refusal = attempt.conn ? refusalIn(PQerrorMessage(attempt.conn)) : CheckRefusal::none;
          } else {
            attempt.timedOut = "connection to server at \"" + target.substr(0, target.rfind(':')) + "\", port " +
                               target.substr(target.rfind(':') + 1) + " failed: timeout expired";
          }
          return attempt;
        }
        waitMs = static_cast<int>(left);
      }
      pollfd fd{PQsocket(attempt.conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
      if (fd.fd >= 0 && poll(&fd, 1, waitMs) < 0 && errno != EINTR) return attempt;
    }
    state = PQconnectPoll(attempt.conn);
  }
}

const char* refusalNotice(CheckRefusal refusal) {
  if (refusal == CheckRefusal::unknownSetting)
    return "the PostgreSQL server lacks client_connection_check_interval (PostgreSQL 14 or newer has it): the "
           "server does not notice a run that is killed while its migration text waits, and that text may still "
           "commit";
  return "the connection refuses the start-up parameter options (a connection pooler in between?): "
         "client_connection_check_interval is not set, so the server does not notice a run that is killed while "
         "its migration text waits, and that text may still commit";
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& clientUrl,
                                                     const std::vector<std::string>& secrets, Observer& observer,
                                                     const Stop& stop) {
  // The user's own start-up options come after the tool's: a setting they give again wins.
  const std::string theirs = userOptions(clientUrl);
  const std::string withCheck = theirs.empty() ? kClientCheck : std::string(kClientCheck) + " " + theirs;
  auto connect = [&](const std::string& options) {
    // Entries before "dbname" are defaults that the expanded URL overrides; "options" comes
    // after it, because it already holds what the URL asked for.
    const char* keys[] = {"fallback_application_name",
                          "connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "dbname",
                          "options",
                          nullptr};
    const char* values[] = {"kovrin-migrate", "30", "1", "60", "10", "6", clientUrl.c_str(), options.c_str(), nullptr};
    return connectWatching(keys, values);
  };
  Attempt attempt = connect(withCheck);
  // Without the check the connection still carries the user's options; a pooler that refuses
  // them refuses the user's own setting, which must not be dropped unasked.
  const CheckRefusal refusal = attempt.refusal;
  if (refusal == CheckRefusal::unknownSetting || (refusal == CheckRefusal::optionsRefused && theirs.empty())) {
    PQfinish(attempt.conn);
    attempt = connect(theirs);
  }
  PGconn* raw = attempt.conn;
  if (!raw) return Error::make("out of memory");
  std::unique_ptr<Connection> c(new Connection(raw, secrets, stop));
  if (!attempt.timedOut.empty()) return c->clientError(attempt.timedOut);
  if (PQstatus(raw) != CONNECTION_OK) return c->clientError(trimmed(PQerrorMessage(raw)));
  PQsetNoticeProcessor(raw, ignoreNotice, nullptr);
  if (refusal != CheckRefusal::none) observer.notice(refusalNotice(refusal));
  return c;
}

Error Connection::clientError(const std::string& text) const {
  std::string scrubbed = text;
  for (const std::string& secret : secrets_) scrubbed = scrubSecret(scrubbed, secret);
  return Error::make(redactSecrets(scrubbed));
}

Reply Connection::replyFrom(PGresult* last, PGresult* failed) {
  Reply reply;
  if (failed) {
    ServerFailure f{field(failed, PG_DIAG_SQLSTATE), field(failed, PG_DIAG_MESSAGE_PRIMARY),
                    field(failed, PG_DIAG_STATEMENT_POSITION), field(failed, PG_DIAG_MESSAGE_DETAIL)};
    std::string severity = field(failed, PG_DIAG_SEVERITY);
    if (f.message.empty()) {
      reply.error = clientError(trimmed(PQresultErrorMessage(failed)));
    } else {
      reply.error = clientError((severity.empty() ? "ERROR" : severity) + ": " + f.message +
                                (f.sqlstate.empty() ? "" : " (SQLSTATE " + f.sqlstate + ")"));
      reply.server = f;
    }
    PQclear(failed);
    if (last && last != failed) PQclear(last);
    return reply;
  }
  if (!last) {
    reply.error = clientError(trimmed(PQerrorMessage(conn_.get())));
    return reply;
  }
  reply.result.reset(last, &PQclear);
  return reply;
}

Reply Connection::query(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  if (!r) return replyFrom(nullptr, nullptr);
  if (failedStatus(PQresultStatus(r))) return replyFrom(nullptr, r);
  return replyFrom(r, nullptr);
}

std::vector<Reply> Connection::pipeline(const std::vector<Statement>& statements) {
  PGconn* c = conn_.get();
  std::vector<Reply> replies;
  auto brokenConnection = [&] {
    replies.push_back(replyFrom(nullptr, nullptr));
    while (PGresult* r = PQgetResult(c)) PQclear(r);
    PQexitPipelineMode(c);
    return replies;
  };
  if (!PQenterPipelineMode(c)) return brokenConnection();
  for (const auto& st : statements) {
    std::vector<const char*> values;
    for (const auto& p : st.params) values.push_back(p.c_str());
    if (!PQsendQueryParams(c, st.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                           0))
      return brokenConnection();
  }
  if (!PQpipelineSync(c)) return brokenConnection();
  // Each statement answers with its result and a null; the synchronisation point ends the flight.
  for (int nulls = 0;;) {
    PGresult* r = PQgetResult(c);
    if (!r) {
      // One null ends each statement's results; two in a row: nothing more will come.
      if (PQstatus(c) != CONNECTION_OK || ++nulls > 1) return brokenConnection();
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
    replies.push_back(failedStatus(status) ? replyFrom(nullptr, r) : replyFrom(r, nullptr));
  }
  PQexitPipelineMode(c);
  return replies;
}

void Connection::cancelOnServer() {
  if (PGcancel* cancel = PQgetCancel(conn_.get())) {
    char buf[256];
    PQcancel(cancel, buf, sizeof buf);
    PQfreeCancel(cancel);
  }
}

Reply Connection::awaitReply(const Wait& wait) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  PGconn* c = conn_.get();
  Cutoff stop = Cutoff::none;
  Clock::time_point giveUp{};  // for a server that ignores the cancel
  std::optional<Clock::time_point> nextTick;
  if (wait.tick && wait.firstTick.count() > 0) nextTick = Clock::now() + wait.firstTick;
  auto msUntil = [](Clock::time_point t) {
    return std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(t - Clock::now()).count());
  };
  PGresult* last = nullptr;
  PGresult* failed = nullptr;
  for (;;) {
    while (PQisBusy(c)) {
      if (stop == Cutoff::none) {
        if (stop_.requested())
          stop = Cutoff::stop;
        else if (wait.deadline && Clock::now() >= *wait.deadline)
          stop = Cutoff::deadline;
        if (stop != Cutoff::none) {
          // Ask the server to stop; the canceled statement still answers below.
          cancelOnServer();
          giveUp = Clock::now() + std::chrono::seconds(30);
          continue;
        }
      }
      int waitMs = -1;
      if (stop != Cutoff::none) {
        if (Clock::now() >= giveUp) break;
        waitMs = pollWait(msUntil(giveUp));
      } else {
        if (wait.deadline) waitMs = pollWait(msUntil(*wait.deadline));
        if (nextTick) {
          auto toTick = pollWait(msUntil(*nextTick));
          waitMs = waitMs < 0 ? toTick : std::min(waitMs, toTick);
        }
      }
      pollfd fds[2] = {{PQsocket(c), POLLIN, 0}, {stop_.wakeFd(), POLLIN, 0}};
      const nfds_t watched = stop == Cutoff::none && fds[1].fd >= 0 ? 2 : 1;
      if (poll(fds, watched, waitMs) < 0 && errno != EINTR) break;
      if (stop == Cutoff::none && nextTick && Clock::now() >= *nextTick) {
        wait.tick();
        nextTick = Clock::now() + wait.tickEvery;
      }
      if (!PQconsumeInput(c)) break;
    }
    if (PQisBusy(c)) break;  // lost connection, or a server that never answered the cancel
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
  Reply reply = replyFrom(last, failed);
  reply.stopped = stop;
  return reply;
}

// A statement that the operator's stop ended or kept from being sent.
Error Connection::interrupted(const std::string& what, const Error& answer) const {
  std::string text = "interrupted by " + stop_.signalName() + ": " + what;
  if (answer) text += ": " + answer.text();
  return Error::ofKind(text, Stopped);
}

Reply Connection::queryWaiting(const std::string& sql, const std::vector<std::string>& params, const Wait& wait) {
  if (stop_.requested()) {
    Reply reply;
    reply.stopped = Cutoff::stop;
    reply.error = interrupted("not sent", {});
    return reply;
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  if (!PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0))
    return replyFrom(nullptr, nullptr);
  Reply reply = awaitReply(wait);
  if (reply.stopped == Cutoff::stop && !reply.ok()) {
    reply.error = interrupted("the statement was canceled on the server", reply.error);
    reply.server.reset();
  }
  return reply;
}

Reply Connection::simpleQuery(const std::string& text, int64_t timeoutMs) {
  if (stop_.requested()) {
    Reply reply;
    reply.stopped = Cutoff::stop;
    reply.error = interrupted("the text was not sent", {});
    return reply;
  }
  if (!PQsendQuery(conn_.get(), text.c_str())) return replyFrom(nullptr, nullptr);
  Wait wait;
  if (timeoutMs > 0) wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Reply reply = awaitReply(wait);
  if (reply.stopped == Cutoff::stop) {
    // A text that completed just before the cancel arrived stays a success: the engine
    // stops before the next step.
    if (reply.ok()) return reply;
    reply.error = interrupted("the text was canceled on the server", reply.error);
    reply.server.reset();
  } else if (reply.stopped == Cutoff::deadline) {
    reply.timedOut = true;
    if (reply.ok()) reply.error = Error::make("statement time limit exceeded");
    reply.error = Error::make("canceled after exceeding the statement time limit of " + std::to_string(timeoutMs) +
                              " ms: " + reply.error.text());
    reply.server.reset();
  }
  return reply;
}

}  // namespace kovrin::postgres
