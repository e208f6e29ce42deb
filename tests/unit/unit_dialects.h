// The program's dialects as the unit tests register them: each driver's description over a
// factory that refuses to connect, so that no unit test reaches a database or links a client.
#pragma once

#include "engine/mysql/my_dialect.h"
#include "engine/postgres/pg_dialect.h"
#include "migrate/dialects.h"

namespace unit {

inline kovrin::Result<std::unique_ptr<kovrin::Driver>> refuseToConnect(const std::string&, const std::string&,
                                                                       kovrin::Observer&, const kovrin::Stop&) {
  return kovrin::Error::make("no database driver in the unit tests");
}

inline const migrate::Dialects& dialects() {
  static const migrate::Dialects registered = {{&kovrin::postgres::dialect(), refuseToConnect},
                                               {&kovrin::mysql::dialect(), refuseToConnect}};
  return registered;
}

}  // namespace unit
