/*
 * Replaces passwords in a text by a fixed mask, in two independent ways. redactSecrets goes by
 * shape: it cuts at whitespace and quotes, copies those through and hands each token to
 * redactToken. scrubSecret goes by value and replaces a known secret wherever it stands, plain or
 * percent-encoded.
 */
#include "redact.h"

#include "text_codec.h"

namespace kovrin {

namespace {

constexpr std::string_view kMask = "xxxxx";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// One connection-string-like token: hides whatever lies between the first ':' of the
// credentials and the last '@' of the token.
std::string redactToken(std::string_view token) {
  auto at = token.rfind('@');
  if (at == std::string_view::npos) return std::string(token);
  size_t start = 0;
  if (auto scheme = token.find("://"); scheme != std::string_view::npos && scheme < at) {
    start = scheme + 3;
  } else if (auto eq = token.find('='); eq != std::string_view::npos && eq < at) {
    // "-dsn=user:pw@..." or "dsn=...": credentials start after the flag's '='.
    auto colon = token.find(':');
    // An '=' behind the first ':' belongs to the password: in "ann:a=b@db" the start stays 0.
    if (colon == std::string_view::npos || eq < colon) start = eq + 1;
  }
  auto colon = token.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(token);
  if (colon + 1 == at) return std::string(token);  // empty password
  std::string out(token.substr(0, colon + 1));
  out += kMask;
  out += token.substr(at);
  return out;
}

}  // namespace

std::string redactSecrets(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (isSpace(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isSpace(text[end])) ++end;
    out += redactToken(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string scrubSecret(std::string_view text, std::string_view secret) {
  if (secret.size() < 4) return std::string(text);
  std::string out(text);
  for (const std::string& form : {std::string(secret), codec::percentEncode(secret)}) {
    // The search resumes behind the mask, because a secret such as "xxxx" also matches inside it
    // and would be replaced without end.
    for (size_t pos = out.find(form); pos != std::string::npos; pos = out.find(form, pos + kMask.size()))
      out.replace(pos, form.size(), kMask);
  }
  return out;
}

}  // namespace kovrin
