// What differs between the PostgreSQL majors the suite runs on, in this one table. Tests and
// helpers ask here for the row of the test server's major instead of testing version numbers.
#pragma once

#include <cstddef>
#include <string>

#include "support/test_db.h"

namespace kovrin::testing {

struct PostgresMajor {
  int major;
  // The server has client_connection_check_interval, so it notices a client that is gone
  // while a statement waits and abandons the text of a killed run. Without it the tool
  // connects without the check and says so once on standard error.
  bool checksClient;
  // How the statement log introduces the parameters of an execute (a DETAIL line).
  const char* parametersDetail;
  // What the server logs for the tool's one refused connection attempt per run, or "" when
  // the first attempt is taken. Not a statement: the log reader leaves it out.
  const char* refusedStartup;
  // The line the tool writes once on standard error (after the logger's prefix) when it
  // connects without the client check, or "".
  const char* startupNotice;
  // TCP connections per run, as a proxy in front of the server counts them: after the refused
  // attempt the client starts one more by itself, which the tool ends before it sends anything.
  size_t connectionsPerRun;
};

// Standard error of a run of the tool on `db` without the start-up notice that the server's
// major brings (the first line, when it is that notice); unchanged on majors without one.
std::string withoutStartupNotice(const ScratchDatabase& db, const std::string& err);

// The row for a major; throws for one the table does not know.
const PostgresMajor& postgresMajor(int major);

// The major of the PostgreSQL test server (server_version_num), asked once per process.
int testServerMajor(const ScratchDatabase& db);
const PostgresMajor& testServerRow(const ScratchDatabase& db);

}  // namespace kovrin::testing
