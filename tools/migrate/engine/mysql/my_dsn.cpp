/*
 * Splits a DSN from the right: parseDsn tries each '@', starting at the last, until
 * parseAfterCredentials accepts what follows it, and takes what stands before as user and
 * password. Without such an '@' the whole text is parsed as having no credentials. Parameter
 * values are unescaped last, once the split is settled.
 */
#include "engine/mysql/my_dsn.h"

#include "engine/shared/query_escape.h"

namespace kovrin::mysql {

namespace {

bool knownProtocol(std::string_view p) { return p.empty() || p == "tcp" || p == "tcp6" || p == "unix"; }

// Reads "protocol[(address)]/database[?params]".
bool parseAfterCredentials(std::string_view rest, Dsn& d) {
  size_t i = 0;
  while (i < rest.size() && rest[i] != '(' && rest[i] != '/') ++i;
  std::string_view protocol = rest.substr(0, i);
  // A rest without '(' or '/' is refused too, before rest[i] is read below.
  if (!knownProtocol(protocol) || i == rest.size()) return false;
  std::string_view address;
  if (rest[i] == '(') {
    // Searching for the pair lets the address hold slashes, as in unix(/tmp/a.sock)/db.
    auto close = rest.find(")/", i);
    if (close == std::string_view::npos) return false;
    address = rest.substr(i + 1, close - i - 1);
    i = close + 1;
  }
  // rest[i] == '/'
  std::string_view tail = rest.substr(i + 1);
  auto q = tail.find('?');
  d.database = std::string(tail.substr(0, q));
  if (d.database.find('/') != std::string::npos) return false;
  // tcp6 and an empty protocol both become tcp.
  d.protocol = protocol == "unix" ? "unix" : "tcp";
  d.address = std::string(address);
  if (d.address.empty()) d.address = d.protocol == "unix" ? "/tmp/mysql.sock" : "127.0.0.1:3306";
  if (d.protocol == "tcp") {
    bool bracketed = !d.address.empty() && d.address.front() == '[';
    auto colon = d.address.rfind(':');
    // A bracketed IPv6 address has colons of its own: [::1] becomes [::1]:3306, while db1:3307
    // stays as it is.
    bool hasPort = bracketed ? d.address.find("]:") != std::string::npos : colon != std::string::npos;
    if (!hasPort) d.address += ":3306";
  }
  d.params.clear();
  if (q != std::string_view::npos) {
    std::string_view query = tail.substr(q + 1);
    while (!query.empty()) {
      auto amp = query.find('&');
      auto piece = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (piece.empty()) continue;
      auto eq = piece.find('=');
      // Split at the first '=': a=b=c gives a and b=c, and a piece without one gets an empty
      // value.
      d.params.push_back({std::string(piece.substr(0, eq)),
                          std::string(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1))});
    }
  }
  return true;
}

}  // namespace

Result<Dsn> parseDsn(std::string_view dsn) {
  if (dsn.find('/') == std::string_view::npos)
    return Error::make("invalid DSN: missing the slash separating the database name");
  Dsn d;
  // The credentials end at the last '@' after which a valid rest follows.
  for (size_t at = dsn.rfind('@'); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : dsn.rfind('@', at - 1)) {
    // In u:p@tcp(h)/db?x=a@b the rest after the last '@' is b, which is refused; the '@' before it
    // gives u and p.
    if (!parseAfterCredentials(dsn.substr(at + 1), d)) continue;
    std::string_view credentials = dsn.substr(0, at);
    auto colon = credentials.find(':');
    d.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) d.password = std::string(credentials.substr(colon + 1));
    break;
  }
  // The protocol is set only once a split is accepted, so empty means that no '@' fitted.
  if (d.protocol.empty() && !parseAfterCredentials(dsn, d))
    return Error::make(
        "invalid DSN: expected [user[:password]@][tcp(host:port)|unix(/socket/path)]/database[?param=value&...]");
  for (auto& p : d.params) {
    auto value = codec::percentDecode(p.value, true);
    // Named as every malformed escape is, never showing a secret's part.
    if (!value.ok()) return Error::make("invalid DSN: " + malformedQueryEscape(p.key + "=" + p.value).text());
    p.value = value.value;
  }
  return d;
}

}  // namespace kovrin::mysql
