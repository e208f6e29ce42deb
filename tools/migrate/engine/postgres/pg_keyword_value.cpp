#include "engine/postgres/pg_keyword_value.h"

namespace kovrin::postgres {

namespace {

// The blanks of libpq's grammar: isspace() in the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isKeywordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

Error failure(const std::string& what, size_t index) {
  return Error::make(what + " at character " + std::to_string(index + 1));
}

// A value as the client reads it back: quoted, with its backslashes and quotes escaped.
std::string quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

bool isKeywordValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  const size_t start = i;
  while (i < text.size() && isKeywordChar(text[i])) ++i;
  if (i == start) return false;
  while (i < text.size() && isBlank(text[i])) ++i;
  return i < text.size() && text[i] == '=';
}

Result<KeywordValue> parseKeywordValue(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return failure("a NUL character", nul);
  KeywordValue parsed;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    const size_t keywordStart = i;
    while (i < n && text[i] != '=' && !isBlank(text[i])) ++i;
    std::string keyword(text.substr(keywordStart, i - keywordStart));
    while (i < n && isBlank(text[i])) ++i;
    // A word without '=' is most often the rest of a value that holds a blank.
    if (i == n || text[i] != '=')
      return failure("missing \"=\" after the word (a value that holds blanks is written in single quotes)",
                     keywordStart);
    if (keyword.empty()) return failure("no keyword before \"=\"", i);
    // The client knows no other keywords, and would read a string that began with "postgres://" as a URL.
    for (char c : keyword)
      if (!isKeywordChar(c)) return failure("not a keyword (letters, digits, \"_\" and \"-\")", keywordStart);
    ++i;
    while (i < n && isBlank(text[i])) ++i;
    std::string value;
    if (i < n && text[i] == '\'') {
      const size_t open = i++;
      for (;;) {
        if (i == n) return failure("unterminated quoted value", open);
        if (text[i] == '\\') {
          if (++i < n) value += text[i++];
          continue;
        }
        if (text[i] == '\'') {
          ++i;
          break;
        }
        value += text[i++];
      }
    } else {
      while (i < n && !isBlank(text[i])) {
        if (text[i] == '\\' && ++i == n) break;
        value += text[i++];
      }
    }
    const bool engineOption = keyword.rfind("x-", 0) == 0;
    (engineOption ? parsed.engine : parsed.client).push_back({std::move(keyword), std::move(value)});
  }
  for (const codec::QueryParam& p : parsed.client)
    parsed.conninfo += (parsed.conninfo.empty() ? "" : " ") + p.key + "=" + quoted(p.value);
  return parsed;
}

}  // namespace kovrin::postgres
