// What only the PostgreSQL driver does: error positions, statement splitting, version
// tables in other schemas, the advisory lock's key and the session's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "cmd/migrate/program_dialects.h"
#include "engine/outcomes.h"
#include "engine/shared/lock_key.h"
#include "migrate/driver_registry.h"
#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

TEST(PostgresDriver, ServerErrorsCarryLineColumnAndDetail) {
  ScratchDatabase db(Dialect::postgres);
  auto d = openOn(db);
  struct Case {
    std::string text;
    std::string message;
    uint64_t line;
  } cases[] = {
      {"SELECT 1;\nSELECT * FROM nowhere_t;", "migration failed: relation \"nowhere_t\" does not exist (column 15)", 2},
      {"SELECT * FROM nowhere_t", "migration failed: relation \"nowhere_t\" does not exist (column 15)", 1},
      {"CREATE TABLE u_t (x int primary key);\nINSERT INTO u_t VALUES (1), (1);",
       "migration failed: duplicate key value violates unique constraint \"u_t_pkey\", Key (x)=(1) already exists.", 0},
      {"SELECT 1/0;", "migration failed: division by zero", 0},
  };
  for (const auto& c : cases) {
    auto e = d->runText(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e.text().rfind(c.message + " in line " + std::to_string(c.line) + ": " + c.text + " (details: ", 0), 0u)
        << e.text();
  }
}

TEST(PostgresDriver, CopyInATextEndsInsteadOfWaitingForData) {
  ScratchDatabase db(Dialect::postgres);
  auto d = openOn(db);
  auto in = d->runText("CREATE TABLE c_t (x int);\nCOPY c_t FROM STDIN;");
  ASSERT_TRUE(in);
  EXPECT_NE(in.text().find("COPY FROM STDIN is not supported in migration texts"), std::string::npos) << in.text();
  EXPECT_FALSE(tableExists(db, "", "c_t"));  // one transaction
  EXPECT_FALSE(
      d->runText("CREATE TABLE c_t (x int);\nINSERT INTO c_t VALUES (1);\nCOPY c_t TO STDOUT;\n"
                 "INSERT INTO c_t VALUES (2);"));
  EXPECT_EQ(db.scalar("SELECT SUM(x) FROM c_t"), "3");
}

TEST(PostgresDriver, MultiStatementRunsPiecesOnTheirOwn) {
  ScratchDatabase db(Dialect::postgres);
  auto d = openOn(db, "x-multi-statement=true");
  // The second piece fails; the first stays, being its own transaction.
  auto e = d->runText("CREATE TABLE kept_t (x int); CREATE TABLE lost_t (x no_such_type);");
  ASSERT_TRUE(e);
  EXPECT_TRUE(tableExists(db, "", "kept_t"));
  EXPECT_FALSE(tableExists(db, "", "lost_t"));
  // The failing piece is named, starting with its blank.
  EXPECT_NE(e.text().find(" in line 1:  CREATE TABLE lost_t (x no_such_type); (details: "), std::string::npos)
      << e.text();
  // A semicolon inside a literal splits as well.
  auto split = d->runText("SELECT 'a;b';");
  ASSERT_TRUE(split);
  EXPECT_NE(split.text().find(": SELECT 'a; (details: "), std::string::npos) << split.text();
  // Blank pieces are skipped.
  EXPECT_FALSE(d->runText("CREATE TABLE third_t (x int);\n\n  \n"));
}

TEST(PostgresDriver, PieceLargerThanTheLimitFailsBeforeItIsSent) {
  ScratchDatabase db(Dialect::postgres);
  auto d = openOn(db, "x-multi-statement=1&x-multi-statement-max-size=30");
  auto e = d->runText("CREATE TABLE small_t (x int);CREATE TABLE much_larger_name_t (x int);");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("migration failed in line 0: CREATE TABLE much_larger_name_t (x int); (details: ", 0), 0u)
      << e.text();
  EXPECT_TRUE(tableExists(db, "", "small_t"));
  EXPECT_FALSE(tableExists(db, "", "much_larger_name_t"));
}

TEST(PostgresDriver, QuotedTableOptionNamesSchemaAndTable) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE SCHEMA ops");
  auto d = openOn(db, "x-migrations-table=%22ops%22.%22versions%22&x-migrations-table-quoted=1");
  EXPECT_TRUE(tableExists(db, "ops", "versions"));
  EXPECT_FALSE(tableExists(db, "", "schema_migrations"));
  ASSERT_FALSE(d->writeVersion(2100, false));
  EXPECT_EQ(versionRows(db, "ops.versions"), "2100/false");
  auto single = openOn(db, "x-migrations-table=%22Mixed.Case%22&x-migrations-table-quoted=true");
  EXPECT_TRUE(tableExists(db, "", "Mixed.Case"));
  // The switch alone keeps the default table.
  auto alone = openOn(db, "x-migrations-table-quoted=true");
  EXPECT_TRUE(tableExists(db, "", "schema_migrations"));
}

