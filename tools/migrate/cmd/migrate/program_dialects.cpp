/*
 * Holds the table that pairs each database dialect with the function that opens its driver, and
 * offers an openDriver that supplies this table for its caller.
 */
#include "cmd/migrate/program_dialects.h"

#include "engine/mysql/my_dialect.h"
#include "engine/mysql/my_open.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/pg_open.h"
#include "migrate/driver_registry.h"

namespace cli {

// The table is built on the first call, and later calls return the same object.
const migrate::Dialects& programDialects() {
  // One line per dialect, the default first.
  static const migrate::Dialects dialects = {
      {&kovrin::postgres::dialect(), kovrin::postgres::openDriver},
      {&kovrin::mysql::dialect(), kovrin::mysql::openDriver},
  };
  return dialects;
}

}  // namespace cli

namespace kovrin {

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, const Stop& stop, Observer& observer,
                                           Preparation preparation) {
  // The table as first argument selects the other overload; without it this function would call
  // itself.
  return openDriver(cli::programDialects(), url, stop, observer, preparation);
}

}  // namespace kovrin
