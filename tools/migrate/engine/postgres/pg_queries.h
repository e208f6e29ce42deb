// Every statement the PostgreSQL driver sends, apart from migration texts.
#pragma once

#include <cstdint>
#include <string>

namespace kovrin::postgres::sql {

inline const std::string currentDatabase = "SELECT CURRENT_DATABASE()";
inline const std::string currentSchema = "SELECT CURRENT_SCHEMA()";
// At opening: the schema, and the server's own view of the session, which tells a pooler
// in front (its process id differs from the one announced at start-up), the database's own
// name (for the lock every form of connection string shares), a read-only standby, and
// whether the client check asked for at start-up took effect (null before PostgreSQL 14).
inline const std::string sessionFacts =
    "SELECT CURRENT_SCHEMA(), pg_backend_pid(), CURRENT_DATABASE(), pg_is_in_recovery(), "
    "current_setting('client_connection_check_interval', true)";
// Only when the session has no current schema: what the search path names instead.
inline const std::string searchPath = "SHOW search_path";
inline const std::string versionTableCount =
    "SELECT COUNT(1) FROM information_schema.tables WHERE table_schema = $1 AND table_name = $2 LIMIT 1";
inline std::string createVersionTable(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table + " (version bigint not null primary key, dirty boolean not null)";
}
inline const std::string lock = "SELECT pg_advisory_lock($1)";
inline const std::string unlock = "SELECT pg_advisory_unlock($1)";

// Through a pooler: the lock also names the server connection that took it and marks that
// connection with the run's token, so a later statement can prove it runs on the same one
// (a session advisory lock is granted again to any client the pooler puts on that connection).
inline const std::string pooledLock =
    "SELECT pg_advisory_lock($1), pg_backend_pid(), set_config('kovrin.lock_owner', $2, false)";
inline const std::string holdsLock =
    "SELECT pg_backend_pid() = $3 AND coalesce(current_setting('kovrin.lock_owner', true), '') = $2 AND "
    "EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND classid = 0 AND objid = $1::bigint::oid AND "
    "objsubid = 1 AND granted AND pid = pg_backend_pid())";
// After a failed unlock through a pooler: the server connection that still holds the lock
// releases it when this statement lands on it, and is ended otherwise, which releases it too
// (the pooler opens another connection on demand).
inline const std::string releaseStranded =
    "SELECT CASE WHEN pid = pg_backend_pid() THEN pg_advisory_unlock($1) ELSE pg_terminate_backend(pid) END "
    "FROM pg_locks WHERE locktype = 'advisory' AND classid = 0 AND objid = $1::bigint::oid AND objsubid = 1 AND "
    "granted AND pid = $2";
// Who holds an advisory lock of this database, asked from a second connection.
inline const std::string lockHolder =
    "SELECT a.pid, coalesce(a.application_name, ''), coalesce(host(a.client_addr), ''), "
    "coalesce(to_char(a.backend_start, 'YYYY-MM-DD HH24:MI:SSOF'), ''), coalesce(a.state, '') "
    "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
    "WHERE l.locktype = 'advisory' AND l.classid = 0 AND l.objid = $1::bigint::oid AND l.objsubid = 1 AND "
    "l.granted AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) LIMIT 1";
// What a waiting server process waits for, asked from a second connection: its wait event
// (SyncRep: a commit waits for a synchronous standby), the first session that blocks it, and
// the table whose lock it waits for (only looked for while it waits for a lock).
inline const std::string sessionWait =
    "SELECT coalesce(a.wait_event, ''), b.pid, coalesce(b.application_name, ''), coalesce(host(b.client_addr), ''), "
    "coalesce(to_char(b.backend_start, 'YYYY-MM-DD HH24:MI:SSOF'), ''), coalesce(b.state, ''), "
    "CASE WHEN a.wait_event_type = 'Lock' THEN coalesce((SELECT l.relation::regclass::text FROM pg_locks l "
    "WHERE l.pid = a.pid AND NOT l.granted AND l.relation IS NOT NULL LIMIT 1), '') ELSE '' END "
    "FROM pg_stat_activity a LEFT JOIN pg_stat_activity b ON b.pid = (pg_blocking_pids(a.pid))[1] "
    "WHERE a.pid = $1::int";
// Two rows at most: enough to see a table that holds more than the one it may hold.
inline std::string readVersion(const std::string& table) { return "SELECT version, dirty FROM " + table + " LIMIT 2"; }
inline const std::string begin = "BEGIN READ WRITE";
inline const std::string commit = "COMMIT";
inline const std::string rollback = "ROLLBACK";
inline std::string truncate(const std::string& table) { return "TRUNCATE " + table; }
inline std::string insertVersion(const std::string& table) {
  return "INSERT INTO " + table + " (version, dirty) VALUES ($1, $2)";
}
// With x-table-lock-wait: in front of a migration text, in the same simple query, the limit
// for the text's own implicit transaction, which ends with it.
inline std::string lockTimeoutForText(int64_t milliseconds) {
  return "SET LOCAL lock_timeout = " + std::to_string(milliseconds) + ";";
}
// Around a text that must run as it is: the session's setting, then the limit for the session;
// afterwards the setting back, unless the text set one of its own.
inline const std::string setLockTimeout =
    "SELECT current_setting('lock_timeout'), set_config('lock_timeout', $1, false)";
inline const std::string restoreLockTimeout =
    "SELECT set_config('lock_timeout', $1, false) WHERE current_setting('lock_timeout') = $2";
inline const std::string listTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema=(SELECT current_schema()) AND "
    "table_type='BASE TABLE'";
inline std::string dropTable(const std::string& table) { return "DROP TABLE IF EXISTS " + table + " CASCADE"; }
// Before the drop: what the drops' CASCADE would remove outside the current schema. From the
// schema's base tables the walk follows every object that depends on a reached one (normally,
// automatically or as its internal part) and, from an internal part (a view's rule, a row
// type), the object it belongs to. Internal parts themselves, and TOAST storage, are not
// named; an object without a schema of its own (a column default, a policy, a trigger, a
// rule) counts by its table's schema.
inline const std::string dependentsOutsideSchema =
    "WITH RECURSIVE reached(classid, objid, objsubid) AS ("
    " SELECT 'pg_class'::regclass::oid, c.oid, 0 FROM pg_class c"
    " WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())"
    " AND c.relkind IN ('r', 'p')"
    " UNION"
    " SELECT CASE WHEN x.up THEN d.refclassid ELSE d.classid END, CASE WHEN x.up THEN d.refobjid ELSE d.objid END,"
    " CASE WHEN x.up THEN d.refobjsubid ELSE d.objsubid END"
    " FROM reached r JOIN pg_depend d"
    " ON (d.refclassid = r.classid AND d.refobjid = r.objid AND (r.objsubid = 0 OR d.refobjsubid = r.objsubid)"
    " AND d.deptype IN ('n', 'a', 'i'))"
    " OR (d.classid = r.classid AND d.objid = r.objid AND d.deptype = 'i'),"
    " LATERAL (SELECT d.classid = r.classid AND d.objid = r.objid AND d.deptype = 'i' AS up) x)"
    " SELECT DISTINCT o.type || ' ' || o.identity"
    " FROM reached r, pg_identify_object(r.classid, r.objid, r.objsubid) o"
    " WHERE NOT EXISTS (SELECT 1 FROM pg_depend i WHERE i.classid = r.classid AND i.objid = r.objid"
    " AND i.deptype = 'i')"
    " AND o.schema IS DISTINCT FROM 'pg_toast'"
    " AND COALESCE(o.schema, (SELECT n.nspname FROM pg_namespace n JOIN pg_class c ON c.relnamespace = n.oid"
    " WHERE c.oid = CASE r.classid"
    " WHEN 'pg_attrdef'::regclass THEN (SELECT adrelid FROM pg_attrdef WHERE oid = r.objid)"
    " WHEN 'pg_policy'::regclass THEN (SELECT polrelid FROM pg_policy WHERE oid = r.objid)"
    " WHEN 'pg_trigger'::regclass THEN (SELECT tgrelid FROM pg_trigger WHERE oid = r.objid)"
    " WHEN 'pg_rewrite'::regclass THEN (SELECT ev_class FROM pg_rewrite WHERE oid = r.objid) END),"
    " current_schema()) <> current_schema()"
    " ORDER BY 1";

}  // namespace kovrin::postgres::sql
