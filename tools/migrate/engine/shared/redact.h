// Keeping passwords out of every message. Connection strings carry passwords;
// anything that shows a connection string shows it with the password replaced.
#pragma once

#include <string>
#include <string_view>

namespace kovrin {

// Replaces the password of every PostgreSQL URL ("scheme://user:password@...") and
// every MySQL DSN ("user:password@tcp(...)/db") in `text` with "xxxxx". When in doubt
// it hides more rather than less.
std::string redactSecrets(std::string_view text);

// The same for a text that is one connection string as a whole (blanks included).
std::string redactConnectionString(std::string_view url);

// Replaces every occurrence of `secret` (as given and percent-encoded) in `text` with
// "xxxxx". Used on texts of database clients, which know the password. Secrets shorter
// than four characters are left alone: they cannot be told apart from ordinary words.
std::string scrubSecret(std::string_view text, std::string_view secret);

}  // namespace kovrin
