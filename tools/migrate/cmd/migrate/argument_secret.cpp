#include "cmd/migrate/argument_secret.h"

#include <cstring>
#include <string>

#include "engine/shared/redact.h"

namespace cli {

// Each secret of the connection string (its password, an sslpassword=...) on its own, so
// that the host and the other parameters between them stay readable.
void blankPassword(char* argument) {
  const std::string original(argument);
  for (const kovrin::Span& secret : kovrin::connectionStringSecrets(original))
    std::memset(argument + secret.begin, 'x', secret.end - secret.begin);
}

}  // namespace cli
