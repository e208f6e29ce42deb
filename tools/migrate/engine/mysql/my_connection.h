// One MariaDB Connector/C connection, owned, with multi-statement texts and
// prepared statements.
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
#include "engine/observer.h"

namespace kovrin::mysql {

using Value = std::optional<std::string>;  // nullopt: SQL NULL
using Row = std::vector<Value>;
using Param = std::variant<std::string, int64_t, bool>;

struct Failure {
  unsigned number = 0;  // the server's or client's error number
  Error error;
};

// The credentials the connection string leaves out, from the option files: without a
// password in the string, the user it leaves out and the password come from there, and
// without a password there either the client takes MYSQL_PWD. The files are read here once;
// a configuration already completed is returned as it is, so every connection of a run uses
// one reading, and its warnings reach `observer` once.
Result<ClientConfig> withOptionFileCredentials(ClientConfig config, Observer& observer);

class Connection {
 public:
  // Completes the credentials first when `config` is not completed yet.
  static Result<std::unique_ptr<Connection>> open(const ClientConfig& config);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the text as it is; every result is read and the first failure reported.
  std::optional<Failure> run(std::string_view text);
  // The statements as one multi-statement text, so they cost one round trip. The server runs
  // them in order and stops at the first failure, whose index is reported with it.
  struct StatementFailure {
    size_t index;
    Failure failure;
  };
  std::optional<StatementFailure> runEach(const std::vector<std::string>& statements);
  // The one text runEach sends for `statements`.
  static std::string joined(const std::vector<std::string>& statements);
  // A prepared statement with its parameters; the rows as text.
  Result<std::vector<Row>> query(const std::string& sql, const std::vector<Param>& params,
                                 unsigned* errorNumber = nullptr);
  // A text query without parameters in one round trip; the first result's rows as text.
  Result<std::vector<Row>> select(std::string_view text);
  unsigned long threadId();
  // What opening sent to set the session up (character set, collation, session variables).
  const std::vector<DriverStatement>& setUpStatements() const { return setUp_; }

 private:
  Connection(MYSQL* handle, std::string password) : handle_(handle), password_(std::move(password)) {}
  Error failure(const std::string& text) const;
  Error setUpSession(const ClientConfig& config);

  MYSQL* handle_;
  std::string password_;
  std::vector<DriverStatement> setUp_;
};

}  // namespace kovrin::mysql
