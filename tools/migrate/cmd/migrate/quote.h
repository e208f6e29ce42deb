// Double-quoted rendering of a text for messages: quote, backslash and unprintable
// characters escaped; printable non-ASCII text stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string quote(std::string_view text);

// quote() of a command-line argument echoed back in a message: a connection string
// typed in the wrong place shows its password masked.
std::string quoteArgument(std::string_view text);

}  // namespace cli
