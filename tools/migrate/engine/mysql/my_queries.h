// Every statement the MySQL driver sends, apart from migration texts.
#pragma once

#include <string>

namespace kovrin::mysql::sql {

inline const std::string currentDatabase = "SELECT DATABASE()";
// Candidates only: the server compares names without regard to case; the driver
// then keeps the exact match.
inline const std::string versionTableCandidates =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = ? AND table_name = ?";
inline std::string createVersionTable(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table + " (version bigint not null primary key, dirty boolean not null)";
}
inline const std::string lock = "SELECT GET_LOCK(?, 10)";
inline const std::string unlock = "SELECT RELEASE_LOCK(?)";
inline std::string readVersion(const std::string& table) { return "SELECT version, dirty FROM " + table + " LIMIT 1"; }
inline const std::string serializable = "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
inline const std::string begin = "START TRANSACTION";
inline const std::string commit = "COMMIT";
inline const std::string rollback = "ROLLBACK";
inline std::string deleteVersion(const std::string& table) { return "DELETE FROM " + table + " LIMIT 1"; }
inline std::string insertVersion(const std::string& table) {
  return "INSERT INTO " + table + " (version, dirty) VALUES (?, ?)";
}
// The same insert with the engine's own numbers written in, for a batch of version marks.
inline std::string insertVersion(const std::string& table, int64_t version, bool dirty) {
  return "INSERT INTO " + table + " (version, dirty) VALUES (" + std::to_string(version) + ", " + (dirty ? "1" : "0") +
         ")";
}
inline const std::string listTables = "SHOW TABLES LIKE '%'";
inline const std::string foreignKeysOff = "SET foreign_key_checks = 0";
inline const std::string foreignKeysOn = "SET foreign_key_checks = 1";
inline std::string dropTable(const std::string& table) { return "DROP TABLE IF EXISTS " + table; }
inline std::string killQuery(unsigned long threadId) { return "KILL QUERY " + std::to_string(threadId); }

}  // namespace kovrin::mysql::sql
