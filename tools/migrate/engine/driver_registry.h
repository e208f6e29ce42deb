// Reading a connection string's scheme, which chooses the driver.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace kovrin {

// The text before the first ':'. Fails with "URL cannot be empty" or "no scheme".
Result<std::string> schemeOf(std::string_view url);

}  // namespace kovrin
