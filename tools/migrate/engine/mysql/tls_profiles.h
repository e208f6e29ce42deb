// Named TLS profiles that a MySQL connection string selects with tls=<name>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace kovrin::mysql {

struct TlsProfile {
  std::string caFile;    // roots the server's certificate must chain to
  std::string certFile;  // client certificate; empty: none
  std::string keyFile;
  bool skipVerify = false;
};

// Reads and checks the files: the CA file must hold at least one PEM certificate
// ("failed to append PEM"); certificate and key must be given together and match.
Result<TlsProfile> buildTlsProfile(const std::string& caFile, const std::string& certFile, const std::string& keyFile,
                                   const std::string& skipVerifyText);

// True for the tls values the client handles itself: the boolean words, skip-verify and
// preferred (these two in any letter case).
bool isBuiltinTlsValue(std::string_view value);
bool isSkipVerifyTlsValue(std::string_view value);
bool isPreferredTlsValue(std::string_view value);

}  // namespace kovrin::mysql
