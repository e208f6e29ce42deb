// Preparation of a PostgreSQL connection URL: any text after the scheme in, a failure or settings out.
// The client URL it builds never carries an engine option and prepares again to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/postgres/pg_settings.h"
#include "fuzz_check.h"

namespace {

bool carriesEngineOption(std::string_view url) {
  auto q = url.find('?', url.find("://"));
  if (q == std::string_view::npos) return false;
  std::string_view query = url.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    if (query.substr(0, 2) == "x-") return true;
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The engine hands over only strings whose scheme named this driver.
  std::string url(reinterpret_cast<const char*>(data), size);
  if (url.rfind("postgres://", 0) != 0 && url.rfind("postgresql://", 0) != 0) url.insert(0, "postgres://");
  auto prepared = kovrin::postgres::prepareSettings(url);
  if (!prepared.ok()) {
    FUZZ_CHECK(!prepared.error.text().empty(), "a failure is described");
    return 0;
  }
  const auto& s = prepared.value;
  FUZZ_CHECK(!carriesEngineOption(s.clientUrl), "the client URL carries no x- parameter");
  FUZZ_CHECK(s.multiStatementMaxSize > 0, "the piece size limit is positive");
  auto again = kovrin::postgres::prepareSettings(s.clientUrl);
  FUZZ_CHECK(again.ok(), "the client URL prepares again");
  FUZZ_CHECK(again.value.clientUrl == s.clientUrl, "preparing the client URL changes nothing");
  FUZZ_CHECK(again.value.password == s.password, "the password survives the client URL");
  FUZZ_CHECK(again.value.databaseName == s.databaseName, "the database survives the client URL");
  return 0;
}
