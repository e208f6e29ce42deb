// Drops the base tables of the current schema, and empties a version table that lies in
// another schema. Nothing more is dropped once the stop was requested.
#pragma once

#include "engine/postgres/pg_version_table.h"

namespace kovrin::postgres {

Error dropTables(VersionTable& versionTable);

}  // namespace kovrin::postgres
