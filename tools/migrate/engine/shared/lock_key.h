// The database lock's key: the same text for every run on one version table, so
// that runs on one (database, schema, table) exclude each other.
#pragma once

#include <string>
#include <string_view>

namespace kovrin {

// CRC-32 (IEEE) of `keyText` times 1486364155, low 32 bits, in decimal.
std::string lockKey(std::string_view keyText);

// schema NUL table NUL database (the database as named in the URL, leading '/' kept).
std::string postgresLockKey(std::string_view schema, std::string_view table, std::string_view database);

// database ":" table.
std::string mysqlLockKey(std::string_view database, std::string_view table);

}  // namespace kovrin
