// The test servers' connection strings, read in this one place: the PostgreSQL URL form
// (postgres://[user[:password]@]host[:port][/database][?params]) and the MySQL client form
// ([mysql://][user[:password]@][protocol[(address)]]/[database][?params]). Tests build the
// strings they hand to the tool from these parts.
#pragma once

#include <string>

namespace kovrin::testing {

// The value of an environment variable; throws naming it when it is unset or empty.
std::string requiredEnv(const char* name);

struct PgServerUrl {
  std::string scheme = "postgres";
  std::string user, password;
  std::string host, port = "5432";
  std::string database;
  std::string query;  // without "?"

  std::string hostPort() const { return host + ":" + port; }
  // The same server and parameters for another database; `extra` parameters are appended.
  std::string forDatabase(const std::string& name, const std::string& extra = "") const;
  // scheme://user[:password]@host:port, the part in front of the path.
  std::string head() const;
};
PgServerUrl parsePgUrl(const std::string& url);
// KOVRIN_TEST_PG_URL, or the URL in the variable named.
PgServerUrl pgTestServer(const char* variable = "KOVRIN_TEST_PG_URL");

struct MysqlServerDsn {
  std::string user, password;
  std::string protocol = "tcp", address = "127.0.0.1:3306";  // address: host:port, or a socket path for unix
  std::string database;
  std::string params;  // without "?"

  std::string host() const;
  unsigned port() const;
  // protocol(address)/<name>: the DSN after its credentials.
  std::string location(const std::string& name) const { return protocol + "(" + address + ")/" + name; }
  // mysql://user[:password]@protocol(address)/<name>[?params[&extra]]
  std::string forDatabase(const std::string& name, const std::string& extra = "") const;
};
MysqlServerDsn parseMysqlDsn(const std::string& dsn);
// KOVRIN_TEST_MYSQL_DSN, or the DSN in the variable named.
MysqlServerDsn mysqlTestServer(const char* variable = "KOVRIN_TEST_MYSQL_DSN");

}  // namespace kovrin::testing
