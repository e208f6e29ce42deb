#include "engine/postgres/pg_startup.h"

#include <poll.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "engine/failure_kinds.h"
#include "engine/postgres/pg_wait.h"
#include "engine/shared/redact.h"

namespace kovrin::postgres {

namespace {

// The server checks every second that the client is still there while a statement runs,
// so the text of a run killed while it waits (for a lock, say) is abandoned instead of
// committing later behind a dirty mark.
constexpr const char* kClientCheck = "-c client_connection_check_interval=1000";
// A side connection (a lookup, a release) gives up sooner than the run's own.
constexpr std::chrono::seconds kSideConnectLimit{5};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void ignoreNotice(void*, const char*) {}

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

struct Attempt {
  PGconn* conn = nullptr;
  CheckRefusal refusal = CheckRefusal::none;
  std::string timedOut;  // the failure when the connect time limit ran out, or empty
  bool stopped = false;  // the stop ended the connect
};

// What limits one connect: the stop (watched unless the connect belongs to the wind-down)
// and, for a side connection, a time limit of its own.
struct ConnectWatch {
  const Stop& stop;
  bool watchStop;
  std::optional<Clock::time_point> giveUp;
};

// Connects with these parameters. A refusal of the client check ends the attempt at once:
// the client would otherwise connect a second time by itself (it retries without the
// application name when the server rejects any setting as unknown), and every failed
// attempt is one more FATAL line in the server's log.
Attempt connectWatching(const char* const* keys, const char* const* values, const ConnectWatch& watch) {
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
      std::optional<Clock::time_point> until = watch.giveUp;
      const bool limited = limit.count() > 0;
      if (limited && (!until || deadline < *until)) until = deadline;
      const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
      const Polled polled = PQsocket(attempt.conn) < 0
                                ? Polled::failed
                                : pollSocket(PQsocket(attempt.conn), events, watch.stop, watch.watchStop, until);
      if (polled == Polled::stopped) {
        attempt.stopped = true;
        return attempt;
      }
      if (polled == Polled::failed) return attempt;
      if (polled == Polled::timedOut) {
        if (limited && Clock::now() >= deadline && severalHosts(attempt.conn)) {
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

const char* const kClientCheckDropped =
    "the connection dropped the start-up parameter options without refusing it (a connection pooler with "
    "ignore_startup_parameters = options?): client_connection_check_interval is not set, so the server does not "
    "notice a run that is killed while its migration text waits, and that text may still commit";

Error clientFailure(const std::string& text, const std::vector<std::string>& secrets) {
  std::string scrubbed = text;
  for (const std::string& secret : secrets) scrubbed = scrubSecret(scrubbed, secret);
  return Error::make(redactSecrets(scrubbed));
}

Result<Started> startSession(const Target& target, Observer& observer, const Stop& stop, Opening opening) {
  const bool windingDown = stop.requested();
  if (windingDown && opening == Opening::run)
    return Error::ofKind("interrupted by " + stop.signalName() + ": not connected", NotSent);
  ConnectWatch watch{stop, !windingDown, std::nullopt};
  if (opening == Opening::side) watch.giveUp = Clock::now() + (windingDown ? kWindDown : kSideConnectLimit);

  // The user's own start-up options come after the tool's: a setting they give again wins.
  const std::string theirs = userOptions(target.clientUrl);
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
    const char* values[] = {"kovrin-migrate", "30",   "1", "60", "10", "6", target.clientUrl.c_str(),
                            options.c_str(),  nullptr};
    return connectWatching(keys, values, watch);
  };
  Attempt attempt = connect(withCheck);
  // Without the check the connection still carries the user's options; a pooler that refuses
  // them refuses the user's own setting, which must not be dropped unasked.
  const CheckRefusal refusal = attempt.refusal;
  if (!attempt.stopped &&
      (refusal == CheckRefusal::unknownSetting || (refusal == CheckRefusal::optionsRefused && theirs.empty()))) {
    PQfinish(attempt.conn);
    attempt = connect(theirs);
  }
  Started started;
  started.conn.reset(attempt.conn);
  PGconn* raw = attempt.conn;
  if (attempt.stopped)
    return Error::ofKind("interrupted by " + stop.signalName() + " while connecting: the connection was not made",
                         Stopped);
  if (!raw) return Error::make("out of memory");
  if (!attempt.timedOut.empty()) return clientFailure(attempt.timedOut, target.secrets);
  if (PQstatus(raw) != CONNECTION_OK) return clientFailure(trimmed(PQerrorMessage(raw)), target.secrets);
  PQsetNoticeProcessor(raw, ignoreNotice, nullptr);
  // Every round trip waits in poll(): sending must never block on a server that stops reading.
  if (PQsetnonblocking(raw, 1) != 0) return clientFailure(trimmed(PQerrorMessage(raw)), target.secrets);
  if (refusal != CheckRefusal::none) observer.notice(refusalNotice(refusal));
  started.expectsClientCheck =
      refusal == CheckRefusal::none && theirs.find("client_connection_check_interval") == std::string::npos;
  return started;
}

}  // namespace kovrin::postgres
