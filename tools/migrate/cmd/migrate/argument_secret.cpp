#include "cmd/migrate/argument_secret.h"

#include <cstring>
#include <string>

#include "engine/shared/redact.h"

namespace cli {

// The redacted copy tells where the password is: everything between the first and the
// last character in which it differs from the argument.
void blankPassword(char* argument) {
  const std::string original(argument);
  const std::string redacted = kovrin::redactConnectionString(original);
  if (redacted == original) return;
  size_t head = 0;
  while (head < original.size() && head < redacted.size() && original[head] == redacted[head]) ++head;
  size_t tail = 0;
  while (tail < original.size() - head && tail < redacted.size() - head &&
         original[original.size() - 1 - tail] == redacted[redacted.size() - 1 - tail])
    ++tail;
  std::memset(argument + head, 'x', original.size() - head - tail);
}

}  // namespace cli
