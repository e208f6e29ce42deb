/*
 * Scans the text once and copies out each piece with its semicolon, so that the pieces joined in
 * order give the text back unchanged.
 */
#include "engine/postgres/statement_split.h"

namespace kovrin::postgres {

std::vector<std::string> splitAfterSemicolons(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ';') {
      pieces.emplace_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace kovrin::postgres
