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
// releases it when this statement lands on it; otherwise it is ended, which releases it too (the
// pooler opens another connection on demand), but only while it is idle: a server connection in
// the middle of another client's work is left as it is. Answers what was done.
inline const std::string releaseStranded =
    "SELECT CASE WHEN l.pid = pg_backend_pid() THEN CASE WHEN pg_advisory_unlock($1) THEN 'released' ELSE 'gone' END "
    "WHEN a.state = 'idle' THEN CASE WHEN pg_terminate_backend(l.pid) THEN 'ended' ELSE 'failed' END "
    "ELSE 'busy ' || coalesce(a.state, 'unknown') END "
    "FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
    "WHERE l.locktype = 'advisory' AND l.classid = 0 AND l.objid = $1::bigint::oid AND l.objsubid = 1 AND l.granted "
    "AND l.pid = $2";
// The lease (x-lock=lease): one row per lock in a table beside the version table, every time
// from the server's clock. Each statement is a transaction of its own, or part of a version
// write's, so that none needs a server-side session.
inline std::string createLeaseTable(const std::string& table) {
  return "CREATE TABLE IF NOT EXISTS " + table +
         " (name text not null primary key, owner text not null, host text not null, pid bigint not null, "
         "program text not null, started_at timestamptz not null, taken_at timestamptz not null, "
         "renewed_at timestamptz not null, expires_at timestamptz not null)";
}
// Whether the row is the claim's ($2), its holder, its times and the milliseconds it has left.
inline std::string leaseRowColumns(const std::string& row, const std::string& now) {
  return row + ".owner = $2, " + row + ".host, " + row + ".pid::text, " + row + ".program, to_char(" + row +
         ".taken_at, 'YYYY-MM-DD HH24:MI:SSOF'), to_char(" + row +
         ".expires_at, 'YYYY-MM-DD HH24:MI:SSOF'), "
         "(extract(epoch FROM " +
         row + ".expires_at - " + now + ") * 1000)::bigint";
}
// Takes the lease $1 for the owner $2 (holder $3..$6, length $7 ms): inserts the row, or takes
// over a row that has expired. Answers whether it was taken, and the row as it was before.
inline std::string takeLease(const std::string& table) {
  return "WITH now AS (SELECT clock_timestamp() AS t), before AS (SELECT * FROM " + table +
         " WHERE name = $1::text), taken AS (INSERT INTO " + table +
         " AS l (name, owner, host, pid, program, started_at, taken_at, renewed_at, expires_at) "
         "SELECT $1::text, $2::text, $3::text, $4::bigint, $5::text, $6::timestamp AT TIME ZONE 'UTC', t, t, "
         "t + $7::bigint * interval '1 millisecond' FROM now ON CONFLICT (name) DO UPDATE SET owner = excluded.owner, "
         "host = excluded.host, pid = excluded.pid, program = excluded.program, started_at = excluded.started_at, "
         "taken_at = excluded.taken_at, renewed_at = excluded.renewed_at, expires_at = excluded.expires_at "
         "WHERE l.expires_at <= excluded.taken_at RETURNING 1) SELECT (SELECT count(*) FROM taken), " +
         leaseRowColumns("b", "now.t") + " FROM now LEFT JOIN before b ON true";
}
// Extends the lease $1 by $3 ms while the owner $2 holds it (its row, not expired): the renewal,
// and the proof inside each version write, whose transaction keeps the row locked to its end.
inline std::string extendLease(const std::string& table) {
  return "WITH now AS (SELECT clock_timestamp() AS t) UPDATE " + table +
         " AS l SET renewed_at = now.t, expires_at = now.t + $3::bigint * interval '1 millisecond' FROM now "
         "WHERE l.name = $1::text AND l.owner = $2::text AND l.expires_at > now.t RETURNING 1";
}
// After an extension that found no lease to extend: the row as it is now.
inline std::string readLease(const std::string& table) {
  return "SELECT " + leaseRowColumns("l", "clock_timestamp()") + " FROM " + table + " l WHERE l.name = $1::text";
}
inline std::string releaseLease(const std::string& table) {
  return "DELETE FROM " + table + " WHERE name = $1 AND owner = $2";
}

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
