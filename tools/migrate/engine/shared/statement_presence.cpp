#include "engine/shared/statement_presence.h"

namespace kovrin {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The position after a comment that starts at `at`, or `at` when none starts there or it does
// not end.
size_t skipComment(std::string_view text, size_t at, CommentSyntax syntax) {
  const bool mysql = syntax == CommentSyntax::mysql;
  auto toLineEnd = [&](size_t from) {
    const size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end + 1;
  };
  if (mysql && text[at] == '#') return toLineEnd(at + 1);
  if (text.compare(at, 2, "--") == 0) {
    if (!mysql) return toLineEnd(at + 2);
    if (at + 2 == text.size() || isSpace(text[at + 2]) || isControl(text[at + 2])) return toLineEnd(at + 2);
    return at;
  }
  if (text.compare(at, 2, "/*") != 0) return at;
  if (mysql) {
    const std::string_view rest = text.substr(at + 2);
    if (rest.starts_with("!") || rest.starts_with("M!") || rest.starts_with("+")) return at;
    const size_t end = text.find("*/", at + 2);
    return end == std::string_view::npos ? at : end + 2;
  }
  int depth = 0;
  for (size_t i = at; i + 1 < text.size(); ++i) {
    if (text[i] == '/' && text[i + 1] == '*') {
      ++depth;
      ++i;
    } else if (text[i] == '*' && text[i + 1] == '/') {
      ++i;
      if (--depth == 0) return i + 1;
    }
  }
  return at;
}

}  // namespace

bool holdsNoStatement(std::string_view text, CommentSyntax syntax) {
  size_t at = 0;
  while (at < text.size()) {
    if (isSpace(text[at])) {
      ++at;
      continue;
    }
    const size_t after = skipComment(text, at, syntax);
    if (after == at) return false;
    at = after;
  }
  return true;
}

}  // namespace kovrin
