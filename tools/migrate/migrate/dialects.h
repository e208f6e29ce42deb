// The dialects the program knows, in one table: the -driver word, the connection-string
// schemes, the directory of the embedded set, the driver factory and the default version
// table. The session, the driver registry and the build-time set check all read it.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"

namespace migrate {

// Prepares a connection string's settings and opens the driver; `versionTable` is the
// table used when the connection string names none.
using DriverFactory = kovrin::Result<std::unique_ptr<kovrin::Driver>> (*)(const std::string& url,
                                                                          const std::string& versionTable,
                                                                          kovrin::Observer& observer,
                                                                          const kovrin::Stop& stop);

struct Dialect {
  std::string_view name;                  // the -driver word
  std::vector<std::string_view> schemes;  // the first completes a connection string without one
  std::string_view directory;             // of the embedded set
  DriverFactory open;
  std::string_view versionTable;  // default version table
};

// In the order the help text lists them.
std::span<const Dialect> dialects();

// The dialect of a -driver word, or of a connection string's scheme; null when none.
const Dialect* dialectNamed(std::string_view name);
const Dialect* dialectOfScheme(std::string_view scheme);

}  // namespace migrate
