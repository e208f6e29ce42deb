// The MySQL connection-string parser and the preparation built on it: any text in, a
// failure or a configuration out. Inputs that name TLS files are left out: preparation
// reads those files, and a fuzzer must not read whatever path it makes up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mysql/my_dsn.h"
#include "mysql/my_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view dsn(reinterpret_cast<const char*>(data), size);
  auto parsed = kovrin::mysql::parseDsn(dsn);
  if (parsed.ok()) {
    const auto& d = parsed.value;
    FUZZ_CHECK(d.protocol.empty() || d.protocol == "tcp" || d.protocol == "unix", "a known protocol");
    // The address may be a default; the other parts are cut from the text.
    FUZZ_CHECK(d.user.size() + d.password.size() + d.database.size() < dsn.size(), "the parts come from the text");
  } else {
    FUZZ_CHECK(!parsed.error.text().empty(), "a failure is described");
  }

  (void)kovrin::mysql::durationSeconds(dsn);

  if (dsn.find("tls") != std::string_view::npos) return 0;
  auto prepared = kovrin::mysql::prepareSettings("mysql://" + std::string(dsn));
  if (prepared.ok()) {
    for (const auto& [name, literal] : prepared.value.client.sessionVariables)
      FUZZ_CHECK(name.rfind("x-", 0) != 0, "no engine option reaches the client");
  } else {
    FUZZ_CHECK(!prepared.error.text().empty(), "a failure is described");
  }
  return 0;
}
