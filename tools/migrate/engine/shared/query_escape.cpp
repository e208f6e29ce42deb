#include "engine/shared/query_escape.h"

#include <string>

#include "engine/shared/redact.h"
#include "engine/shared/text_codec.h"

namespace kovrin {

Error malformedQueryEscape(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (auto decoded = codec::percentDecode(key, true); !decoded.ok())
      return Error::make("parameter name \"" + std::string(key) + "\": " + decoded.error.text());
    if (eq == std::string_view::npos) continue;
    auto value = codec::percentDecode(piece.substr(eq + 1), true);
    if (value.ok()) continue;
    const std::string name = codec::percentDecode(key, true).value;
    if (isSecretParameter(name)) return Error::make("parameter " + name + ": invalid URL escape");
    return Error::make("parameter " + name + ": " + value.error.text());
  }
  return {};
}

}  // namespace kovrin
