// From a PostgreSQL connection URL to the client's URL and the driver's options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace kovrin::postgres {

constexpr int64_t kDefaultPieceLimit = 10485760;

struct Settings {
  std::string clientUrl;     // the URL without x- parameters, query ordered by name
  std::string password;      // decoded, for keeping it out of client messages
  std::string sslPassword;   // sslpassword=, the TLS key's password: the same
  std::string databaseName;  // the URL's path, leading '/' kept; empty: ask the server
  std::string migrationsTable;
  std::string defaultMigrationsTable;  // the dialect's, when the connection string names none
  bool migrationsTableQuoted = false;
  int64_t statementTimeoutMs = 0;
  bool multiStatement = false;
  int64_t multiStatementMaxSize = kDefaultPieceLimit;
  bool poolerPinsSessions = false;  // x-pooler=session: a pooler in front keeps each client on one server connection

  std::vector<std::string> secrets() const { return {password, sslPassword}; }
};

// Failure texts never contain the password.
Result<Settings> prepareSettings(std::string_view url);

}  // namespace kovrin::postgres