TEST(PostgresDriver, QuotedTableOptionThatNamesNoTableFailsOpening) {
  ScratchDatabase db(Dialect::postgres);
  struct Case {
    const char* value;
    const char* failure;
  } cases[] = {
      {"%22a%22.%22b%22.%22c%22",
       "failed to open database: \"\"a\".\"b\".\"c\"\" MigrationsTable contains too many dot characters"},
      {"%22",
       "failed to open database: x-migrations-table \" names no table: with x-migrations-table-quoted write "
       "\"table\" or \"schema\".\"table\""},
      {"%22%22",
       "failed to open database: x-migrations-table \"\" names no table: with x-migrations-table-quoted write "
       "\"table\" or \"schema\".\"table\""},
      {"%22%22.%22t%22",
       "failed to open database: x-migrations-table \"\".\"t\" names no table: with "
       "x-migrations-table-quoted write \"table\" or \"schema\".\"table\""},
  };
  for (const auto& c : cases) {
    auto opened = kovrin::openDriver(db.dsn(std::string("x-migrations-table-quoted=1&x-migrations-table=") + c.value),
                                     kovrin::testing::unstopped());
    ASSERT_FALSE(opened.ok()) << c.value;
    EXPECT_EQ(opened.error.text(), c.failure);
  }
  // Nothing was created by the refused openings.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema()"), "0");
}

TEST(PostgresDriver, DropLeavesNoVersionRowInAnotherSchema) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE SCHEMA ops; CREATE TABLE ops.keep_t (x int)");
  auto d = openOn(db, "x-migrations-table=%22ops%22.%22versions%22&x-migrations-table-quoted=1");
  ASSERT_FALSE(d->runText("CREATE TABLE app_t (x int);"));
  ASSERT_FALSE(d->writeVersion(2100, false));
  ASSERT_FALSE(d->dropTables());
  EXPECT_FALSE(tableExists(db, "", "app_t"));
  // Other schemas keep their tables, the version table included, but it is empty.
  EXPECT_TRUE(tableExists(db, "ops", "keep_t"));
  EXPECT_TRUE(tableExists(db, "ops", "versions"));
  EXPECT_EQ(versionRows(db, "ops.versions"), "");
  auto v = d->readVersion();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.version, -1);
}

std::set<std::string> heldLockKeys(const ScratchDatabase& db) {
  std::set<std::string> keys;
  for (const auto& row : db.query("SELECT objid::text FROM pg_locks WHERE locktype = 'advisory' AND granted "
                                  "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"))
    keys.insert(row[0].value_or(""));
  return keys;
}

// The scratch database named by a keyword/value string (host, port, dbname, user and the URL's
// parameters), with `more` pairs after them.
std::string keywordValueDsn(const ScratchDatabase& db, const std::string& more = "") {
  const std::string url = db.dsn();
  const auto authority = url.find("://") + 3;
  const auto path = url.find('/', authority);
  std::string hostPort = url.substr(authority, path - authority), kv;
  if (auto at = hostPort.rfind('@'); at != std::string::npos) {
    const std::string credentials = hostPort.substr(0, at);
    const auto colon = credentials.find(':');
    kv += "user=" + credentials.substr(0, colon) + " ";
    if (colon != std::string::npos) kv += "password=" + credentials.substr(colon + 1) + " ";
    hostPort = hostPort.substr(at + 1);
  }
  const auto colon = hostPort.rfind(':');
  kv += "host=" + hostPort.substr(0, colon) + " port=" + hostPort.substr(colon + 1) + " dbname=" + db.name();
  if (auto q = url.find('?'); q != std::string::npos) {
    std::string query = url.substr(q + 1);
    std::replace(query.begin(), query.end(), '&', ' ');
    kv += " " + query;
  }
  return more.empty() ? kv : kv + " " + more;
}

// The key from the URL path, and the key from the database's own name, which every form of
// connection string shares; a string that names no path (a dbname parameter, a keyword/value
// string) has only the second.
TEST(PostgresDriver, LockKeysUseSchemaTableAndTheUrlPathThenTheDatabaseName) {
  ScratchDatabase db(Dialect::postgres);
  const std::string byPath = kovrin::postgresLockKey("public", "schema_migrations", "/" + db.name());
  const std::string byName = kovrin::postgresLockKey("public", "schema_migrations", db.name());
  auto d = openOn(db);
  ASSERT_FALSE(d->lock());
  EXPECT_EQ(heldLockKeys(db), (std::set<std::string>{byPath, byName}));
  ASSERT_FALSE(d->unlock());
  EXPECT_TRUE(heldLockKeys(db).empty());

  std::string dsn = db.dsn();
  dsn.replace(dsn.find("/" + db.name() + "?"), db.name().size() + 2, "?dbname=" + db.name() + "&");
  auto opened = kovrin::openDriver(dsn, kovrin::testing::unstopped());
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  ASSERT_FALSE(opened.value->lock());
  EXPECT_EQ(heldLockKeys(db), (std::set<std::string>{byName}));
  ASSERT_FALSE(opened.value->unlock());

  auto keywordValue = kovrin::openDriverOf(*cli::programDialects().named("postgres"), keywordValueDsn(db),
                                           kovrin::testing::unstopped());
  ASSERT_TRUE(keywordValue.ok()) << keywordValue.error.text();
  ASSERT_FALSE(keywordValue.value->lock());
  EXPECT_EQ(heldLockKeys(db), (std::set<std::string>{byName}));
  ASSERT_FALSE(keywordValue.value->unlock());
}

