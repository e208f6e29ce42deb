// Quoting of names for the two SQL dialects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace kovrin {

// "name" with inner double quotes doubled; everything from the first NUL on is dropped.
std::string quotePostgresIdentifier(std::string_view name);

// `name` with inner back-quotes doubled.
std::string quoteMysqlIdentifier(std::string_view name);

// Every shortest run of text between a pair of double quotes, in order:
// "\"ops\".\"versions\"" -> {"ops", "versions"}.
std::vector<std::string> quotedRuns(std::string_view text);

}  // namespace kovrin
