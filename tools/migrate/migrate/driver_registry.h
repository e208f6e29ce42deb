// The driver registry: a connection string's scheme chooses the driver that opens it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"
#include "migrate/dialects.h"

namespace kovrin {

// The text before the first ':'. Fails with "URL cannot be empty" or "no scheme".
Result<std::string> schemeOf(std::string_view url);

// What opening a driver does to the database besides connecting.
enum class Preparation {
  versionTable,  // makes sure the version table exists (prepareVersionTable)
  none,          // nothing: no lock, nothing created
};

// Picks the driver among `dialects` by the connection string's scheme, prepares its settings and opens it.
// Failures carry the texts "failed to parse scheme from database URL: ..." or
// "failed to open database: ...".
// Notices (a setting the server lacks, a pooler, a lock holder) go to `observer`; `stop`
// (which must outlive the driver) ends the driver's waits.
Result<std::unique_ptr<Driver>> openDriver(const migrate::Dialects& dialects, const std::string& url, const Stop& stop,
                                           Observer& observer = Observer::none(),
                                           Preparation preparation = Preparation::versionTable);

// Opens `dialect`'s driver on a connection string in that dialect's client form, which has no
// scheme (Dialect::isClientForm), or on one of its schemes. Failures carry the text
// "failed to open database: ...".
Result<std::unique_ptr<Driver>> openDriverOf(const migrate::RegisteredDialect& dialect, const std::string& dsn,
                                             const Stop& stop, Observer& observer = Observer::none(),
                                             Preparation preparation = Preparation::versionTable);

}  // namespace kovrin
