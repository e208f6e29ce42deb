// Drops every table (and view) of the connection's database on MySQL, the version table among
// them, with the foreign key checks off. The stop cancels the statement in flight on the server
// and no table is dropped after it.
#pragma once

#include <string>

#include "engine/error.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

// `kept` (may be empty) is left for the lock to drop when it is released: the lease's table,
// which the run needs until the drop is done.
Error dropAllTables(Connection& conn, const std::string& kept = "");

}  // namespace kovrin::mysql
