#include "mysql/my_settings.h"

#include <algorithm>
#include <cmath>

#include "mysql/my_dsn.h"
#include "statement_timeout.h"
#include "text_codec.h"

namespace kovrin::mysql {

namespace {

constexpr std::string_view kScheme = "mysql://";

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isNumber(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }) &&
         std::count(v.begin(), v.end(), '.') <= 1 && v != ".";
}

std::string quoteString(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A session variable's value as a SQL literal: numbers stay numbers, a value written
// in single quotes keeps them, anything else becomes a string literal. Never raw SQL.
std::string sessionValueLiteral(std::string_view v) {
  if (isNumber(v)) return std::string(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return quoteString(v);
}

Result<unsigned> port(std::string_view text) {
  auto value = codec::parseInt(text);
  if (!value.ok() || value.value < 0 || value.value > 65535) return Error::make("invalid DSN: bad port \"" + std::string(text) + "\"");
  return static_cast<unsigned>(value.value);
}

Error applyTls(const std::string& value, ClientConfig& c) {
  if (value.empty()) return {};
  if (isBuiltinTlsValue(value)) {
    auto on = codec::parseBool(value);
    c.tls = !on.ok() ? TlsMode::skipVerify : on.value ? TlsMode::verify : TlsMode::off;
    return {};
  }
  auto profile = findTlsProfile(value);
  if (!profile) return Error::make("invalid value / unknown config name: " + value);
  c.tls = TlsMode::profile;
  c.tlsProfile = *profile;
  return {};
}

// The client parameters users of this connection-string form write.
Error applyClientParam(const codec::QueryParam& p, ClientConfig& c) {
  const std::string& k = p.key;
  const std::string& v = p.value;
  auto seconds = [&](unsigned& target) -> Error {
    auto s = durationSeconds(v);
    if (!s.ok()) return Error::make("invalid DSN: " + k + ": " + s.error.text());
    target = s.value;
    return {};
  };
  auto flag = [&](bool& target) -> Error {
    auto b = codec::parseBool(v);
    if (!b.ok()) return Error::make("invalid DSN: " + k + ": " + b.error.text());
    target = b.value;
    return {};
  };
  if (k == "tls") return applyTls(v, c);
  if (k == "timeout") return seconds(c.connectTimeoutSeconds);
  if (k == "readTimeout") return seconds(c.readTimeoutSeconds);
  if (k == "writeTimeout") return seconds(c.writeTimeoutSeconds);
  if (k == "charset") {
    c.charsets.clear();
    for (std::string_view rest = v; !rest.empty();) {
      auto comma = rest.find(',');
      auto name = rest.substr(0, comma);
      if (name.empty() || !std::all_of(name.begin(), name.end(), isWordChar))
        return Error::make("invalid DSN: charset: bad name \"" + std::string(name) + "\"");
      c.charsets.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    if (c.charsets.empty()) c.charsets = {"utf8mb4"};
    return {};
  }
  if (k == "collation") {
    if (v.empty() || !std::all_of(v.begin(), v.end(), isWordChar))
      return Error::make("invalid DSN: collation: bad name \"" + v + "\"");
    c.collation = v;
    return {};
  }
  if (k == "clientFoundRows") return flag(c.clientFoundRows);
  if (k == "maxAllowedPacket") {
    auto n = codec::parseInt(v);
    if (!n.ok() || n.value < 0) return Error::make("invalid DSN: maxAllowedPacket: bad number \"" + v + "\"");
    if (n.value > 0) c.maxAllowedPacket = static_cast<unsigned long>(n.value);
    return {};
  }
  // Settings of result decoding and statement preparation in other clients; they
  // change nothing for statements that return no application data.
  static const std::string_view harmless[] = {"multiStatements", "parseTime", "loc", "interpolateParams",
                                              "columnsWithAlias", "checkConnLiveness", "allowNativePasswords",
                                              "rejectReadOnly"};
  if (std::find(std::begin(harmless), std::end(harmless), k) != std::end(harmless)) return {};
  static const std::string_view refused[] = {"allowAllFiles", "allowCleartextPasswords", "allowOldPasswords",
                                             "allowFallbackToPlaintext", "serverPubKey", "connectionAttributes",
                                             "strict", "compress", "net"};
  if (std::find(std::begin(refused), std::end(refused), k) != std::end(refused))
    return Error::make("invalid DSN: parameter " + k + " is not supported");
  if (k.empty() || !std::all_of(k.begin(), k.end(), isWordChar))
    return Error::make("invalid DSN: unknown parameter \"" + k + "\"");
  c.sessionVariables.emplace_back(k, sessionValueLiteral(v));
  return {};
}

Error registerProfileIfNamed(std::string_view url) {
  auto q = url.rfind('?');
  if (q == std::string_view::npos || q == 0) return {};
  auto query = codec::parseQuery(url.substr(q + 1));
  if (!query.ok()) return query.error;
  auto tls = codec::firstValue(query.value, "tls");
  if (tls.empty() || isBuiltinTlsValue(tls)) return {};
  auto profile = buildTlsProfile(codec::firstValue(query.value, "x-tls-ca"), codec::firstValue(query.value, "x-tls-cert"),
                                 codec::firstValue(query.value, "x-tls-key"),
                                 codec::firstValue(query.value, "x-tls-insecure-skip-verify"));
  if (!profile.ok()) return profile.error;
  return registerTlsProfile(tls, profile.value);
}

}  // namespace

Result<unsigned> durationSeconds(std::string_view text) {
  static const std::pair<std::string_view, double> units[] = {{"ns", 1e-9}, {"us", 1e-6}, {"µs", 1e-6}, {"ms", 1e-3},
                                                               {"s", 1},     {"m", 60},    {"h", 3600}};
  const auto bad = [&] { return Error::make("time: invalid duration \"" + std::string(text) + "\""); };
  if (text == "0") return 0u;
  if (text.empty()) return bad();
  double total = 0;
  for (std::string_view rest = text; !rest.empty();) {
    size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.')) ++n;
    if (n == 0) return bad();
    double number = 0;
    try {
      number = std::stod(std::string(rest.substr(0, n)));
    } catch (...) {
      return bad();
    }
    rest.remove_prefix(n);
    bool matched = false;
    // Longest unit first: "ms" before "m".
    for (auto u : {units[3], units[0], units[1], units[2], units[4], units[5], units[6]}) {
      if (rest.substr(0, u.first.size()) == u.first) {
        total += number * u.second;
        rest.remove_prefix(u.first.size());
        matched = true;
        break;
      }
    }
    if (!matched) return bad();
  }
  if (total > 86400.0 * 365) return bad();
  return static_cast<unsigned>(std::ceil(total));
}

Result<Settings> prepareSettings(std::string_view url) {
  if (auto e = registerProfileIfNamed(url)) return e;
  std::string_view rest = url.substr(url.rfind(kScheme, 0) == 0 ? kScheme.size() : 0);
  auto dsn = parseDsn(rest);
  if (!dsn.ok()) return dsn.error;

  Settings s;
  ClientConfig& c = s.client;
  auto user = codec::percentDecode(dsn.value.user, true);
  if (!user.ok()) return Error::make("invalid DSN: bad escape in the user name");
  auto password = codec::percentDecode(dsn.value.password, true);
  if (!password.ok()) return Error::make("invalid DSN: bad escape in the password");
  c.user = user.value;
  c.password = password.value;
  c.database = dsn.value.database;
  if (dsn.value.protocol == "unix") {
    c.socket = dsn.value.address;
  } else {
    std::string_view address = dsn.value.address;
    auto colon = address.rfind(':');
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    c.host = host.empty() ? "127.0.0.1" : std::string(host);
    auto p = port(address.substr(colon + 1));
    if (!p.ok()) return p.error;
    c.port = p.value;
  }

  std::vector<codec::QueryParam> options;
  for (const auto& p : dsn.value.params) {
    if (p.key.rfind("x-", 0) == 0) {
      options.push_back(p);
      continue;
    }
    if (auto e = applyClientParam(p, c)) return e;
  }
  // A later occurrence of an option overrides an earlier one, as with client parameters.
  auto option = [&](std::string_view key) {
    std::string value;
    for (const auto& p : options)
      if (p.key == key) value = p.value;
    return value;
  };
  if (auto text = option("x-no-lock"); !text.empty()) {
    auto b = codec::parseBool(text);
    if (!b.ok()) return Error::wrap("could not parse x-no-lock as bool: ", b.error);
    s.noLock = b.value;
  }
  if (auto text = option("x-statement-timeout"); !text.empty()) {
    auto n = codec::parseInt(text);
    if (!n.ok()) return Error::wrap("could not parse x-statement-timeout as float: ", n.error);
    if (Error outOfRange = checkStatementTimeout(n.value)) return outOfRange;
    s.statementTimeoutMs = n.value;
  }
  s.migrationsTable = option("x-migrations-table");
  s.databaseName = c.database;
  return s;
}

}  // namespace kovrin::mysql
