/*
 * Observes and steers a test database from outside the tool: it finds and ends server sessions,
 * reads the version table and row counts, and checks the tool's printed output. SQL is chosen by
 * the database's dialect, and both branches return values in the same textual form so that tests
 * need not care which server they run on. Version writes are captured in a fixed order:
 * recordVersionWrites installs a trigger and a log table, the tool runs, takeVersionWrites reads
 * and removes them, and stepsNeverOverlap or eachVersionOnce judges the result.
 */
#include "support/reliability_support.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/embedded_set.h"
#include "support/schema_reader.h"

namespace reliability {

namespace {}  // namespace

// ---- the server's view ---------------------------------------------------

std::string blockedSession(const ScratchDatabase& db, Wait what) {
  // With several waiting sessions the lowest id wins, so repeated polls give a stable answer.
  // MySQL reports a GET_LOCK wait as 'User lock', while the LIKE pattern covers both the metadata
  // lock and the table level lock states.
  std::optional<std::string> id;
  if (db.dialect() == Dialect::postgres)
    id = db.scalar(std::string("SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() "
                               "AND wait_event_type = 'Lock' AND wait_event ") +
                   (what == Wait::toolLock ? "= 'advisory'" : "<> 'advisory'") + " ORDER BY pid LIMIT 1");
  else
    id = db.scalar(std::string("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE ") +
                   (what == Wait::toolLock ? "= 'User lock'" : "LIKE 'Waiting for table%lock'") +
                   " ORDER BY ID LIMIT 1");
  // Nobody waiting gives an empty string, which callers can poll on. Check for it before passing
  // the result to killSession, which needs an id.
  return id.value_or("");
}

std::vector<std::string> otherSessions(const ScratchDatabase& db, const std::string& except) {
  // The id goes into the SQL as a bare number: "42" becomes " AND pid <> 42". An empty `except`
  // must drop the whole condition, since a comparison without a right-hand side would be a syntax
  // error.
  const std::string notExcepted =
      except.empty() ? "" : " AND " + std::string(db.dialect() == Dialect::postgres ? "pid" : "ID") + " <> " + except;
  // PostgreSQL also lists background processes such as autovacuum workers in pg_stat_activity, so
  // the backend type is restricted to client connections.
  auto rows = db.dialect() == Dialect::postgres
                  ? db.query(
                        "SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() "
                        "AND backend_type = 'client backend' AND pid <> pg_backend_pid()" +
                        notExcepted)
                  : db.query(
                        "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                        "AND ID <> CONNECTION_ID()" +
                        notExcepted);
  std::vector<std::string> ids;
  for (auto& r : rows) ids.push_back(r[0].value_or(""));
  return ids;
}

void killSession(const ScratchDatabase& db, const std::string& session) {
  // Both statements end the whole connection, not just its running statement, so the server also
  // releases the session's locks and rolls back its open transaction.
  if (db.dialect() == Dialect::postgres)
    db.exec("SELECT pg_terminate_backend(" + session + ")");
  else
    db.exec("KILL CONNECTION " + session);
}

// ---- state ---------------------------------------------------------------

std::string versionRow(const ScratchDatabase& db) {
  auto rows = db.query(db.dialect() == Dialect::postgres
                           ? "SELECT version::text, CASE WHEN dirty THEN 'true' ELSE 'false' END FROM schema_migrations"
                           : "SELECT version, IF(dirty, 'true', 'false') FROM `schema_migrations`");
  if (rows.empty()) return "none";
  std::string out;
  // More than one row is shown rather than hidden: versions 3 and 4 would give "3/false,4/true",
  // which no comparison with a single row can match.
  for (auto& r : rows) out += (out.empty() ? "" : ",") + r[0].value_or("NULL") + "/" + r[1].value_or("NULL");
  return out;
}

std::string rowCounts(const ScratchDatabase& db) {
  const bool pg = db.dialect() == Dialect::postgres;
  std::string out;
  for (auto& t : readTables(db)) {
    const std::string& name = t.name;
    const std::string quoted = pg ? "\"" + name + "\"" : "`" + name + "`";
    // A real COUNT(*) is used because the servers' own table statistics are estimates. The counts
    // come from separate statements, so writers active meanwhile can make them disagree with each
    // other.
    out += name + "=" + db.scalar("SELECT COUNT(*) FROM " + quoted).value_or("?") + "\n";
  }
  return out;
}

std::string shellOutput(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits for it. Any status but 0, whether an exit code or a signal, is a failure.
  if (pclose(p) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

std::string withoutLogPrefix(const std::string& err) {
  // The multiline flag lets ^ match at the start of every line, not just the first. The fraction
  // of a second is optional, and the space after the time is removed with it.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? )", std::regex::multiline);
  return std::regex_replace(err, stamp, "");
}

bool isLockTimeout(const std::string& err, const std::string& command) {
  const std::string timeout = command + ": timeout: can't acquire database lock\n";
  if (err == timeout) return true;
  // The search for a newline starts at the second line, and that newline must be the last
  // character. So the timeout plus "database lock held by 7\n" passes, while a third line or a
  // missing final newline does not.
  return err.rfind(timeout + "database lock held by ", 0) == 0 && err.find('\n', timeout.size()) == err.size() - 1;
}

std::string versionReport(long long version, bool dirty) {
  return "schema_migrations: version=" + std::to_string(version) + " dirty=" + (dirty ? "true" : "false") + "\n";
}

void stepDownTo(const ScratchDatabase& db, long long target) {
  // The bound keeps a `down` that succeeds without lowering the version from looping forever. The
  // target has to be seen by one of the 100 checks, which allows at most 99 steps.
  for (int guard = 0; guard < 100; ++guard) {
    const std::string row = versionRow(db);
    // "12/false" yields 12. An emptied table reads as "none", on which stoll throws, so the target
    // must be reachable while a version row still exists. The loop ends at the first version at or
    // below the target.
    const long long current = std::stoll(row.substr(0, row.find('/')));
    if (current <= target) return;
    auto run = db.migrate({"down"});
    if (run.status != 0) throw std::runtime_error("stepping down from " + row + " failed: " + run.err);
  }
  throw std::runtime_error("stepping down did not reach the target");
}

std::unique_ptr<ScratchDatabase> migratedDatabase(Dialect dialect) {
  auto db = std::make_unique<ScratchDatabase>(dialect);
  auto run = db->migrate({"up"});
  // The unique_ptr already owns the database here, so throwing destroys it.
  if (run.status != 0) throw std::runtime_error("up failed: " + run.err);
  return db;
}

void recordVersionWrites(const ScratchDatabase& db) {
  if (db.dialect() == Dialect::postgres) {
    // The version table has to exist before a trigger can be attached to it, hence its creation
    // ahead of the tool's first run. The generated id keeps the order of the writes. Inserts alone
    // are logged; updates and deletes leave no entry.
    db.exec(
        "CREATE TABLE IF NOT EXISTS schema_migrations (version bigint not null primary key, dirty boolean not null);"
        "CREATE TABLE write_log (id bigserial PRIMARY KEY, version bigint NOT NULL, dirty boolean NOT NULL);"
        "CREATE FUNCTION log_version_write() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO write_log (version, dirty) VALUES (NEW.version, NEW.dirty); RETURN NEW; END $$;"
        "CREATE TRIGGER log_version_write AFTER INSERT ON schema_migrations FOR EACH ROW "
        "EXECUTE FUNCTION log_version_write();");
  } else {
    // MySQL takes the insert directly as the trigger body, so no separate function is needed, nor
    // dropped later.
    db.exec(
        "CREATE TABLE IF NOT EXISTS `schema_migrations` (version bigint not null primary key, dirty boolean not null);"
        "CREATE TABLE write_log (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, version bigint NOT NULL, "
        "dirty boolean NOT NULL);"
        "CREATE TRIGGER log_version_write AFTER INSERT ON `schema_migrations` FOR EACH ROW "
        "INSERT INTO write_log (version, dirty) VALUES (NEW.version, NEW.dirty);");
  }
}

std::vector<Write> takeVersionWrites(const ScratchDatabase& db) {
  const bool pg = db.dialect() == Dialect::postgres;
  // The log must be read before the statements below drop it; ordering by id restores the order of
  // insertion.
  auto rows = db.query(pg ? "SELECT version::text, CASE WHEN dirty THEN 't' ELSE 'f' END FROM write_log ORDER BY id"
                          : "SELECT version, IF(dirty, 't', 'f') FROM write_log ORDER BY id");
  // The trigger goes first: PostgreSQL refuses to drop a function that a trigger still uses, and a
  // trigger left behind would make later version writes fail for want of write_log.
  db.exec(pg ? "DROP TRIGGER log_version_write ON schema_migrations; DROP FUNCTION log_version_write(); DROP TABLE "
               "write_log;"
             : "DROP TRIGGER log_version_write; DROP TABLE write_log;");
  std::vector<Write> writes;
  for (auto& r : rows) writes.push_back({std::stoll(r[0].value_or("0")), r[1] == std::optional<std::string>("t")});
  return writes;
}

::testing::AssertionResult stepsNeverOverlap(const std::vector<Write>& writes) {
  // An even count guarantees that writes[i + 1] exists in the loop below. An empty log passes.
  if (writes.size() % 2 != 0) return ::testing::AssertionFailure() << "an odd number of writes: " << writes.size();
  for (size_t i = 0; i < writes.size(); i += 2) {
    const Write& mark = writes[i];
    const Write& done = writes[i + 1];
    // Writes 1 dirty, 1 clean, 2 dirty, 2 clean pass. With two runs interleaved as 1 dirty, 2
    // dirty, 1 clean, 2 clean, the first pair already fails because its second write is dirty.
    if (!mark.dirty || done.dirty || mark.version != done.version)
      return ::testing::AssertionFailure() << "writes " << i << " and " << i + 1 << " are (" << mark.version << ", "
                                           << mark.dirty << "), (" << done.version << ", " << done.dirty << ")";
  }
  return ::testing::AssertionSuccess();
}

std::vector<Write> eachVersionOnce() {
  std::vector<Write> writes;
  // The order is the one embeddedVersions() returns; nothing is sorted here.
  for (const int64_t v : kovrin::testing::embeddedVersions()) {
    writes.push_back({v, true});
    writes.push_back({v, false});
  }
  return writes;
}

std::string describe(const std::vector<Write>& writes) {
  std::string out;
  for (const auto& w : writes)
    out += (out.empty() ? "" : ", ") + std::to_string(w.version) + (w.dirty ? " dirty" : " clean");
  return out;
}

}  // namespace reliability
