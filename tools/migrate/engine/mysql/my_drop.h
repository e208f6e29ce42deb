// Drops every table (and view) of the connection's database on MySQL, the version table among
// them, with the foreign key checks off. The stop cancels the statement in flight on the server
// and no table is dropped after it.
#pragma once

#include "engine/error.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

Error dropAllTables(Connection& conn);

}  // namespace kovrin::mysql
