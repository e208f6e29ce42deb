#include "engine/shared/redact.h"

#include <algorithm>
#include <cctype>
#include <vector>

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

// The span of the password in the credentials starting at `start`: whatever lies between
// their first ':' and the last '@'. Empty (begin == end) when there is none.
Span credentialsSpan(std::string_view text, size_t start) {
  auto at = text.rfind('@');
  if (start == std::string_view::npos || at == std::string_view::npos || at < start) return {0, 0};
  auto colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at || colon + 1 == at) return {0, 0};
  return {colon + 1, at};
}

// The keys whose values are secrets, as URL query parameters or keyword/value pairs.
constexpr std::string_view kSecretKeys[] = {"password", "sslpassword"};

// The length of the secret key that begins at text[i], in any letter case; 0 when none does.
size_t secretKeyAt(std::string_view text, size_t i) {
  for (std::string_view key : kSecretKeys)
    if (text.size() - i >= key.size() &&
        std::equal(key.begin(), key.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return key.size();
  return 0;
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

// The values of "password=...", "sslpassword=..." as URL query parameters or keyword/value
// pairs. A pair may have blanks around its '=', and its value runs on by the client's grammar.
std::vector<Span> secretParameterSpans(std::string_view text) {
  std::vector<Span> spans;
  size_t i = 0;
  while (i < text.size()) {
    const bool inQuery = i > 0 && (text[i - 1] == '?' || text[i - 1] == '&');
    const bool atBoundary = i == 0 || inQuery || isBoundary(text[i - 1]);
    const size_t keyLength = atBoundary ? secretKeyAt(text, i) : 0;
    size_t eq = i + keyLength;
    if (keyLength > 0 && !inQuery)
      while (eq < text.size() && isBlank(text[eq])) ++eq;
    if (keyLength == 0 || eq >= text.size() || text[eq] != '=') {
      ++i;
      continue;
    }
    size_t v = eq + 1;
    if (!inQuery)
      while (v < text.size() && isBlank(text[v])) ++v;
    size_t end = v;
    if (inQuery) {
      while (end < text.size() && text[end] != '&' && !isBoundary(text[end])) ++end;
    } else {
      end = endOfKeywordValue(text, v);
    }
    if (end > v) spans.push_back({v, end});
    i = end;
  }
  return spans;
}

// `text` with every span (in order, not overlapping) replaced by the mask.
std::string masked(std::string_view text, const std::vector<Span>& spans) {
  std::string out;
  size_t from = 0;
  for (const Span& span : spans) {
    out += text.substr(from, span.begin - from);
    out += kMask;
    from = span.end;
  }
  out += text.substr(from);
  return out;
}

std::string redactSpan(std::string_view text, size_t start) {
  const Span span = credentialsSpan(text, start);
  if (span.begin == span.end) return std::string(text);
  return masked(text, {span});
}

std::string redactPasswordParameters(std::string_view text) { return masked(text, secretParameterSpans(text)); }

}  // namespace

bool isSecretParameter(std::string_view key) {
  for (std::string_view secret : kSecretKeys)
    if (std::equal(secret.begin(), secret.end(), key.begin(), key.end(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return true;
  return false;
}

std::vector<Span> connectionStringSecrets(std::string_view url) {
  std::vector<Span> spans;
  const Span credentials = credentialsSpan(url, credentialsStart(url, false));
  if (credentials.begin != credentials.end) spans.push_back(credentials);
  // A parameter inside the credentials is part of the password already hidden.
  for (const Span& span : secretParameterSpans(url))
    if (credentials.begin == credentials.end || span.begin >= credentials.end) spans.push_back(span);
  return spans;
}

std::string redactConnectionString(std::string_view url) { return masked(url, connectionStringSecrets(url)); }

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
