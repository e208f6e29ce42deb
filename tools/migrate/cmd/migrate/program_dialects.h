// The dialects this program carries, each a driver's description with the factory that opens
// its driver. Linked only into what may link the database clients (the program, the tests of the
// real drivers); the command layer and the session are given the table.
#pragma once

#include <memory>
#include <string>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"
#include "migrate/dialects.h"
#include "migrate/driver_registry.h"

namespace cli {

const migrate::Dialects& programDialects();

}  // namespace cli

namespace kovrin {

// kovrin::openDriver over the program's dialects.
Result<std::unique_ptr<Driver>> openDriver(const std::string& url, const Stop& stop,
                                           Observer& observer = Observer::none(),
                                           Preparation preparation = Preparation::versionTable);

}  // namespace kovrin
