// Every statement the PostgreSQL driver sends, apart from migration texts.
#pragma once

#include <string>

namespace kovrin::postgres::sql {

inline const std::string currentDatabase = "SELECT CURRENT_DATABASE()";
inline const std::string currentSchema = "SELECT CURRENT_SCHEMA()";
inline const std::string versionTableCount =
    "SELECT COUNT(1) FROM information_schema.tables WHERE table_schema = $1 AND table_name = $2 LIMIT 1";
inline std::string createVersionTable(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table + " (version bigint not null primary key, dirty boolean not null)";
}
inline const std::string lock = "SELECT pg_advisory_lock($1)";
inline const std::string unlock = "SELECT pg_advisory_unlock($1)";
// Two rows at most: enough to see a table that holds more than the one it may hold.
inline std::string readVersion(const std::string& table) { return "SELECT version, dirty FROM " + table + " LIMIT 2"; }
inline const std::string begin = "BEGIN READ WRITE";
inline const std::string commit = "COMMIT";
inline const std::string rollback = "ROLLBACK";
inline std::string truncate(const std::string& table) { return "TRUNCATE " + table; }
inline std::string insertVersion(const std::string& table) {
  return "INSERT INTO " + table + " (version, dirty) VALUES ($1, $2)";
}
inline const std::string listTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema=(SELECT current_schema()) AND "
    "table_type='BASE TABLE'";
inline std::string dropTable(const std::string& table) { return "DROP TABLE IF EXISTS " + table + " CASCADE"; }

}  // namespace kovrin::postgres::sql
