/*
 * Turns a connection string, written as a URL or as keyword/value pairs, into the driver's
 * Settings. Either reader splits the parameters in two: the client's stay in clientUrl, and the
 * engine's own go to a list that prepareSettings applies to the same Settings afterwards. On the
 * way the password and the values of secret parameters are collected. A URL is checked piece by
 * piece by parseUrl, then put together again without the engine's parameters. The first error ends
 * the work and is returned.
 */
#include "engine/postgres/pg_settings.h"

#include <algorithm>

#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/pg_keyword_value.h"
#include "engine/shared/query_escape.h"
#include "engine/shared/redact.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

struct ParsedUrl {
  std::string scheme;
  bool hasUser = false;
  std::string user;
  bool hasPassword = false;
  std::string password;
  std::string host;     // as written ("h:5432", "[::1]:5432", "h1:5432,h2:5433")
  std::string rawPath;  // as written
  std::string path;     // decoded
  std::string rawQuery;
};

// '@' is allowed because the userinfo ends at the authority's last '@', so a password may hold one
// unescaped; '%' passes here, and its escapes are checked on decoding.
bool userinfoChar(char c) {
  static const std::string_view allowed = "-._:~!$&'()*+,;=%@";
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         allowed.find(c) != std::string_view::npos;
}

bool hostChar(char c) {
  static const std::string_view allowed = "-._~!$&'()*+,;=:[]%";
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         allowed.find(c) != std::string_view::npos;
}

Error hostError(std::string_view host) {
  for (char c : host)
    if (!hostChar(c)) return Error::make("invalid character \"" + std::string(1, c) + "\" in host name");
  if (host.empty() || host.front() != '[') {
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      auto port = host.substr(colon + 1);
      // all_of is true for an empty range, so "h:" passes with no digits after the colon.
      if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Error::make("invalid port \":" + std::string(port) + "\" after host");
    }
    return {};
  }
  // In "[::1]:5432" the colons inside the brackets belong to the address, so the port is looked
  // for after ']': rest is ":5432" and port "5432".
  auto close = host.find(']');
  if (close == std::string_view::npos) return Error::make("missing ']' in host");
  auto rest = host.substr(close + 1);
  if (!rest.empty()) {
    auto port = rest.substr(1);
    if (rest[0] != ':' || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Error::make("invalid port \"" + std::string(rest) + "\" after host");
  }
  return {};
}

Result<ParsedUrl> parseUrl(std::string_view url) {
  // As unsigned, a byte of 0x80 or more compares as 128 to 255 and passes this check; as a signed
  // char it would be negative and be refused.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return Error::make("invalid control character in URL");
  if (url.find('#') != std::string_view::npos) return Error::make("a fragment (#...) is not allowed; write '#' as %23");
  ParsedUrl u;
  auto colon = url.find(':');
  u.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Error::make("expected \"//\" after the scheme");
  rest.remove_prefix(2);
  // The query is cut off before the slash and the '@' are looked for, so neither of them in a
  // parameter's value is taken for the path or the userinfo.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.rawPath = std::string(rest.substr(slash));

  // In "u:p@ss@h" the last '@' leaves the host "h", and the first ':' of the userinfo parts the
  // user "u" from the password "p@ss".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!std::all_of(userinfo.begin(), userinfo.end(), userinfoChar)) return Error::make("invalid userinfo");
    u.hasUser = true;
    auto sep = userinfo.find(':');
    auto user = codec::percentDecode(userinfo.substr(0, sep), false);
    if (!user.ok()) return Error::make("invalid escape in the user name");
    u.user = user.value;
    if (sep != std::string_view::npos) {
      u.hasPassword = true;
      auto password = codec::percentDecode(userinfo.substr(sep + 1), false);
      // The escape itself would show part of the password.
      if (!password.ok()) return Error::make("invalid escape in the password");
      u.password = password.value;
    }
    authority = authority.substr(at + 1);
  }
  if (auto e = hostError(authority)) return e;
  // Decoded only to check the escapes: the host is kept as written, for clientUrl takes it over
  // unchanged.
  if (auto host = codec::percentDecode(authority, false); !host.ok()) return host.error;
  u.host = std::string(authority);
  auto path = codec::percentDecode(u.rawPath, false);
  if (!path.ok()) return path.error;
  u.path = path.value;
  return u;
}

