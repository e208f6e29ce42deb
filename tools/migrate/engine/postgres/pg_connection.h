// One libpq connection and its results, owned.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"

namespace kovrin::postgres {

// What the server said about a failed statement.
struct ServerFailure {
  std::string sqlstate;
  std::string message;
  std::string position;  // characters from 1, as text; may be empty
  std::string detail;
};

// Why a wait stopped the statement before its answer: it was canceled on the server.
enum class Cutoff { none, deadline, stop };

struct Reply {
  std::shared_ptr<PGresult> result;  // the last result; null on failure
  Error error;                       // the client's failure text
  std::optional<ServerFailure> server;
  Cutoff stopped = Cutoff::none;  // a stopped statement may still have succeeded (a race)
  bool timedOut = false;

  bool ok() const { return !error; }
  int rows() const { return result ? PQntuples(result.get()) : 0; }
  bool isNull(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(result.get(), row, col), static_cast<size_t>(PQgetlength(result.get(), row, col)));
  }
};

// A statement with its parameters, sent apart from its text.
struct Statement {
  std::string sql;
  std::vector<std::string> params;
};

class Connection {
 public:
  // Connects with the client URL; a session without application_name is named
  // kovrin-migrate, and connect time limit and keepalives have defaults the URL may override.
  // The session asks the server to check that the client is still there; where the server
  // or a pooler refuses that, it connects without, and says so once through the observer.
  // No failure text shows one of `secrets` (the password, the TLS key's password).
  // Every wait of the connection ends when `stop` (which must outlive it) is requested.
  static Result<std::unique_ptr<Connection>> open(const std::string& clientUrl, const std::vector<std::string>& secrets,
                                                  Observer& observer, const Stop& stop);

  // A statement with parameters sent apart from its text.
  Reply query(const std::string& sql, const std::vector<std::string>& params = {});
  // The statements in one flight (pipeline mode, one synchronisation point after the last), so
  // they cost one round trip. The server runs them in order and, after a failure, skips the
  // rest: the replies end with the failed statement's (or with the client's failure when the
  // connection broke), so fewer replies than statements means the later ones did not run.
  std::vector<Reply> pipeline(const std::vector<Statement>& statements);
  // A text without parameters as one simple query; canceled on the server after timeoutMs
  // (0: never) or when the operator stops the run.
  Reply simpleQuery(const std::string& text, int64_t timeoutMs);

  // How long a statement may wait for its answer, and what to do meanwhile.
  struct Wait {
    std::optional<std::chrono::steady_clock::time_point> deadline;  // none: no limit
    std::chrono::seconds firstTick{0};                              // 0: no ticks
    std::chrono::seconds tickEvery{30};
    std::function<void()> tick;  // called while the answer is still outstanding
  };
  // A statement with parameters whose wait ends at the deadline or at a signal, either of
  // which cancels it on the server and reads the cancellation through.
  Reply queryWaiting(const std::string& sql, const std::vector<std::string>& params, const Wait& wait);

  // The server process id the connection start-up announced (a pooler announces its own).
  int announcedPid() const { return PQbackendPID(conn_.get()); }
  // The connection broke (the server ended the session, the network failed).
  bool broken() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

 private:
  Connection(PGconn* conn, std::vector<std::string> secrets, const Stop& stop)
      : conn_(conn, &PQfinish), secrets_(std::move(secrets)), stop_(stop) {}
  Reply awaitReply(const Wait& wait);
  void cancelOnServer();
  Reply replyFrom(PGresult* last, PGresult* failed);
  Error clientError(const std::string& text) const;
  Error interrupted(const std::string& what, const Error& answer) const;

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  std::vector<std::string> secrets_;
  const Stop& stop_;
};

}  // namespace kovrin::postgres
