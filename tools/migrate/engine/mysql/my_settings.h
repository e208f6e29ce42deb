// From a mysql:// connection string to the client configuration and the driver's options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/mysql/my_duration.h"
#include "engine/mysql/my_session_variables.h"
#include "engine/mysql/tls_profiles.h"
#include "engine/shared/engine_options.h"

namespace kovrin::mysql {

// preferred: TLS when the server offers it, without verification; plain otherwise.
enum class TlsMode { off, verify, skipVerify, preferred, profile };

struct ClientConfig {
  std::string user;        // unescaped
  std::string password;    // unescaped; empty: from the option files or MYSQL_PWD
  std::string optionFile;  // an option file named by the connection string: read after the default ones
  // True once user and password are final (read from the option files where the string
  // has none); passwordGiven false then lets the client take MYSQL_PWD.
  bool credentialsComplete = false;
  bool passwordGiven = true;
  std::string host;  // tcp
  unsigned port = 3306;
  std::string socket;  // unix
  std::string database;
  std::vector<std::string> charsets = {"utf8mb4"};  // tried in order
  std::string collation;                            // empty: the charset's default
  unsigned connectTimeoutSeconds = 30;
  unsigned readTimeoutSeconds = 0;  // 0: none (a migration may run long)
  unsigned writeTimeoutSeconds = 0;
  bool clientFoundRows = false;
  std::optional<unsigned long> maxAllowedPacket;
  TlsMode tls = TlsMode::off;
  std::string tlsProfileName;  // the profile the connection string defines, by its tls=<name>
  TlsProfile tlsProfile;       // for TlsMode::profile
  // Any other parameter sets a session variable, in the order written.
  std::vector<SessionVariable> sessionVariables;
};

// The values of the options that define the TLS profile a tls=<name> selects, as written.
struct TlsProfileOptions {
  std::string caFile, certFile, keyFile, skipVerify;
};

// The options of every dialect (the version table, the statement time limit) come with EngineOptions;
// the rest are this dialect's (engine/mysql/my_dialect.h declares them).
struct Settings : EngineOptions {
  ClientConfig client;
  std::string databaseName;  // empty: ask the server
  bool noLock = false;
  TlsProfileOptions tlsProfileOptions;
};

// Failure texts never contain the password. Registers a TLS profile when tls= names one.
Result<Settings> prepareSettings(std::string_view url);

}  // namespace kovrin::mysql
