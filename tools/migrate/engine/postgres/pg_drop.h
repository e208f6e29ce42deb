// Drops the base tables of the current schema, and empties a version table that lies in
// another schema. Nothing more is dropped once the stop was requested.
#pragma once

#include <string>

#include "engine/postgres/pg_version_table.h"

namespace kovrin::postgres {

// `kept` (may be empty) is a table of the current schema left for the lock to drop when it is
// released: the lease's table, which the run needs until the drop is done.
Error dropTables(VersionTable& versionTable, const std::string& kept = "");

}  // namespace kovrin::postgres
