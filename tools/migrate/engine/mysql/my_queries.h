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
// With x-table-lock-wait: in front of a migration text, in the same call, the session's
// lock_wait_timeout kept in a user variable and the limit set in its place (whole seconds);
// after the text the kept value back, unless the text set one of its own.
inline std::string lockWaitTimeoutForText(int64_t seconds) {
  return "SET @kovrin_lock_wait_timeout = @@SESSION.lock_wait_timeout, SESSION lock_wait_timeout = " +
         std::to_string(seconds) + ";";
}
inline std::string restoreLockWaitTimeout(int64_t seconds) {
  return "SET SESSION lock_wait_timeout = IF(@@SESSION.lock_wait_timeout = " + std::to_string(seconds) +
         ", @kovrin_lock_wait_timeout, @@SESSION.lock_wait_timeout)";
}
// After a text's statement gave up waiting for a metadata lock, on a short side connection: the
// session of the oldest open transaction but the run's own, the likeliest holder where the
// server names none (no metadata_lock_info plugin, performance_schema off); one whose current
// database is the run's first, as the transactions are the whole server's.
inline const std::string oldestOtherTransaction =
    "SELECT t.trx_mysql_thread_id FROM information_schema.INNODB_TRX t LEFT JOIN information_schema.PROCESSLIST p"
    " ON p.ID = t.trx_mysql_thread_id WHERE t.trx_mysql_thread_id <> ? ORDER BY p.DB <=> DATABASE() DESC,"
    " t.trx_started LIMIT 1";
// Sent from a second connection when the stop or a deadline cuts a statement short.
inline std::string killQuery(unsigned long threadId) { return "KILL QUERY " + std::to_string(threadId); }

// Asked on a short side connection while a statement of the run waits on the version table.
// Whether the session waits for a lock (its state, its InnoDB transaction's), and the session
// whose InnoDB transaction holds the row lock it waits for.
inline const std::string waitingSession =
    "SELECT p.STATE, t.trx_state, (SELECT b.trx_mysql_thread_id FROM information_schema.INNODB_LOCK_WAITS w"
    " JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id WHERE w.requesting_trx_id = t.trx_id"
    " LIMIT 1) FROM information_schema.PROCESSLIST p LEFT JOIN information_schema.INNODB_TRX t"
    " ON t.trx_mysql_thread_id = p.ID WHERE p.ID = ?";
// Without the PROCESS privilege the InnoDB tables are refused: the state alone.
inline const std::string waitingSessionState = "SELECT STATE FROM information_schema.PROCESSLIST WHERE ID = ?";
// Another session's metadata lock on a table (LOCK TABLES, an open transaction, DDL): from the
// metadata_lock_info plugin, or from performance_schema where it is on. Locks that block no
// row change come last.
inline const std::string tableLockHolderFromPlugin =
    "SELECT THREAD_ID FROM information_schema.METADATA_LOCK_INFO WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"
    " AND THREAD_ID <> ? ORDER BY LOCK_MODE IN ('MDL_SHARED_READ', 'MDL_SHARED_WRITE'), THREAD_ID LIMIT 1";
inline const std::string tableLockHolderFromPerformanceSchema =
    "SELECT t.PROCESSLIST_ID FROM performance_schema.metadata_locks m JOIN performance_schema.threads t"
    " ON t.THREAD_ID = m.OWNER_THREAD_ID WHERE m.OBJECT_TYPE = 'TABLE' AND m.OBJECT_SCHEMA = ?"
    " AND m.OBJECT_NAME = ? AND m.LOCK_STATUS = 'GRANTED' AND t.PROCESSLIST_ID <> ?"
    " ORDER BY m.LOCK_TYPE IN ('SHARED_READ', 'SHARED_WRITE'), t.PROCESSLIST_ID LIMIT 1";
// A session by its id, with the columns of the lock holder's question.
inline const std::string sessionById =
    "SELECT p.ID, p.USER, p.HOST,"
    " DATE_FORMAT(UTC_TIMESTAMP() - INTERVAL p.TIME SECOND, '%Y-%m-%d %H:%i:%s+00'), p.COMMAND, p.STATE,"
    " a.ATTR_VALUE FROM information_schema.PROCESSLIST p LEFT JOIN performance_schema.session_connect_attrs a"
    " ON a.PROCESSLIST_ID = p.ID AND a.ATTR_NAME = 'program_name' WHERE p.ID = ?";
inline const std::string sessionByIdWithoutAttributes =
    "SELECT p.ID, p.USER, p.HOST,"
    " DATE_FORMAT(UTC_TIMESTAMP() - INTERVAL p.TIME SECOND, '%Y-%m-%d %H:%i:%s+00'), p.COMMAND, p.STATE"
    " FROM information_schema.PROCESSLIST p WHERE p.ID = ?";

}  // namespace kovrin::mysql::sql