// A database migrated, read and stepped down through a keyword/value string as psql takes it:
// quoted values reach the server, the x- keywords configure the run and never reach libpq
// (which refuses keywords it does not know), and a URL then finds the same version table.
TEST(PostgresDriver, AKeywordValueStringMigratesTheDatabase) {
  using kovrin::testing::HeldConnection;
  using kovrin::testing::runTool;
  ScratchDatabase db(Dialect::postgres);
  const std::string dsn =
      keywordValueDsn(db, "application_name='kv deploy' x-migrations-table=audit_versions x-statement-timeout=60000");
  auto up = runTool({"-dsn=" + dsn, "up"});
  EXPECT_EQ(up.status, 0) << up.err;
  const std::string newest = kovrin::testing::newest(), below = std::to_string(kovrin::testing::lastVersions(2)[0]);
  EXPECT_EQ(up.out, "audit_versions: version=" + newest + " dirty=false\n");  // the reports name the table in use
  EXPECT_EQ(versionRows(db, "audit_versions"), newest + "/false");
  EXPECT_FALSE(tableExists(db, "", "schema_migrations"));

  auto down = runTool({"-driver=postgres", "-dsn=" + dsn, "down"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, "audit_versions: version=" + below + " dirty=false\n");
  auto byUrl = runTool({"-dsn=" + db.dsn("x-migrations-table=audit_versions"), "version"});
  EXPECT_EQ(byUrl.out, "version=" + below + " dirty=false\n") << byUrl.err;

  // The session named itself as the string asked, while a run held the lock.
  HeldConnection holder(db);
  holder.exec("BEGIN; LOCK TABLE \"servers\" IN ACCESS EXCLUSIVE MODE");
  kovrin::testing::ToolProcess blocked({"-dsn=" + dsn, "up"});
  std::optional<std::string> name;
  for (int i = 0; i < 600 && !name; ++i) {
    name = db.scalar(
        "SELECT application_name FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = "
        "current_database()");
    if (!name) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(name, "kv deploy");
  holder.exec("COMMIT");
  auto end = blocked.wait(120);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(versionRows(db, "audit_versions"), newest + "/false");
}

// The server answers false when this connection no longer holds the lock (here a text released
// it): the unlock fails instead of passing for a release.
TEST(PostgresDriver, AnUnlockTheServerAnswersWithFalseFails) {
  ScratchDatabase db(Dialect::postgres);
  auto d = openOn(db);
  ASSERT_FALSE(d->lock());
  ASSERT_FALSE(d->runText("SELECT pg_advisory_unlock_all()"));
  auto failure = d->unlock();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure.text().rfind("can't unlock: the server connection did not hold the database lock "
                                 "(pg_advisory_unlock returned false); the likely cause is a connection pooler",
                                 0),
            0u)
      << failure.text();
  EXPECT_EQ(d->unlock().text(), "can't unlock, as not currently locked");
}

TEST(PostgresDriver, ALockWaitThatReachesItsDeadlineIsCanceledOnTheServer) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = openOn(db);
  auto d = openOn(db);
  ASSERT_FALSE(holder->lock());
  auto failure = d->lock(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  EXPECT_TRUE(failure.is(kovrin::LockTimeout));
  EXPECT_EQ(failure.text().rfind("timeout: can't acquire database lock\ndatabase lock held by server process ", 0), 0u)
      << failure.text();
  // Nothing waits on the server any more, and the connection is free for the next statement.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
                      "database = (SELECT oid FROM pg_database WHERE datname = current_database())"),
            "0");
  EXPECT_TRUE(d->readVersion().ok());
  ASSERT_FALSE(holder->unlock());
  ASSERT_FALSE(d->lock(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  ASSERT_FALSE(d->unlock());
}

TEST(PostgresDriver, EngineOptionsNeverReachTheClientAndTheSessionIsNamed) {
  ScratchDatabase db(Dialect::postgres);
  // libpq refuses parameters it does not know, so opening proves they were withheld.
  auto d = openOn(db, "x-no-lock=1&x-tls-ca=/nowhere&x-multi-statement=0&x-whatever=1");
  auto name = db.scalar(
      "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");
  EXPECT_EQ(name, "kovrin-migrate");
  // A name given in the URL wins.
  d.reset();
  auto named = openOn(db, "application_name=deploy-42");
  auto given = db.scalar(
      "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");
  EXPECT_EQ(given, "deploy-42");
}

}  // namespace
}  // namespace driver_testing
