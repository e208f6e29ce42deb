/*
 * Turns a connection string into an open driver; settings that cannot be prepared return their
 * error before any open is tried, and versionTable becomes the default migrations table.
 */
#include "engine/mysql/my_open.h"

#include "engine/mysql/my_driver.h"
#include "engine/mysql/my_settings.h"

namespace kovrin::mysql {

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, const std::string& versionTable, Observer& observer,
                                           const Stop& stop) {
  auto settings = prepareSettings(url);
  if (!settings.ok()) return settings.error;
  settings.value.defaultMigrationsTable = versionTable;
  return MyDriver::open(settings.value, observer, stop);
}

}  // namespace kovrin::mysql
