#include "migrate/driver_registry.h"

#include "migrate/dialects.h"

namespace kovrin {

Result<std::string> schemeOf(std::string_view url) {
  if (url.empty()) return Error::make("URL cannot be empty");
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return Error::make("no scheme");
  return std::string(url.substr(0, colon));
}

Result<std::unique_ptr<Driver>> openDriver(const migrate::Dialects& dialects, const std::string& url, const Stop& stop,
                                           Observer& observer) {
  auto scheme = schemeOf(url);
  if (!scheme.ok()) return Error::wrap("failed to parse scheme from database URL: ", scheme.error);
  Result<std::unique_ptr<Driver>> opened;
  if (const migrate::RegisteredDialect* dialect = dialects.ofScheme(scheme.value))
    opened = dialect->open(url, std::string(dialect->description->versionTable), observer, stop);
  else
    opened = Error::make("database driver: unknown driver " + scheme.value + " (forgotten import?)");
  if (!opened.ok()) return Error::wrap("failed to open database: ", opened.error);
  return opened;
}

}  // namespace kovrin
