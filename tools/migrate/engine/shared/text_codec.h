// Percent encoding, URL queries and the word and number forms that connection
// strings use for option values. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace kovrin::codec {

// Resolves %XX escapes; with plusIsSpace every '+' becomes a blank (query form).
// A broken escape fails with: invalid URL escape "%zz".
Result<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Escapes every byte except ALPHA, DIGIT and "-._~" as %XX (blank included).
std::string percentEncode(std::string_view text);

struct QueryParam {
  std::string key;
  std::string value;
};

// "a=1&b=x+y" -> {a,1},{b,"x y"}; empty pieces are skipped; order kept.
Result<std::vector<QueryParam>> parseQuery(std::string_view query);

// The parameters ordered by key (stable), key and value percent-encoded, joined by '&'.
std::string encodeQuery(std::vector<QueryParam> params);

// The first value of `key`, or empty when absent.
std::string firstValue(const std::vector<QueryParam>& params, std::string_view key);

// The boolean words: 1, t, T, TRUE, true, True / 0, f, F, FALSE, false, False; none for others.
std::optional<bool> boolWord(std::string_view text);
// As boolWord, failing with "parsing "<text>" as a boolean: invalid syntax".
Result<bool> parseBool(std::string_view text);

// A decimal signed 64-bit integer with an optional sign: sets `value`, or tells why not.
enum class IntReading { ok, invalidSyntax, outOfRange };
IntReading readInt(std::string_view text, int64_t& value);
// As readInt, failing with "parsing "<text>" as an integer: invalid syntax" (or "value out of range").
Result<int64_t> parseInt(std::string_view text);
// As parseInt, for the value of a number option decoded from a URL query, where a '+' sign
// has become a blank: "+5" arrives as " 5" and is read as 5.
Result<int64_t> parseOptionInt(std::string_view text);

}  // namespace kovrin::codec
