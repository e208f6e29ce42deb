// What every part of the PostgreSQL driver works through: the run's one connection, the short
// second connections for lookups, the observer for notices and the run's stop.
#pragma once

#include <string>

#include "engine/observer.h"
#include "engine/postgres/pg_connection.h"
#include "engine/postgres/pg_side_lookups.h"
#include "engine/stop.h"

namespace kovrin::postgres {

struct Context {
  Connection& conn;
  const SideLookups& side;
  Observer& observer;
  const Stop& stop;
  std::string serverPid;  // the run's server process, as the server names it (pg_backend_pid)
};

}  // namespace kovrin::postgres
