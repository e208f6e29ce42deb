// The dialects a program carries, each a driver's description (engine/<dialect>/*_dialect.h)
// with the factory that opens its driver. The program registers them, one line per dialect
// (cmd/migrate/program_dialects.cpp); tests register their own. The session, the usage text
// and the refusal of unknown engine options all read this table, so nothing else names a dialect.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/shared/dialect.h"
#include "engine/stop.h"

namespace migrate {

// Prepares a connection string's settings and opens the driver; `versionTable` is the
// table used when the connection string names none.
using DriverFactory = kovrin::Result<std::unique_ptr<kovrin::Driver>> (*)(const std::string& url,
                                                                          const std::string& versionTable,
                                                                          kovrin::Observer& observer,
                                                                          const kovrin::Stop& stop);

struct RegisteredDialect {
  const kovrin::Dialect* description;
  DriverFactory open;
};

class Dialects {
 public:
  // In the order the help text lists them; the first is the default -driver.
  Dialects(std::initializer_list<RegisteredDialect> registered);

  std::span<const RegisteredDialect> all() const { return registered_; }
  const kovrin::Dialect& byDefault() const { return *registered_.front().description; }
  // The dialect of a -driver word, or of a connection string's scheme; null when none.
  const RegisteredDialect* named(std::string_view word) const;
  const RegisteredDialect* ofScheme(std::string_view scheme) const;
  // Every engine option some dialect reads (those of every dialect included), in name order.
  const std::vector<std::string>& knownOptions() const { return knownOptions_; }

 private:
  std::vector<RegisteredDialect> registered_;
  std::vector<std::string> knownOptions_;
};

}  // namespace migrate
