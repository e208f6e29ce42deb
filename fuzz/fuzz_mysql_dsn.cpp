// The MySQL connection-string parser and the preparation built on it: any text in, a
// failure or a configuration out, whose session variables can only be set, never run.
// Inputs that name TLS files are left out: preparation reads those files, and a fuzzer
// must not read whatever path it makes up.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/mysql/my_dsn.h"
#include "engine/mysql/my_settings.h"
#include "fuzz_check.h"

namespace {

bool isWord(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// A string is sent as a parameter ("?"); a number as one numeric literal: an optional
// sign, digits and at most one point, nothing a quote or a comment could start from.
bool isOneValueToken(std::string_view token, const kovrin::mysql::SessionVariable& v) {
  if (!v.number) return token == "?";
  if (token != v.value) return false;
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) token.remove_prefix(1);
  const auto digits = std::count_if(token.begin(), token.end(), [](unsigned char c) { return std::isdigit(c); });
  const auto points = std::count(token.begin(), token.end(), '.');
  return digits > 0 && points <= 1 && static_cast<size_t>(digits + points) == token.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view dsn(reinterpret_cast<const char*>(data), size);
  auto parsed = kovrin::mysql::parseDsn(dsn);
  if (parsed.ok()) {
    const auto& d = parsed.value;
    FUZZ_CHECK(d.protocol.empty() || d.protocol == "tcp" || d.protocol == "unix", "a known protocol");
    // The address may be a default; the other parts are cut from the text.
    FUZZ_CHECK(d.user.size() + d.password.size() + d.database.size() < dsn.size(), "the parts come from the text");
  } else {
    FUZZ_CHECK(!parsed.error.text().empty(), "a failure is described");
  }

  (void)kovrin::mysql::durationSeconds(dsn);

  if (dsn.find("tls") != std::string_view::npos) return 0;
  auto prepared = kovrin::mysql::prepareSettings("mysql://" + std::string(dsn));
  if (prepared.ok()) {
    for (const auto& v : prepared.value.client.sessionVariables) {
      FUZZ_CHECK(v.name.rfind("x-", 0) != 0, "no engine option reaches the client");
      const std::string statement = kovrin::mysql::setSessionStatement(v);
      const std::string head = "SET SESSION " + v.name + " = ";
      FUZZ_CHECK(statement.rfind(head, 0) == 0 && isWord(v.name), "the name is one identifier");
      FUZZ_CHECK(isOneValueToken(statement.substr(head.size()), v), "the value is one token, a string never SQL");
    }
  } else {
    FUZZ_CHECK(!prepared.error.text().empty(), "a failure is described");
  }
  return 0;
}
