/*
 * Quotes names for SQL by doubling the quote character inside them, and finds quoted runs in a
 * text; working by bytes cannot split UTF-8 characters, whose multi-byte sequences contain no
 * ASCII byte.
 */
#include "engine/shared/identifier.h"

namespace kovrin {

std::string quotePostgresIdentifier(std::string_view name) {
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quoteMysqlIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::vector<std::string> quotedRuns(std::string_view text) {
  std::vector<std::string> runs;
  for (size_t open = text.find('"'); open != std::string_view::npos;) {
    auto close = text.find('"', open + 1);
    // An opening quote without a partner ends the search, and the runs found so far are returned.
    if (close == std::string_view::npos) break;
    runs.emplace_back(text.substr(open + 1, close - open - 1));
    open = text.find('"', close + 1);
  }
  return runs;
}

}  // namespace kovrin
