#include "engine/shared/error_position.h"

namespace kovrin {

namespace {

// Length of the UTF-8 sequence starting at text[i]; 1 for a byte that starts none.
size_t sequenceLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

std::optional<TextPosition> lineAndColumn(std::string_view text, uint64_t position) {
  uint64_t seen = 0;  // characters among the first `position`
  uint64_t lineFeeds = 0;
  int64_t lastLineFeed = -1;  // character index from 0
  for (size_t i = 0; i < text.size() && seen < position;) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;  // the pair is one LF
      continue;
    }
    size_t n = sequenceLength(text, i);
    if (text[i] == '\n') {
      ++lineFeeds;
      lastLineFeed = static_cast<int64_t>(seen);
    }
    ++seen;
    i += n;
  }
  if (seen < position) return std::nullopt;
  TextPosition p;
  p.line = lineFeeds + 1;
  p.column = static_cast<uint64_t>(static_cast<int64_t>(position) - 1 - lastLineFeed);
  return p;
}

}  // namespace kovrin
