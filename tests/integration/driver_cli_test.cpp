// The tool against real servers where connection strings, options and the database
// lock decide the outcome.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/outcomes.h"
#include "migrate/session.h"
#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/engine_session.h"
#include "support/reliability_support.h"
#include "support/tool_process.h"

namespace driver_testing {
namespace {

using kovrin::testing::runTool;
using kovrin::testing::ToolRun;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int waitingAdvisoryLocks(const ScratchDatabase& db) {
  return std::stoi(db.scalar("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND "
                             "database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                       .value_or("0"));
}

// The server process holding an advisory lock of this database, or empty.
std::string grantedAdvisoryHolder(const ScratchDatabase& db) {
  return db
      .scalar(
          "SELECT pid::text FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
          "database = (SELECT oid FROM pg_database WHERE datname = current_database()) LIMIT 1")
      .value_or("");
}

// Polls until `n` sessions wait for the advisory lock of this database (bounded).
bool awaitWaiters(const ScratchDatabase& db, int n) {
  for (int i = 0; i < 1200; ++i) {
    if (waitingAdvisoryLocks(db) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class DriverCli : public DialectTest {};

TEST_P(DriverCli, TwoRunsAtOnceBothSucceedOneAfterTheOther) {
  ScratchDatabase db(GetParam());
  auto first = std::async(std::launch::async, [&] { return db.migrate({"up"}); });
  auto second = std::async(std::launch::async, [&] { return db.migrate({"up"}); });
  ToolRun a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
  EXPECT_EQ(b.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
  EXPECT_EQ(versionRows(db), kovrin::testing::newest() + "/false");
}

TEST_P(DriverCli, EngineOptionsSelectTheVersionTable) {
  ScratchDatabase db(GetParam());
  auto run = db.migrate({"force", "2003"}, "x-migrations-table=audit_versions&x-statement-timeout=60000");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "forced to version 2003\n");
  EXPECT_EQ(versionRows(db, "audit_versions"), "2003/false");
  EXPECT_FALSE(tableExists(db, "", "schema_migrations"));
  // The reports name the table in use.
  ASSERT_EQ(db.migrate({"force", "-1"}, "x-migrations-table=audit_versions").status, 0);
  EXPECT_EQ(db.migrate({"version"}, "x-migrations-table=audit_versions").out,
            "no audit_versions row (database is empty / not yet migrated)\n");
  EXPECT_EQ(db.migrate({"up"}, "x-migrations-table=audit_versions", 600).out,
            "audit_versions: version=" + kovrin::testing::newest() + " dirty=false\n");
}

TEST_P(DriverCli, DropRemovesTheVersionTableAndTheNextRunRecreatesIt) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  auto drop = db.migrate({"drop"});
  ASSERT_EQ(drop.status, 0) << drop.err;
  EXPECT_EQ(drop.out, "dropped\n");
  EXPECT_TRUE(contains(drop.err, "WARNING: dropping all database objects"));
  auto version = db.migrate({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "no schema_migrations row (database is empty / not yet migrated)\n");
  auto tables = db.scalar(std::string("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ") +
                          (GetParam() == Dialect::postgres ? "current_schema()" : "DATABASE()"));
  EXPECT_EQ(tables, "1");  // only the recreated, empty version table
}

TEST_P(DriverCli, OpeningFailuresStopWithStatusTwo) {
  ScratchDatabase db(GetParam());
  const bool pg = GetParam() == Dialect::postgres;
  struct Case {
    std::string dsn;
    std::string message;
  } cases[] = {
      {pg ? "Postgres://postgres@127.0.0.1/x" : "MySQL://root@tcp(127.0.0.1:1)/x",
       pg ? "failed to open database: database driver: unknown driver Postgres (forgotten import?)"
          : "failed to open database: database driver: unknown driver MySQL (forgotten import?)"},
      // A keyword/value string whose password holds an unquoted blank: refused, the password unshown.
      {pg ? "host=127.0.0.1 user=postgres password=two words dbname=x" : "root:pa://ss@tcp(127.0.0.1:1)/x",
       pg ? "failed to open database: invalid keyword/value connection string: missing \"=\" after the word (a "
            "value that holds blanks is written in single quotes) at character 43"
          : "failed to open database: database driver: unknown driver root (forgotten import?)"},
      {db.dsn(pg ? "x-multi-statement-max-size=abc" : "x-no-lock=yes"),
       pg ? "failed to open database: parsing \"abc\" as an integer: invalid syntax"
          : "failed to open database: could not parse x-no-lock as bool: parsing \"yes\" as a boolean: invalid syntax"},
      {db.dsn("x-migrations-table=audit_versions&x-migrations-table-quoted=true"),
       pg ? "failed to open database: x-migrations-table must be quoted (for instance "
            "'\"migrate\".\"schema_migrations\"') "
            "when x-migrations-table-quoted is enabled, current value is: audit_versions"
          : ""},
  };
  for (const auto& c : cases) {
    if (c.message.empty()) continue;
    auto run =
        runTool({std::string("-driver=") + kovrin::testing::dialectName(GetParam()), "-dsn=" + c.dsn, "version"});
    EXPECT_EQ(run.status, 2) << c.dsn;
    EXPECT_TRUE(contains(run.err, c.message + "\n")) << c.dsn << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_P(DriverCli, ConnectionStringWithoutSchemeGetsTheDialectsScheme) {
  ScratchDatabase db(GetParam());
  const std::string full = db.dsn();
  const std::string bare = full.substr(full.find("://") + 3);
  std::vector<std::string> forms = {bare, full};
  if (GetParam() == Dialect::postgres) forms.push_back("postgresql://" + bare);
  for (const auto& dsn : forms) {
    auto run = runTool({std::string("-driver=") + kovrin::testing::dialectName(GetParam()), "-dsn=" + dsn, "version"});
    EXPECT_EQ(run.status, 0) << dsn << "\n" << run.err;
    EXPECT_EQ(run.out, "no schema_migrations row (database is empty / not yet migrated)\n") << dsn;
  }
  EXPECT_TRUE(tableExists(db, "", "schema_migrations"));
}

INSTANTIATE_TEST_SUITE_P(BothServers, DriverCli, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

// Opening takes the lock only to create a missing version table: these runs find none (the
// holder's own opening created it), so their opening waits for the lock.
void withoutVersionTable(const ScratchDatabase& db) { db.exec("DROP TABLE schema_migrations"); }

TEST(DriverCliLock, PostgresOpeningWaitsForTheLockWithoutLimit) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = openOn(db);
  withoutVersionTable(db);
  ASSERT_FALSE(holder->lock());
  auto run = std::async(std::launch::async, [&] { return db.migrate({"up"}); });
  ASSERT_TRUE(awaitWaiters(db, 1));
  ASSERT_FALSE(holder->unlock());
  ToolRun r = run.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
}

TEST(DriverCliLock, PostgresOpeningNamesTheHolderWhileItWaits) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = openOn(db);
  withoutVersionTable(db);
  ASSERT_FALSE(holder->lock());
  const std::string holderPid = grantedAdvisoryHolder(db);
  kovrin::testing::ToolProcess run(db, {"version"});
  ASSERT_TRUE(awaitWaiters(db, 1));
  // The first notice comes after a few seconds of waiting, the next only after 30 more.
  ASSERT_TRUE(reliability::eventually(10, [&] { return contains(run.errSoFar(), "waiting for the database lock"); }));
  ASSERT_FALSE(holder->unlock());
  ToolRun r = run.wait(30);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string line = "waiting for the database lock held by server process " + holderPid +
                           " (application kovrin-migrate, client 127.0.0.1, since ";
  EXPECT_TRUE(contains(r.err, line)) << r.err;
  EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
  EXPECT_TRUE(contains(r.err, ", state idle)\n")) << r.err;
}

// The engine's own wait, with a limit of one second (the program's is 15 seconds; the tool's
// words for the timeout are checked where concurrent runs time out, LockFormsConcurrent).
TEST(DriverCliLock, PostgresStepGivesUpAfterTheEngineWait) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = openOn(db);
  auto nextHolder = openOn(db);
  withoutVersionTable(db);
  ASSERT_FALSE(holder->lock());
  // The session queues for the lock at opening; a second session queues behind it and
  // takes the lock as soon as the opening has released it, before `up` asks again.
  auto run = std::async(std::launch::async, [&] {
    auto session = kovrin::testing::openEngineSession(db, "", std::chrono::seconds(1));
    return migrate::RunUp(session);
  });
  ASSERT_TRUE(awaitWaiters(db, 1));
  auto next = std::async(std::launch::async, [&] { return nextHolder->lock(); });
  ASSERT_TRUE(awaitWaiters(db, 2));
  ASSERT_FALSE(holder->unlock());
  const kovrin::Error failure = run.get();
  EXPECT_TRUE(failure.is(kovrin::LockTimeout)) << failure.text();
  EXPECT_FALSE(next.get());
  // The second line names the session that held the lock when the wait gave up.
  const std::string holderPid = grantedAdvisoryHolder(db);
  ASSERT_FALSE(holderPid.empty());
  EXPECT_EQ(failure.text().rfind("timeout: can't acquire database lock\ndatabase lock held by server process " +
                                     holderPid + " (application kovrin-migrate, client 127.0.0.1, since ",
                                 0),
            0u)
      << failure.text();
  EXPECT_EQ(waitingAdvisoryLocks(db), 0);  // the attempt was canceled, not left waiting
  ASSERT_FALSE(nextHolder->unlock());
  EXPECT_EQ(versionRows(db), "");  // nothing ran
}

TEST(DriverCliLock, MysqlOpeningGivesUpAfterTheServerWait) {
  ScratchDatabase db(Dialect::mysql);
  auto holder = openOn(db);
  withoutVersionTable(db);
  ASSERT_FALSE(holder->lock());
  ToolRun r = db.migrate({"up"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "failed to open database: can't acquire lock\n")) << r.err;
  ASSERT_FALSE(holder->unlock());
  // With x-no-lock nothing keeps the run out.
  ASSERT_FALSE(holder->lock());
  ToolRun free = db.migrate({"up"}, "x-no-lock=true");
  EXPECT_EQ(free.status, 0) << free.err;
  ASSERT_FALSE(holder->unlock());
}

}  // namespace
}  // namespace driver_testing
