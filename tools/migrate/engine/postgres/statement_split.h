// Cutting a migration text into pieces, for sending each statement on its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrin::postgres {

// Cut after every ';' (kept at the end of its piece); the rest after the last ';' is
// the last piece. Quotes, comments and function bodies are not looked into.
std::vector<std::string> splitAfterSemicolons(std::string_view text);

}  // namespace kovrin::postgres
