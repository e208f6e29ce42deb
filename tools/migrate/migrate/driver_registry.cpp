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
  if (const migrate::RegisteredDialect* dialect = dialects.ofScheme(scheme.value))
    return openDriverOf(*dialect, url, stop, observer);
  return Error::make("failed to open database: database driver: unknown driver " + scheme.value +
                     " (forgotten import?)");
}

Result<std::unique_ptr<Driver>> openDriverOf(const migrate::RegisteredDialect& dialect, const std::string& dsn,
                                             const Stop& stop, Observer& observer) {
  auto opened = dialect.open(dsn, std::string(dialect.description->versionTable), observer, stop);
  if (!opened.ok()) return Error::wrap("failed to open database: ", opened.error);
  return opened;
}

}  // namespace kovrin
