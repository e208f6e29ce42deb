/*
 * Turns a connection string into an open driver: the text before its first colon selects the
 * dialect, whose factory then opens the driver. Both ways of opening end in openDriverOf, so
 * preparing the version table and checking for a stop work the same with or without a scheme.
 */
#include "migrate/driver_registry.h"

#include "engine/failure_kinds.h"
#include "migrate/dialects.h"

namespace kovrin {

Result<std::string> schemeOf(std::string_view url) {
  if (url.empty()) return Error::make("URL cannot be empty");
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return Error::make("no scheme");
  return std::string(url.substr(0, colon));
}

Result<std::unique_ptr<Driver>> openDriver(const migrate::Dialects& dialects, const std::string& url, const Stop& stop,
                                           Observer& observer, Preparation preparation) {
  auto scheme = schemeOf(url);
  if (!scheme.ok()) return Error::wrap("failed to parse scheme from database URL: ", scheme.error);
  if (const migrate::RegisteredDialect* dialect = dialects.ofScheme(scheme.value))
    return openDriverOf(*dialect, url, stop, observer, preparation);
  return Error::make("failed to open database: database driver: unknown driver " + scheme.value +
                     " (forgotten import?)");
}

Result<std::unique_ptr<Driver>> openDriverOf(const migrate::RegisteredDialect& dialect, const std::string& dsn,
                                             const Stop& stop, Observer& observer, Preparation preparation) {
  auto opened = dialect.open(dsn, std::string(dialect.description->versionTable), observer, stop);
  if (!opened.ok()) return Error::wrap("failed to open database: ", opened.error);
  // Leaving here also skips the stop check below, which applies only after a preparation.
  if (preparation == Preparation::none) return opened;
  // On failure `opened` goes out of scope and destroys the driver, so the caller never receives
  // one whose preparation failed.
  if (Error failure = prepareVersionTable(*opened.value)) return Error::wrap("failed to open database: ", failure);
  // A stop that came while opening finished (a commit that completed as it was canceled, say)
  // ends the run before its command.
  if (stop.requested())
    return Error::wrap("failed to open database: ",
                       Error::ofKind("interrupted by " + stop.signalName() + ": the run stops before its command",
                                     Stopped));
  return opened;
}

}  // namespace kovrin
