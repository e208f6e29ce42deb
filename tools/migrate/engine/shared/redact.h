// Keeping passwords out of every message. Connection strings carry passwords;
// anything that shows a connection string shows it with the password replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kovrin {

// Replaces the password of every PostgreSQL URL ("scheme://user:password@...") and
// every MySQL DSN ("user:password@tcp(...)/db") in `text`, and the value of every secret
// parameter ("password=...", "sslpassword=..."), with "xxxxx". When in doubt it hides
// more rather than less.
std::string redactSecrets(std::string_view text);

// The same for a text that is one connection string as a whole (blanks included).
std::string redactConnectionString(std::string_view url);

// Where the secrets of the connection string `url` lie, in order: its password, and the
// values of its secret parameters.
struct Span {
  size_t begin = 0, end = 0;  // [begin, end) in bytes
};
std::vector<Span> connectionStringSecrets(std::string_view url);

// A parameter whose value is a secret, in any letter case: password, sslpassword (the
// password of the TLS client key).
bool isSecretParameter(std::string_view key);

// Replaces every occurrence of `secret` (as given and percent-encoded) in `text` with
// "xxxxx". Used on texts of database clients, which know the password. Secrets shorter
// than four characters are left alone: they cannot be told apart from ordinary words.
std::string scrubSecret(std::string_view text, std::string_view secret);

}  // namespace kovrin
