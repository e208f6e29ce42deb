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
#include <vector>

#include "engine/error.h"
#include "engine/shared/dialect.h"

namespace migrate {

// Why the names `parts` (a schema and a table, or the table alone: Dialect::versionTableNames)
// cannot name `dialect`'s version table; none when they can. Names compare with the set's
// tables in any letter case, as a MySQL server with lower_case_table_names does.
kovrin::Error versionTableNameProblem(const kovrin::Dialect& dialect, const std::vector<std::string>& parts,
                                      std::span<const std::string_view> setTables);

// The check for the version table the connection string `url` names, against the tables of the
// embedded set.
kovrin::Error refuseVersionTableName(const kovrin::Dialect& dialect, const std::string& url);

}  // namespace migrate
