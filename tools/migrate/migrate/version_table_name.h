// Version-table names that cannot be right, refused before the session connects:
// - the name of a table that a migration text creates, in either dialect: the version table
//   would take its place (`CREATE TABLE IF NOT EXISTS ticket` then skipped over it);
// - a name longer than the server keeps whole: PostgreSQL cuts it to its first 63 bytes, so
//   two names that agree on those would share one table but not one lock;
// - a name holding a NUL byte, which no server name can hold.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "migrate/dialects.h"

namespace migrate {

// Why `option`, a value of x-migrations-table, cannot name `dialect`'s version table; none
// when it can. With `quoted` (PostgreSQL's x-migrations-table-quoted) a value in double quotes
// is read as "table" or "schema"."table", and each part is checked. Names compare in any
// letter case, as a MySQL server with lower_case_table_names does.
kovrin::Error versionTableNameProblem(const Dialect& dialect, std::string_view option, bool quoted,
                                      std::span<const std::string_view> setTables);

// The check for every x-migrations-table of the connection string `url`, against the tables of
// the embedded set. A query that cannot be read is left to the driver.
kovrin::Error refuseVersionTableName(const Dialect& dialect, const std::string& url);

}  // namespace migrate
