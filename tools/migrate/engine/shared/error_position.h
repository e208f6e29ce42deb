// Turning a server's error position (characters from 1) into a line and column of
// the migration text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kovrin {

struct TextPosition {
  uint64_t line = 0;
  uint64_t column = 0;
};

// CR LF pairs count as one LF; characters are UTF-8 code points (a broken byte counts
// as one). No value when `position` lies beyond the end of the text.
std::optional<TextPosition> lineAndColumn(std::string_view text, uint64_t position);

}  // namespace kovrin