// The client's URL, the password and the database of a URL; `options` receives its engine options.
Error readUrl(std::string_view url, Settings& s, std::vector<codec::QueryParam>& options) {
  auto parsed = parseUrl(url);
  if (!parsed.ok()) return Error::make("parse \"" + redactConnectionString(url) + "\": " + parsed.error.text());
  const ParsedUrl& u = parsed.value;
  // A malformed escape refuses the string, as libpq does: dropping its parameter would
  // change what the string means.
  if (Error malformed = malformedQueryEscape(u.rawQuery))
    return Error::make("parse \"" + redactConnectionString(url) + "\": " + malformed.text());
  const std::vector<codec::QueryParam> query = queryParameters(u.rawQuery);
  options = engineParametersAmong(query);

  std::vector<codec::QueryParam> clientQuery;
  for (const auto& p : query)
    if (!isEngineParameter(p.key)) clientQuery.push_back(p);
  // User and password were decoded, so they are encoded again; host and path go in as written. The
  // two flags keep an empty password ("u:@h") apart from none ("u@h").
  s.clientUrl = u.scheme + "://";
  if (u.hasUser) {
    s.clientUrl += codec::percentEncode(u.user);
    if (u.hasPassword) s.clientUrl += ":" + codec::percentEncode(u.password);
    s.clientUrl += "@";
  }
  s.clientUrl += u.host + u.rawPath;
  if (auto encoded = codec::encodeQuery(clientQuery); !encoded.empty()) s.clientUrl += "?" + encoded;
  s.password = u.password;
  // Runs over the whole query, not clientQuery, so that a secret among the engine's parameters is
  // collected too.
  for (const auto& p : query)
    if (isSecretParameter(p.key)) s.parameterSecrets.push_back(p.value);
  // The leading slash stays: a path of "/app" gives "/app", and a URL without a path gives an
  // empty name.
  s.databaseName = u.path;
  return {};
}

// The same for a keyword/value string, which names no path: the database's name comes from the server.
Error readKeywordValue(std::string_view text, Settings& s, std::vector<codec::QueryParam>& options) {
  auto pairs = parseKeywordValue(text);
  if (!pairs.ok()) return Error::wrap("invalid keyword/value connection string: ", pairs.error);
  s.clientUrl = pairs.value.conninfo;
  for (const auto& p : pairs.value.client) {
    if (p.key == "password") s.password = p.value;  // the client takes the last
    if (isSecretParameter(p.key)) s.parameterSecrets.push_back(p.value);
  }
  options = pairs.value.engine;
  return {};
}

}  // namespace

Result<Settings> prepareSettings(std::string_view url) {
  Settings s;
  std::vector<codec::QueryParam> options;
  if (Error e = isKeywordValue(url) ? readKeywordValue(url, s, options) : readUrl(url, s, options)) return e;

  if (Error refused = readEngineOptions(options, dialect(), s)) return refused;
  if (Error refused = applyOptions(postgres::options(), options, dialect(), s)) return refused;
  // Comes after both option readers, since it checks values the options set. An empty table name
  // passes; any other must begin and end with a double quote.
  if (s.migrationsTableQuoted && !s.migrationsTable.empty() &&
      (s.migrationsTable.front() != '"' || s.migrationsTable.back() != '"'))
    return Error::make(std::string(migrationsTableOption.info.name) +
                       " must be quoted (for instance '\"migrate\".\"schema_migrations\"') when " +
                       std::string(migrationsTableQuotedOption.info.name) +
                       " is enabled, current value is: " + s.migrationsTable);
  return s;
}

}  // namespace kovrin::postgres
