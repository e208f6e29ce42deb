// From a PostgreSQL connection URL or keyword/value string to the client's connection string
// and the driver's options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/shared/engine_options.h"

namespace kovrin::postgres {

constexpr int64_t kDefaultPieceLimit = 10485760;

// The options of every dialect (the version table, the statement time limit) come with EngineOptions;
// the rest are this dialect's (engine/postgres/pg_dialect.h declares them).
struct Settings : EngineOptions {
  std::string clientUrl;     // the URL without engine options, query ordered by name, or the
                             // keyword/value string without them
  std::string password;      // decoded, for keeping it out of client messages
  std::string databaseName;  // the URL's path, leading '/' kept; empty (no path): ask the server
  bool migrationsTableQuoted = false;
  bool multiStatement = false;
  int64_t multiStatementMaxSize = kDefaultPieceLimit;
  bool poolerPinsSessions = false;  // a pooler in front keeps each client on one server connection

  // The values of password= and sslpassword= (the TLS key's password): kept out of messages too.
  std::vector<std::string> parameterSecrets;

  std::vector<std::string> secrets() const {
    std::vector<std::string> all{password};
    all.insert(all.end(), parameterSecrets.begin(), parameterSecrets.end());
    return all;
  }
};

// Failure texts never contain the password.
Result<Settings> prepareSettings(std::string_view url);

}  // namespace kovrin::postgres
