// The engine options (query parameters named "x-...") that one dialect or the other
// reads. An option neither reads is a misspelling: the session refuses it before
// connecting, while an option only the other dialect reads is ignored, so that one
// connection-string template can serve both dialects.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/shared/text_codec.h"

namespace migrate {

// The query parameters of `url` as its driver reads them: a PostgreSQL URL's query starts at
// its first "?", the MySQL client's after the last one (a password may hold a "?" there).
// None when the query cannot be read, which the driver then reports in its own words.
std::optional<std::vector<kovrin::codec::QueryParam>> connectionQuery(const std::string& url);

// Every engine option name known to either dialect, in name order.
const std::vector<std::string>& knownEngineOptions();

// The "x-" parameters of `url` (the scheme chooses where its query starts) that
// neither dialect knows, in the order they appear. A query that cannot be read is
// left to the driver, which reports it in its own words.
std::vector<std::string> unknownEngineOptions(const std::string& url);

// The refusal of the first unknown option, naming the known ones; none when all are known.
kovrin::Error refuseUnknownEngineOptions(const std::string& url);

}  // namespace migrate
