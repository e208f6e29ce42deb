// The MySQL/MariaDB driver's factory: prepares the settings from a connection string and opens it.
// Declared apart from the driver so that callers need not see the client library's headers.
#pragma once

#include <memory>
#include <string>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"

namespace kovrin::mysql {

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, const std::string& versionTable, Observer& observer,
                                           const Stop& stop);

}  // namespace kovrin::mysql
