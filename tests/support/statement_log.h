// What the database server itself logged as received from clients of one scratch database:
// PostgreSQL's statement log (log_statement = all, set for that database only, read from the
// server's log file) and MariaDB's general query log (server-wide, kept in mysql.general_log).
//
// PostgreSQL needs the server log file and a log_line_prefix that carries the database name
// (scripts/servers.sh starts the scratch server that way). The file is
// $KOVRIN_TEST_PG_LOG, or pg.log in $KOVRIN_TEST_SERVERS_DIR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

struct PostgresMajor;

struct LoggedStatement {
  int64_t session = 0;  // PostgreSQL backend pid, MariaDB thread id
  // PostgreSQL: "query" (simple query), "execute" (extended protocol), "error".
  // MariaDB: the general log's command type ("Query", "Prepare", "Execute", "Close stmt", ...).
  std::string kind;
  std::string text;
  std::string params;  // PostgreSQL: the DETAIL "parameters: " text, empty when none
};

// Why the server log cannot be read here, or nothing when it can. There is a reason only when
// no scratch server directory is configured (a run against servers the suite did not start):
// then tests skip.
std::optional<std::string> statementLogUnavailable(Dialect dialect);

class StatementLog {
 public:
  // Starts logging what the scratch database receives (PostgreSQL: for that database only).
  explicit StatementLog(const ScratchDatabase& db);

  // Forgets everything logged so far: `take` returns what arrives after this call.
  void mark();

  // What clients other than this helper sent to the database since `mark`, in order.
  // PostgreSQL: the parameters line and the connection attempts refused at start-up differ
  // between majors (support/server_major.h); refused attempts are no statements and are
  // counted apart.
  std::vector<LoggedStatement> take();

  // PostgreSQL: connection attempts of the tool that the server refused at start-up (the
  // client check on a server without it), as the last `take` found them.
  size_t refusedStartups() const { return refusedStartups_; }

 private:
  const ScratchDatabase& db_;
  uint64_t pgOffset_ = 0;      // bytes of the log file before the mark
  int64_t myFirstThread_ = 0;  // MariaDB thread ids above this one came after the mark
  const PostgresMajor* pgMajor_ = nullptr;
  size_t refusedStartups_ = 0;
};

}  // namespace kovrin::testing
