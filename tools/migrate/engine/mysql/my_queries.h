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
// The lease (x-lock=lease): one row per lock in a table beside the version table, every time
// from the server's clock (UTC). Each statement is a transaction of its own, or part of a version
// write's, so that none needs more than the row; the table is InnoDB, which a cluster replicates.
inline std::string createLeaseTable(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table +
         " (name varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL PRIMARY KEY,"
         " owner char(32) CHARACTER SET ascii NOT NULL, host varchar(255) NOT NULL, pid bigint NOT NULL,"
         " program varchar(255) NOT NULL, started_at datetime(6) NOT NULL, taken_at datetime(6) NOT NULL,"
         " renewed_at datetime(6) NOT NULL, expires_at datetime(6) NOT NULL) ENGINE=InnoDB";
}
// The row of the lock ? (second): whether it is the owner's (first ?), its holder, its times and
// the milliseconds it has left.
inline std::string readLease(const std::string& table) {
  return "SELECT owner = ?, host, pid, program, DATE_FORMAT(taken_at, '%Y-%m-%d %H:%i:%s+00'),"
         " DATE_FORMAT(expires_at, '%Y-%m-%d %H:%i:%s+00'), TIMESTAMPDIFF(MICROSECOND, UTC_TIMESTAMP(6), expires_at)"
         " DIV 1000 FROM " +
         table + " WHERE name = ?";
}
// Inserts the row, or takes over one whose lease has expired (every column compares the old
// expiry, which is assigned last); a row that has not expired stays as it is.
inline std::string takeLease(const std::string& table) {
  auto taken = [](const char* column) {
    return std::string(column) + " = IF(expires_at <= VALUES(taken_at), VALUES(" + column + "), " + column + ")";
  };
  return "INSERT INTO " + table +
         " (name, owner, host, pid, program, started_at, taken_at, renewed_at, expires_at) VALUES (?, ?, ?, ?, ?, ?,"
         " UTC_TIMESTAMP(6), UTC_TIMESTAMP(6), UTC_TIMESTAMP(6) + INTERVAL ? MICROSECOND) ON DUPLICATE KEY UPDATE " +
         taken("owner") + ", " + taken("host") + ", " + taken("pid") + ", " + taken("program") + ", " +
         taken("started_at") + ", " + taken("taken_at") + ", " + taken("renewed_at") + ", " + taken("expires_at");
}
// Extends the lease by ? microseconds while the owner holds it (its row, not expired): the
// renewal, and the proof inside each version write, whose transaction keeps the row locked, and
// on a cluster certifies it against a take-over on another node.
inline std::string extendLease(const std::string& table) {
  return "UPDATE " + table +
         " SET renewed_at = UTC_TIMESTAMP(6), expires_at = UTC_TIMESTAMP(6) + INTERVAL ? MICROSECOND"
         " WHERE name = ? AND owner = ? AND expires_at > UTC_TIMESTAMP(6)";
}
inline std::string releaseLease(const std::string& table) {
  return "DELETE FROM " + table + " WHERE name = ? AND owner = ?";
}
// On a Galera cluster with the lease: every read, change and insert of the session first waits
// until this node has applied what the cluster committed before it, so that a run that takes
// the lease over sees the version its holder wrote on another node.
inline const std::string causalReads = "SET SESSION wsrep_sync_wait = 7";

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
