/*
 * Opens a driver from a connection string: prepareSettings parses it first, so a string it refuses
 * returns that error before PgDriver::open is called.
 */
#include "engine/postgres/pg_open.h"

#include "engine/postgres/pg_driver.h"
#include "engine/postgres/pg_settings.h"

namespace kovrin::postgres {

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, const std::string& versionTable, Observer& observer,
                                           const Stop& stop) {
  auto settings = prepareSettings(url);
  if (!settings.ok()) return settings.error;
  settings.value.defaultMigrationsTable = versionTable;
  return PgDriver::open(settings.value, observer, stop);
}

}  // namespace kovrin::postgres
