// One libpq connection and its results, owned.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "observer.h"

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
  Error error;                        // the client's failure text
  std::optional<ServerFailure> server;
  bool timedOut = false;

  bool ok() const { return !error; }
  int rows() const { return result ? PQntuples(result.get()) : 0; }
  bool isNull(int row, int col) const { return PQgetisnull(result.get(), row, col) != 0; }
  std::string text(int row, int col) const {
    return std::string(PQgetvalue(result.get(), row, col), static_cast<size_t>(PQgetlength(result.get(), row, col)));
  }
};

class Connection {
 public:
  // Connects with the client URL; a session without application_name is named
  // kovrin-migrate, and connect time limit and keepalives have defaults the URL may override.
  // The session asks the server to check that the client is still there; where the server
  // or a pooler refuses that, it connects without, and says so once through the observer.
  static Result<std::unique_ptr<Connection>> open(const std::string& clientUrl, const std::string& password,
                                                  Observer& observer);

  // A statement with parameters sent apart from its text.
  Reply query(const std::string& sql, const std::vector<std::string>& params = {});
  // A text without parameters as one simple query; abandoned after timeoutMs (0: never).
  Reply simpleQuery(const std::string& text, int64_t timeoutMs);

 private:
  Connection(PGconn* conn, std::string password) : conn_(conn, &PQfinish), password_(std::move(password)) {}
  Reply replyFrom(PGresult* last, PGresult* failed);
  Error clientError(std::string text) const;

  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
  std::string password_;
};

}  // namespace kovrin::postgres
