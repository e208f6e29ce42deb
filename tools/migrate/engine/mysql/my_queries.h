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
// Two rows at most: enough to see a table that holds more than the one it may hold.
inline std::string readVersion(const std::string& table) { return "SELECT version, dirty FROM " + table + " LIMIT 2"; }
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
// Whether this session replicates to a Galera cluster, and the cluster's size.
inline const std::string clusterState =
    "SELECT @@wsrep_on, (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS"
    " WHERE VARIABLE_NAME = 'wsrep_cluster_size')";
// The session holding a named lock: id, user, client, since when in its state (UTC), command,
// state, program_name. The id stays known when the process list hides the session.
inline const std::string lockHolderWithoutAttributes =
    "SELECT l.id, p.USER, p.HOST,"
    " DATE_FORMAT(UTC_TIMESTAMP() - INTERVAL p.TIME SECOND, '%Y-%m-%d %H:%i:%s+00'), p.COMMAND, p.STATE"
    " FROM (SELECT IS_USED_LOCK(?) AS id) l LEFT JOIN information_schema.PROCESSLIST p ON p.ID = l.id";
inline const std::string lockHolder =
    "SELECT l.id, p.USER, p.HOST,"
    " DATE_FORMAT(UTC_TIMESTAMP() - INTERVAL p.TIME SECOND, '%Y-%m-%d %H:%i:%s+00'), p.COMMAND, p.STATE,"
    " a.ATTR_VALUE"
    " FROM (SELECT IS_USED_LOCK(?) AS id) l LEFT JOIN information_schema.PROCESSLIST p ON p.ID = l.id"
    " LEFT JOIN performance_schema.session_connect_attrs a ON a.PROCESSLIST_ID = l.id AND a.ATTR_NAME = 'program_name'";
inline std::string killQuery(unsigned long threadId) { return "KILL QUERY " + std::to_string(threadId); }

}  // namespace kovrin::mysql::sql
