#include "engine/mysql/my_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/mysql/my_dsn.h"
#include "engine/shared/query_escape.h"
#include "engine/shared/statement_timeout.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

constexpr std::string_view kScheme = "mysql://";

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isNumber(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  return !v.empty() &&
         std::all_of(v.begin(), v.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }) &&
         std::count(v.begin(), v.end(), '.') <= 1 && v != ".";
}

// Numbers stay numbers; a value written in single quotes loses them (it is a string
// either way); anything else is a string.
SessionVariable sessionVariable(const std::string& name, std::string_view v) {
  if (isNumber(v)) return {name, std::string(v), true};
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return {name, std::string(v), false};
}

Result<unsigned> port(std::string_view text) {
  auto value = codec::parseInt(text);
  if (!value.ok() || value.value < 0 || value.value > 65535)
    return Error::make("invalid DSN: bad port \"" + std::string(text) + "\"");
  return static_cast<unsigned>(value.value);
}

Error applyTls(const std::string& value, ClientConfig& c) {
  if (value.empty()) return {};
  if (isSkipVerifyTlsValue(value)) {
    c.tls = TlsMode::skipVerify;
    return {};
  }
  if (isPreferredTlsValue(value)) {
    c.tls = TlsMode::preferred;
    return {};
  }
  if (auto on = codec::parseBool(value); on.ok()) {
    c.tls = on.value ? TlsMode::verify : TlsMode::off;
    return {};
  }
  if (c.tlsProfileName.empty() || value != c.tlsProfileName)
    return Error::make("invalid value / unknown config name: " + value);
  c.tls = TlsMode::profile;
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
  static const std::string_view harmless[] = {"multiStatements",      "parseTime",        "loc",
                                              "interpolateParams",    "columnsWithAlias", "checkConnLiveness",
                                              "allowNativePasswords", "rejectReadOnly"};
  if (std::find(std::begin(harmless), std::end(harmless), k) != std::end(harmless)) return {};
  static const std::string_view refused[] = {"allowAllFiles",
                                             "allowCleartextPasswords",
                                             "allowOldPasswords",
                                             "allowFallbackToPlaintext",
                                             "serverPubKey",
                                             "connectionAttributes",
                                             "strict",
                                             "compress",
                                             "net"};
  if (std::find(std::begin(refused), std::end(refused), k) != std::end(refused))
    return Error::make("invalid DSN: parameter " + k + " is not supported");
  if (k.empty() || !std::all_of(k.begin(), k.end(), isWordChar))
    return Error::make("invalid DSN: unknown parameter \"" + k + "\"");
  c.sessionVariables.push_back(sessionVariable(k, v));
  return {};
}

// The TLS profile that a tls=<name> of the connection string defines with the x-tls-* options.
Error readNamedProfile(std::string_view url, ClientConfig& c) {
  auto q = url.rfind('?');
  if (q == std::string_view::npos || q == 0) return {};
  if (Error malformed = malformedQueryEscape(url.substr(q + 1))) return Error::make("invalid DSN: " + malformed.text());
  auto query = codec::parseQuery(url.substr(q + 1));
  if (!query.ok()) return query.error;
  auto tls = codec::firstValue(query.value, "tls");
  if (tls.empty() || isBuiltinTlsValue(tls)) return {};
  const std::string ca = codec::firstValue(query.value, "x-tls-ca");
  auto profile =
      buildTlsProfile(ca, codec::firstValue(query.value, "x-tls-cert"), codec::firstValue(query.value, "x-tls-key"),
                      codec::firstValue(query.value, "x-tls-insecure-skip-verify"));
  // Without x-tls-ca the name is most likely a misspelt setting.
  if (!profile.ok() && ca.empty())
    return Error::make(
        profile.error.text() + "\ntls=" + tls +
        " is not one of true, false, skip-verify, preferred; as the name of a custom TLS profile it needs "
        "x-tls-ca");
  if (!profile.ok()) return profile.error;
  c.tlsProfileName = tls;
  c.tlsProfile = profile.value;
  return {};
}

}  // namespace

std::string setSessionStatement(const SessionVariable& v) {
  return "SET SESSION " + v.name + " = " + (v.number ? v.value : "?");
}

Result<unsigned> durationSeconds(std::string_view text) {
  // Longest unit first where one is the start of another ("ms" before "m").
  static const std::pair<std::string_view, double> units[] = {
      {"ns", 1e-9}, {"us", 1e-6}, {"\u00b5s", 1e-6}, {"\u03bcs", 1e-6}, {"ms", 1e-3}, {"s", 1}, {"m", 60}, {"h", 3600}};
  constexpr double kMaxSeconds = 365.0 * 86400;
  const auto bad = [&] { return Error::make("time: invalid duration \"" + std::string(text) + "\""); };
  if (text == "0") return 0u;
  if (text.empty()) return bad();
  double total = 0;
  for (std::string_view rest = text; !rest.empty();) {
    // A number: digits with at most one point, at least one digit.
    size_t n = 0, digits = 0, points = 0;
    for (; n < rest.size(); ++n) {
      if (std::isdigit(static_cast<unsigned char>(rest[n]))) {
        ++digits;
      } else if (rest[n] == '.') {
        ++points;
      } else {
        break;
      }
    }
    if (digits == 0 || points > 1) return bad();
    const double number = std::strtod(std::string(rest.substr(0, n)).c_str(), nullptr);
    rest.remove_prefix(n);
    auto unit =
        std::find_if(std::begin(units), std::end(units), [&](const auto& u) { return rest.rfind(u.first, 0) == 0; });
    if (unit == std::end(units)) return bad();
    rest.remove_prefix(unit->first.size());
    total += number * unit->second;
  }
  if (!(total <= kMaxSeconds))
    return Error::make("time: duration \"" + std::string(text) + "\" out of range (at most 8760h)");
  return static_cast<unsigned>(std::ceil(total));
}

Result<Settings> prepareSettings(std::string_view url) {
  Settings s;
  ClientConfig& c = s.client;
  if (auto e = readNamedProfile(url, c)) return e;
  std::string_view rest = url.substr(url.rfind(kScheme, 0) == 0 ? kScheme.size() : 0);
  auto dsn = parseDsn(rest);
  if (!dsn.ok()) return dsn.error;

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
    auto n = codec::parseOptionInt(text);
    if (!n.ok()) return Error::wrap("could not parse x-statement-timeout as float: ", n.error);
    if (Error outOfRange = checkStatementTimeout(n.value)) return outOfRange;
    s.statementTimeoutMs = n.value;
  }
  s.migrationsTable = option("x-migrations-table");
  c.optionFile = option("x-mysql-option-file");
  s.databaseName = c.database;
  return s;
}

}  // namespace kovrin::mysql
