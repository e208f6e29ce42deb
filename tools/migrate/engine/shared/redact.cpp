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

// The keys whose values are secrets, as URL query parameters or key=value words.
constexpr std::string_view kSecretKeys[] = {"password", "sslpassword"};

// The secret key of the form "<key>=" that begins at text[i], or its length 0.
size_t secretKeyAt(std::string_view text, size_t i) {
  for (std::string_view key : kSecretKeys) {
    if (text.size() - i <= key.size() || text[i + key.size()] != '=') continue;
    if (std::equal(key.begin(), key.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return key.size() + 1;
  }
  return 0;
}

// The values of "password=...", "sslpassword=..." as URL query parameters or key=value words.
std::vector<Span> secretParameterSpans(std::string_view text) {
  std::vector<Span> spans;
  size_t i = 0;
  while (i < text.size()) {
    bool atBoundary = i == 0 || text[i - 1] == '?' || text[i - 1] == '&' || isBoundary(text[i - 1]);
    size_t keyLength = atBoundary ? secretKeyAt(text, i) : 0;
    if (keyLength == 0) {
      ++i;
      continue;
    }
    size_t v = i + keyLength;
    size_t end = v;
    if (end < text.size() && text[end] == '\'') {
      end = text.find('\'', end + 1);
      end = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      while (end < text.size() && text[end] != '&' && !isBoundary(text[end])) ++end;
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
