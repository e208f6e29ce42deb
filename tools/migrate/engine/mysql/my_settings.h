// From a mysql:// connection string to the client configuration and the driver's options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/mysql/tls_profiles.h"

namespace kovrin::mysql {

// preferred: TLS when the server offers it, without verification; plain otherwise.
enum class TlsMode { off, verify, skipVerify, preferred, profile };

// A session variable from the connection string. A string value is never part of a
// statement's text: the connection sends it as a parameter.
struct SessionVariable {
  std::string name;     // letters, digits and '_'
  std::string value;    // as written, without the single quotes around it
  bool number = false;  // digits with an optional sign and one point: sent as they are
};

struct ClientConfig {
  std::string user;        // unescaped
  std::string password;    // unescaped; empty: from the option files or MYSQL_PWD
  std::string optionFile;  // x-mysql-option-file: read after the default option files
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

// "SET SESSION name = ?" for a string, sent with the value as its parameter;
// "SET SESSION name = 2.5" for a number.
std::string setSessionStatement(const SessionVariable& variable);

struct Settings {
  ClientConfig client;
  std::string databaseName;  // empty: ask the server
  std::string migrationsTable;
  std::string defaultMigrationsTable;  // the dialect's, when the connection string names none
  bool noLock = false;
  int64_t statementTimeoutMs = 0;
};

// Failure texts never contain the password. Registers a TLS profile when tls= names one.
Result<Settings> prepareSettings(std::string_view url);

// "30s", "1m30s", "500ms" -> whole seconds, rounded up; fails on anything else.
Result<unsigned> durationSeconds(std::string_view text);

}  // namespace kovrin::mysql
