// Double-quoted rendering of a text for messages: quote, backslash and unprintable
// characters escaped; printable non-ASCII text stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

std::string quote(std::string_view text);

// Decodes one UTF-8 sequence at text[i] into `rune`; returns its length, or 0 when the bytes
// there are not one (cut short, overlong, a surrogate, beyond U+10FFFF).
size_t decodeUtf8(std::string_view text, size_t i, char32_t& rune);

// quote() of a command-line argument echoed back in a message: a connection string
// typed in the wrong place shows its password masked.
std::string quoteArgument(std::string_view text);

}  // namespace cli
