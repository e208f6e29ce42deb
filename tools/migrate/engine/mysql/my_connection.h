// One MariaDB Connector/C connection, owned, with multi-statement texts and prepared statements.
// Every call, the connect included, runs through the non-blocking interface and waits in the one
// wait (my_wait.h), which the stop and the call's deadline end.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/mysql/my_settings.h"
#include "engine/mysql/my_wait.h"
#include "engine/stop.h"

namespace kovrin::mysql {

using Value = std::optional<std::string>;  // nullopt: SQL NULL
using Row = std::vector<Value>;
using Param = std::variant<std::string, int64_t, bool>;

struct Failure {
  unsigned number = 0;  // the server's or client's error number
  Error error;
};

// A connection that broke (the client's errors for a lost connection, the server's for a session
// it ended): whatever was in flight may have taken effect.
bool connectionLost(unsigned number);

// What one call came back with.
struct Reply {
  std::vector<Row> rows;           // the first result's rows, as text
  uint64_t affected = 0;           // a prepared statement that changes rows: the rows it changed
  std::optional<Failure> failure;  // the first failure, the server's or the client's
  size_t failedAt = 0;             // a batch: the index of the statement that failed
  size_t answered = 0;             // a text or a batch: the statements the server answered
  Interruption interruption;       // set when the stop or the deadline cut the call short
  // The stop or the deadline ended the call: the connection was closed under it, or the
  // statement failed after the server accepted the cancel. A call that came back complete
  // keeps its outcome, cancel or not (it ended before the cancel took effect).
  bool cut() const { return interruption.closed || (interruption.canceled() && failure); }
  bool ok() const { return !failure && !interruption.closed; }
};

class Connection {
 public:
  // Connects; the stop ends the connect at once, and so does `deadline` when it comes first
  // (the connect timeout of the configuration applies as well). Completes the credentials
  // first when `config` is not completed yet (my_credentials.h).
  static Result<std::unique_ptr<Connection>> open(const ClientConfig& config, const Stop& stop,
                                                  std::optional<Clock::time_point> deadline = std::nullopt);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the text as it is; every result is read and the first failure reported.
  Reply run(std::string_view text, const WaitPlan& plan = {});
  // The statements as one multi-statement text, so they cost one round trip. The server runs
  // them in order and stops at the first failure, whose index is reported with it; statements
  // it skipped after a cancel fail at the first of them.
  Reply runEach(const std::vector<std::string>& statements, const WaitPlan& plan = {});
  // The one text runEach sends for `statements`.
  static std::string joined(const std::vector<std::string>& statements);
  // A prepared statement with its parameters; the rows as text.
  Reply query(const std::string& sql, const std::vector<Param>& params, const WaitPlan& plan = {});
  // A text query without parameters in one round trip; the first result's rows as text.
  Result<std::vector<Row>> select(std::string_view text);

  unsigned long threadId() const { return threadId_; }
  // True once the wait closed the connection under a call that did not come back in time:
  // every later call fails at once.
  bool closed() const { return closed_; }
  const ClientConfig& config() const { return config_; }
  const Stop& stop() const { return stop_; }
  // What opening sent to set the session up (character set, collation, session variables).
  const std::vector<DriverStatement>& setUpStatements() const { return setUp_; }

 private:
  Connection(MYSQL* handle, const ClientConfig& config, std::string password, const Stop& stop);
  Error failure(const std::string& text) const;
  Failure lastFailure() const;
  Error setUpSession();
  Error settingFailed(const Reply& reply) const;
  // Runs one library call through `wait`; false when the connection was closed under it.
  bool drive(Wait& wait, int status, const std::function<int(int)>& resume);
  Wait waitFor(const WaitPlan& plan);
  // KILL QUERY for this connection's statement, from a second connection opened on first use.
  bool cancel(Clock::time_point until, std::string& why);
  Reply refusedWhenClosed() const;

  MYSQL* handle_;
  ClientConfig config_;
  std::string password_;
  const Stop& stop_;
  unsigned long threadId_ = 0;
  bool closed_ = false;
  std::unique_ptr<Connection> killer_;
  std::vector<DriverStatement> setUp_;
};

}  // namespace kovrin::mysql
