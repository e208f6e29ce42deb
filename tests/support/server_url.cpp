#include "support/server_url.h"

#include <cstdlib>
#include <stdexcept>

namespace kovrin::testing {

namespace {

std::string joinQuery(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "&" + b;
}

// user[:password] as written before the '@'.
void splitCredentials(const std::string& credentials, std::string& user, std::string& password) {
  const auto colon = credentials.find(':');
  user = credentials.substr(0, colon);
  if (colon != std::string::npos) password = credentials.substr(colon + 1);
}

}  // namespace

std::string requiredEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string("environment variable ") + name + " is not set");
  return v;
}

PgServerUrl parsePgUrl(const std::string& url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) throw std::runtime_error("not a PostgreSQL URL: " + url);
  PgServerUrl u;
  u.scheme = url.substr(0, schemeEnd);
  const auto authorityStart = schemeEnd + 3;
  const auto pathStart = url.find_first_of("/?", authorityStart);
  std::string authority = url.substr(authorityStart, pathStart - authorityStart);
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    splitCredentials(authority.substr(0, at), u.user, u.password);
    authority = authority.substr(at + 1);
  }
  const auto colon = authority.rfind(':');
  u.host = authority.substr(0, colon);
  if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  if (pathStart != std::string::npos) {
    const auto q = url.find('?', pathStart);
    if (url[pathStart] == '/') u.database = url.substr(pathStart + 1, q == std::string::npos ? q : q - pathStart - 1);
    if (q != std::string::npos) u.query = url.substr(q + 1);
  }
  return u;
}

std::string PgServerUrl::head() const {
  std::string credentials = user + (password.empty() ? "" : ":" + password);
  return scheme + "://" + (credentials.empty() ? "" : credentials + "@") + hostPort();
}

std::string PgServerUrl::forDatabase(const std::string& name, const std::string& extra) const {
  const std::string q = joinQuery(query, extra);
  return head() + "/" + name + (q.empty() ? "" : "?" + q);
}

PgServerUrl pgTestServer(const char* variable) { return parsePgUrl(requiredEnv(variable)); }

MysqlServerDsn parseMysqlDsn(const std::string& dsn) {
  MysqlServerDsn d;
  std::string rest = dsn.rfind("mysql://", 0) == 0 ? dsn.substr(8) : dsn;
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) throw std::runtime_error("not a MySQL DSN (no '/'): " + dsn);
  if (const auto at = rest.rfind('@', slash); at != std::string::npos) {
    splitCredentials(rest.substr(0, at), d.user, d.password);
    rest = rest.substr(at + 1);
  }
  const auto pathStart = rest.rfind('/');
  const std::string address = rest.substr(0, pathStart), tail = rest.substr(pathStart + 1);
  const auto open = address.find('(');
  if (open != std::string::npos && address.back() == ')') {
    d.protocol = address.substr(0, open);
    d.address = address.substr(open + 1, address.size() - open - 2);
  } else if (!address.empty()) {
    d.protocol = address;
  }
  const auto q = tail.find('?');
  d.database = tail.substr(0, q);
  if (q != std::string::npos) d.params = tail.substr(q + 1);
  return d;
}

std::string MysqlServerDsn::host() const {
  if (protocol == "unix") return "localhost";
  return address.substr(0, address.rfind(':'));
}

unsigned MysqlServerDsn::port() const {
  const auto colon = address.rfind(':');
  if (protocol == "unix" || colon == std::string::npos) return protocol == "unix" ? 0 : 3306;
  return static_cast<unsigned>(std::stoul(address.substr(colon + 1)));
}

std::string MysqlServerDsn::forDatabase(const std::string& name, const std::string& extra) const {
  const std::string credentials = user + (password.empty() ? "" : ":" + password);
  const std::string q = joinQuery(params, extra);
  return "mysql://" + (credentials.empty() ? "" : credentials + "@") + protocol + "(" + address + ")/" + name +
         (q.empty() ? "" : "?" + q);
}

MysqlServerDsn mysqlTestServer(const char* variable) { return parseMysqlDsn(requiredEnv(variable)); }

}  // namespace kovrin::testing
