// From a PostgreSQL connection URL or keyword/value string to the client's connection string
// and the driver's options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace kovrin::postgres {

constexpr int64_t kDefaultPieceLimit = 10485760;

struct Settings {
  std::string clientUrl;     // the URL without x- parameters, query ordered by name, or the
                             // keyword/value string without x- keywords
  std::string password;      // decoded, for keeping it out of client messages
  std::string databaseName;  // the URL's path, leading '/' kept; empty (no path): ask the server
  std::string migrationsTable;
  std::string defaultMigrationsTable;  // the dialect's, when the connection string names none
  bool migrationsTableQuoted = false;
  int64_t statementTimeoutMs = 0;
  bool multiStatement = false;
  int64_t multiStatementMaxSize = kDefaultPieceLimit;
  bool poolerPinsSessions = false;  // x-pooler=session: a pooler in front keeps each client on one server connection
};

// Failure texts never contain the password.
Result<Settings> prepareSettings(std::string_view url);

}  // namespace kovrin::postgres
