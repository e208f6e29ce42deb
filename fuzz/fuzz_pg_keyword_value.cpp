// PostgreSQL keyword/value strings: any text in, a failure or the split out. libpq's own parser
// is the reference: a string it refuses is refused, one it reads is split into the same values,
// and the string handed back to the client reads as the client's pairs again.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "engine/postgres/pg_keyword_value.h"
#include "fuzz_check.h"

namespace {

using Values = std::map<std::string, std::string>;

// The keywords libpq knows.
const std::set<std::string>& clientKeywords() {
  static const std::set<std::string> keywords = [] {
    std::set<std::string> all;
    PQconninfoOption* defaults = PQconndefaults();
    for (auto* o = defaults; o && o->keyword; ++o) all.insert(o->keyword);
    PQconninfoFree(defaults);
    return all;
  }();
  return keywords;
}

// What libpq reads from `text`; none when it refuses it.
std::optional<Values> libpqReading(const std::string& text) {
  char* failure = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &failure);
  if (failure) PQfreemem(failure);
  if (!options) return std::nullopt;
  Values set;
  for (auto* o = options; o->keyword; ++o)
    if (o->val) set[o->keyword] = o->val;
  PQconninfoFree(options);
  return set;
}

Values lastValues(const std::vector<kovrin::codec::QueryParam>& pairs) {
  Values last;
  for (const auto& p : pairs) last[p.key] = p.value;
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool keywordValue = kovrin::postgres::isKeywordValue(text);
  auto parsed = kovrin::postgres::parseKeywordValue(text);
  // libpq reads a C string, and a string that begins with a URL's scheme as a URL.
  const bool comparable = keywordValue && text.find('\0') == std::string::npos;

  if (!parsed.ok()) {
    static const std::regex described(
        "(a NUL character|missing \"=\" after the word \\(a value that holds blanks is written in single quotes\\)|"
        "unterminated quoted value|no keyword before \"=\"|not a keyword \\(letters, digits, \"_\" and \"-\"\\)) "
        "at character [0-9]+");
    FUZZ_CHECK(std::regex_match(parsed.error.text(), described), "a failure names the place and no value");
    if (comparable) FUZZ_CHECK(!libpqReading(text), "a string this parser refuses, libpq refuses too");
    return 0;
  }
  const auto& split = parsed.value;
  for (const auto& p : split.engine) FUZZ_CHECK(p.key.rfind("x-", 0) == 0, "engine options are the x- keywords");
  for (const auto& p : split.client) {
    FUZZ_CHECK(p.key.rfind("x-", 0) != 0, "no x- keyword reaches the client");
    FUZZ_CHECK(!p.key.empty(), "every pair has a keyword");
  }
  auto again = kovrin::postgres::parseKeywordValue(split.conninfo);
  FUZZ_CHECK(again.ok(), "the client's string parses again");
  FUZZ_CHECK(again.value.engine.empty(), "the client's string carries no engine option");
  FUZZ_CHECK(again.value.conninfo == split.conninfo, "writing the client's string again changes nothing");
  FUZZ_CHECK(lastValues(again.value.client) == lastValues(split.client), "the client's string keeps every value");

  if (!comparable || text.find("requiressl") != std::string::npos) return 0;  // libpq maps that one to sslmode
  bool known = true;
  for (const auto& p : split.client) known = known && clientKeywords().count(p.key) > 0;
  const Values expected = lastValues(split.client);
  auto handedOver = libpqReading(split.conninfo);
  if (!known) {
    FUZZ_CHECK(!handedOver, "libpq refuses a keyword it does not know");
    return 0;
  }
  FUZZ_CHECK(handedOver && *handedOver == expected, "libpq reads the client's string as split");
  if (split.engine.empty()) {
    auto original = libpqReading(text);
    FUZZ_CHECK(original && *original == expected, "libpq reads the original string as split");
  }
  return 0;
}
