// One libpq connection and its results, owned. Every round trip goes through the one wait
// (pg_wait.h), so a stop or a deadline ends it; a connection whose server did not answer the
// cancel is closed, and every later round trip on it fails at once.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/postgres/pg_startup.h"
#include "engine/postgres/pg_wait.h"
#include "engine/stop.h"

namespace kovrin::postgres {

// What the server said about a failed statement.
struct ServerFailure {
  std::string sqlstate;
  std::string message;
  std::string position;  // characters from 1, as text; may be empty
  std::string detail;
};

struct Reply {
  std::shared_ptr<PGresult> result;  // the last result; null on failure
  // The failure: the server's (with `server` set), the client's, or the stop's. A connection
  // that broke or was given up while the statement was in flight answers is(ConnectionLost),
  // a statement that the stop canceled or kept from being sent answers is(Stopped).
  Error error;
  std::optional<ServerFailure> server;
  Cutoff stopped = Cutoff::none;  // a statement that was cut off may still have succeeded (a race)

  bool ok() const { return !error; }
  int rows() const { return result ? PQntuples(result.get()) : 0; }
  bool isNull(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(result.get(), row, col), static_cast<size_t>(PQgetlength(result.get(), row, col)));
  }
};

// A statement with its parameters, sent apart from its text: what the plan of a command lists too.
using Statement = DriverStatement;

// How a round trip meets the stop.
struct RoundTrip {
  WaitPlan wait;
  // Work that must not start once the stop was requested (a migration text, the lock, a drop);
  // any other round trip still runs then, within the wind-down limit.
  bool refusedOnceStopped = false;
  // What the messages call the round trip: "statement" or "text".
  const char* what = "statement";
};

class Connection {
 public:
  // Connects (pg_startup.h); every wait of the connection ends when `stop` (which must
  // outlive it) is requested.
  static Result<std::unique_ptr<Connection>> open(const Target& target, Observer& observer, const Stop& stop,
                                                  Opening opening = Opening::run);

  // A statement with parameters sent apart from its text.
  Reply query(const std::string& sql, const std::vector<std::string>& params = {}, const RoundTrip& how = {});
  // The statements in one flight (pipeline mode, one synchronisation point after the last), so
  // they cost one round trip. The server runs them in order and, after a failure, skips the
  // rest: the replies end with the failed statement's (or with the client's failure when the
  // connection broke), so fewer replies than statements means the later ones did not run.
  std::vector<Reply> pipeline(const std::vector<Statement>& statements, const RoundTrip& how = {});
  // A text without parameters as one simple query.
  Reply simpleQuery(const std::string& text, const RoundTrip& how);

  // The server process id the connection start-up announced (a pooler announces its own).
  int announcedPid() const { return conn_ ? PQbackendPID(conn_.get()) : 0; }
  // The connection was given up (a cancel the server never confirmed); every round trip fails.
  bool closed() const { return !conn_; }
  // The session is inside a transaction block that a statement failed in: every statement but
  // the block's end is refused until it ends.
  bool inFailedTransactionBlock() const { return conn_ && PQtransactionStatus(conn_.get()) == PQTRANS_INERROR; }
  // Opening asked the server for the client check: the driver confirms that it took effect.
  bool expectsClientCheck() const { return expectsClientCheck_; }

 private:
  Connection(Started started, std::vector<std::string> secrets, const Stop& stop)
      : conn_(std::move(started.conn)),
        expectsClientCheck_(started.expectsClientCheck),
        secrets_(std::move(secrets)),
        stop_(stop) {}
  std::optional<Reply> refused(const RoundTrip& how) const;
  // The last result of the round trip under way, read through its wait.
  Reply awaitReply(RoundTripWait& wait, const RoundTrip& how);
  Reply finish(Reply reply, const RoundTripWait& wait, const RoundTrip& how);
  Reply replyFrom(PGresult* last, PGresult* failed);
  Reply brokenReply();
  Error interrupted(const std::string& what, const Error& answer) const;

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  bool expectsClientCheck_;
  std::vector<std::string> secrets_;  // kept out of every failure text
  const Stop& stop_;
  std::string closedBecause_;  // why the connection was given up; empty while it is open
};

}  // namespace kovrin::postgres
