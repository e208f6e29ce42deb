/*
 * Turns a connection string into Settings: the string is split, the credentials decoded and the
 * address filled in, then the engine's options are read, and last the remaining parameters go to
 * the client configuration. The order matters, because a named TLS profile is built from option
 * values and must be stored before tls= is applied. Parameters that no step recognizes become
 * session variables. The first failure ends the work and is returned instead of the settings.
 */
#include "engine/mysql/my_settings.h"

#include <algorithm>
#include <cctype>

#include "engine/mysql/my_dialect.h"
#include "engine/mysql/my_dsn.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

constexpr std::string_view kScheme = "mysql://";

// The cast is needed because isalnum is undefined for negative char values. Names of session
// variables are held to this set because they go into the SET SESSION text unquoted.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

Result<unsigned> port(std::string_view text) {
  auto value = codec::parseInt(text);
  // The range is checked before the cast, as -1 would otherwise wrap to a huge unsigned port. Both
  // 0 and 65535 pass.
  if (!value.ok() || value.value < 0 || value.value > 65535)
    return Error::make("invalid DSN: bad port \"" + std::string(text) + "\"");
  return static_cast<unsigned>(value.value);
}

// Built-in words are tried before the profile name, so a profile cannot take over a word such as
// "true". An empty value leaves the mode as it was.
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
  // A name is accepted only if readNamedProfile has already stored it. With profile "a" stored, a
  // further tls=b is refused.
  if (c.tlsProfileName.empty() || value != c.tlsProfileName)
    return Error::make("invalid value / unknown config name: " + value);
  c.tls = TlsMode::profile;
  return {};
}

// The client parameters users of this connection-string form write.
Error applyClientParam(const codec::QueryParam& p, ClientConfig& c) {
  const std::string& k = p.key;
  const std::string& v = p.value;
  // The target is written only after the value parsed, and the error names the parameter, so one
  // helper serves all three timeouts.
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
    // The list replaces the default instead of adding to it, and a repeated charset parameter
    // replaces the earlier one.
    c.charsets.clear();
    for (std::string_view rest = v; !rest.empty();) {
      auto comma = rest.find(',');
      // Without a comma the count is npos, which takes the whole rest. "utf8mb4,latin1" gives two
      // names in that order; "a,,b" is refused at the empty one.
      auto name = rest.substr(0, comma);
      if (name.empty() || !std::all_of(name.begin(), name.end(), isWordChar))
        return Error::make("invalid DSN: charset: bad name \"" + std::string(name) + "\"");
      c.charsets.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    // An empty value never enters the loop, so the default is put back and the list is never left
    // empty.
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
    // Zero is accepted but leaves the optional as it is.
    if (n.value > 0) c.maxAllowedPacket = static_cast<unsigned long>(n.value);
    return {};
  }
  // Settings of result decoding and statement preparation in other clients; they
  // change nothing for statements that return no application data.
  static const std::string_view harmless[] = {"multiStatements",      "parseTime",        "loc",
                                              "interpolateParams",    "columnsWithAlias", "checkConnLiveness",
                                              "allowNativePasswords", "rejectReadOnly"};
  // This list and the refused one must be searched before the fallback below, or these names would
  // be sent to the server as session variables.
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
  // Nothing is merged here: a name written twice is kept twice, in the order written.
  c.sessionVariables.push_back(sessionVariable(k, v));
  return {};
}

// The TLS profile that a tls=<name> of the connection string defines with its TLS options.
Error readNamedProfile(const std::vector<codec::QueryParam>& params, Settings& s) {
  const std::string tls = codec::firstValue(params, "tls");
  // Built-in values need no profile, so the TLS file options are not looked at for them.
  if (tls.empty() || isBuiltinTlsValue(tls)) return {};
  const TlsProfileOptions& files = s.tlsProfileOptions;
  auto profile = buildTlsProfile(files.caFile, files.certFile, files.keyFile, files.skipVerify);
  // Without a CA file the name is most likely a misspelt setting.
  if (!profile.ok() && files.caFile.empty())
    return Error::make(profile.error.text() + "\ntls=" + tls +
                       " is not one of true, false, skip-verify, preferred; as the name of a custom TLS profile it "
                       "needs " +
                       std::string(tlsCaOption.info.name));
  if (!profile.ok()) return profile.error;
  s.client.tlsProfileName = tls;
  s.client.tlsProfile = profile.value;
  return {};
}

}  // namespace

Result<Settings> prepareSettings(std::string_view url) {
  Settings s;
  ClientConfig& c = s.client;
  // rfind from position 0 can match only at the start, which makes it a prefix test; a string
  // without the scheme is parsed whole.
  std::string_view rest = url.substr(url.rfind(kScheme, 0) == 0 ? kScheme.size() : 0);
  auto dsn = parseDsn(rest);
  if (!dsn.ok()) return dsn.error;

  // Decoding follows the split, so an escaped separator such as %40 becomes part of the name
  // without moving its end. The error texts leave the value out to keep the password from showing.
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
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:3307"
    // gives host "::1" and port 3307.
    auto colon = address.rfind(':');
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // ":3307" has no host and means the local machine.
    c.host = host.empty() ? "127.0.0.1" : std::string(host);
    // The address must have its colon by now: npos + 1 is 0, so without one port() would be given
    // the whole address.
    auto p = port(address.substr(colon + 1));
    if (!p.ok()) return p.error;
    c.port = p.value;
  }

  const std::vector<codec::QueryParam> options = engineParametersAmong(dsn.value.params);
  if (Error refused = readEngineOptions(options, dialect(), s)) return refused;
  if (Error refused = applyOptions(mysql::options(), options, dialect(), s)) return refused;
  // A lease is a lock: "no lock" beside it cannot be meant.
  if (s.leaseLock && s.noLock)
    return Error::make(std::string(lockOption.info.name) + "=lease takes a database lock and " +
                       std::string(noLockOption.info.name) + "=true takes none: give one of them");
  // This has to run after applyOptions, as it reads tlsProfileOptions, and before the loop below,
  // where applyTls compares against the stored name.
  if (Error refused = readNamedProfile(dsn.value.params, s)) return refused;
  // Engine parameters are skipped, or applyClientParam would take them for session variables.
  for (const auto& p : dsn.value.params)
    if (!isEngineParameter(p.key))
      if (Error refused = applyClientParam(p, c)) return refused;
  s.databaseName = c.database;
  return s;
}

}  // namespace kovrin::mysql
