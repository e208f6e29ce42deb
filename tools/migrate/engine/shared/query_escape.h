// Percent escapes in the query of a connection string: one that is not '%' and two hex
// digits makes the whole string wrong. Dropping the parameter that holds it (what a lenient
// query reader does) would change what the string means, a version table or a TLS mode
// silently falling back to its default, so the string is refused instead.
#pragma once

#include <string_view>

#include "engine/error.h"

namespace kovrin {

// The refusal of the first malformed escape in `query` ("a=1&b=%zz"), naming the parameter:
//   parameter b: invalid URL escape "%zz"
//   parameter name "b%zz": invalid URL escape "%zz"
// For a parameter whose value is secret (see redact.h) the escape, which is part of the
// secret, is left out. None when every escape is well formed.
Error malformedQueryEscape(std::string_view query);

}  // namespace kovrin
