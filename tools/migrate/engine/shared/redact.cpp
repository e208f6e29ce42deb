#include "engine/shared/redact.h"

#include <algorithm>
#include <cctype>

#include "engine/shared/text_codec.h"

namespace kovrin {

namespace {

constexpr std::string_view kMask = "xxxxx";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isBoundary(char c) { return isBlank(c) || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// Where the credentials of a connection-string-like token begin: after "://", after
// a flag's '=' ("-dsn=user:pw@..."), or at the token's start. npos: no credentials.
size_t credentialsStart(std::string_view token, bool requireMarker) {
  auto colon = token.find(':');
  if (colon == std::string_view::npos) return std::string_view::npos;
  if (auto scheme = token.find("://"); scheme != std::string_view::npos) {
    return token.find(':', scheme + 3) == std::string_view::npos ? std::string_view::npos : scheme + 3;
  }
  if (auto eq = token.find('='); eq != std::string_view::npos && eq < colon) return eq + 1;
  return requireMarker ? std::string_view::npos : 0;
}

// Hides whatever lies between the first ':' of the credentials and the last '@'.
std::string redactSpan(std::string_view text, size_t start) {
  auto at = text.rfind('@');
  if (start == std::string_view::npos || at == std::string_view::npos || at < start) return std::string(text);
  auto colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += kMask;
  out += text.substr(at);
  return out;
}

// Where the value of a keyword/value pair ends, by the client's grammar: a quoted value at its
// closing quote, a word at the next blank; in both a backslash takes the next character along.
size_t endOfKeywordValue(std::string_view text, size_t v) {
  const bool quoted = v < text.size() && text[v] == '\'';
  size_t end = quoted ? v + 1 : v;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '\\') {
      end = std::min(end + 2, text.size());
      continue;
    }
    if (quoted ? c == '\'' : std::isspace(static_cast<unsigned char>(c)) != 0) break;
    ++end;
  }
  return quoted && end < text.size() ? end + 1 : end;
}

// "password=..." as a URL query parameter or a keyword/value pair: the value is hidden. A
// pair may have blanks around its '=', and its value runs on by the client's grammar.
std::string redactPasswordParameters(std::string_view text) {
  static constexpr std::string_view key = "password";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool startsKey = text.size() - i >= key.size() &&
                     std::equal(key.begin(), key.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                                [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    const bool inQuery = i > 0 && (text[i - 1] == '?' || text[i - 1] == '&');
    bool atBoundary = i == 0 || inQuery || isBoundary(text[i - 1]);
    size_t eq = i + key.size();
    if (startsKey && !inQuery)
      while (eq < text.size() && isBlank(text[eq])) ++eq;
    if (!startsKey || !atBoundary || eq >= text.size() || text[eq] != '=') {
      out += text[i++];
      continue;
    }
    size_t v = eq + 1;
    if (!inQuery)
      while (v < text.size() && isBlank(text[v])) ++v;
    out += text.substr(i, v - i);
    size_t end = v;
    if (inQuery) {
      while (end < text.size() && text[end] != '&' && !isBoundary(text[end])) ++end;
    } else {
      end = endOfKeywordValue(text, v);
    }
    if (end > v) out += kMask;
    i = end;
  }
  return out;
}

}  // namespace

std::string redactConnectionString(std::string_view url) {
  return redactPasswordParameters(redactSpan(url, credentialsStart(url, false)));
}

std::string redactSecrets(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (isBoundary(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isBoundary(text[end])) ++end;
    std::string_view token = text.substr(i, end - i);
    if (token.find('@') == std::string_view::npos) {
      // A password with blanks: the credentials run on to the next '@' of the line.
      size_t start = credentialsStart(token, true);
      if (start != std::string_view::npos) {
        size_t j = end;
        while (j < text.size() && (isBlank(text[j]) || !isBoundary(text[j])) && text[j] != '@') ++j;
        if (j < text.size() && text[j] == '@') {
          size_t stop = j;
          while (stop < text.size() && !isBoundary(text[stop])) ++stop;
          out += redactSpan(text.substr(i, stop - i), start);
          i = stop;
          continue;
        }
      }
    }
    out += redactSpan(token, credentialsStart(token, false));
    i = end;
  }
  return redactPasswordParameters(out);
}

std::string scrubSecret(std::string_view text, std::string_view secret) {
  if (secret.size() < 4) return std::string(text);
  std::string out(text);
  for (const std::string& form : {std::string(secret), codec::percentEncode(secret)}) {
    for (size_t pos = out.find(form); pos != std::string::npos; pos = out.find(form, pos + kMask.size()))
      out.replace(pos, form.size(), kMask);
  }
  return out;
}

}  // namespace kovrin
