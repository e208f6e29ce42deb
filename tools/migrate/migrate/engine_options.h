// The refusal of an engine option (a query parameter named "x-...") that no dialect reads: a
// misspelling, refused before connecting. An option only another dialect reads is ignored, so
// that one connection-string template can serve every dialect.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"
#include "migrate/dialects.h"

namespace migrate {

// The "x-" parameters of `url` that no dialect knows, in the order they appear, read as the
// dialect of its scheme reads them, or as `clientForm` reads a string in its own scheme-less
// form (a PostgreSQL keyword/value string). A scheme no dialect has, or a query that cannot be
// read, is left to the driver registry and the driver, which report it in their own words.
std::vector<std::string> unknownEngineOptions(const Dialects& dialects, const std::string& url,
                                              const RegisteredDialect* clientForm = nullptr);

// The refusal of the first unknown option, naming the known ones; none when all are known.
kovrin::Error refuseUnknownEngineOptions(const Dialects& dialects, const std::string& url,
                                         const RegisteredDialect* clientForm = nullptr);

}  // namespace migrate
