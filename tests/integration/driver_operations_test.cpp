// The driver contract: the six driver operations against both real servers, through openDriver,
// one suite that both drivers pass. A test branches on the dialect only where the dialects'
// specified behaviours differ (the MySQL lock's 10-second server wait, what an empty text does,
// which statements of a failed text stay). Failures that callers act on are checked by their kind
// (engine/failure_kinds.h, engine/outcomes.h, the lock failures of engine/shared/driver_error.h),
// never by their text alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/shared/driver_error.h"
#include "engine/stop.h"
#include "support/driver_fixture.h"
#include "support/eventually.h"

namespace driver_testing {
namespace {

class DriverOperations : public DialectTest {};

using kovrin::testing::eventually;

// Sessions of the scratch database other than the asking one that run a statement like `pattern`.
int sessionsRunning(const ScratchDatabase& db, const std::string& pattern) {
  const std::string sql = db.dialect() == Dialect::postgres
                              ? "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                                "pg_backend_pid() AND state = 'active' AND query LIKE '" +
                                    pattern + "'"
                              : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> "
                                "CONNECTION_ID() AND INFO LIKE '" +
                                    pattern + "'";
  return std::stoi(db.scalar(sql).value_or("0"));
}

// The server's id of the one other session running a statement like `pattern`, or empty.
std::string sessionRunning(const ScratchDatabase& db, const std::string& pattern) {
  const std::string sql = db.dialect() == Dialect::postgres
                              ? "SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                                "pg_backend_pid() AND query LIKE '" +
                                    pattern + "'"
                              : "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> "
                                "CONNECTION_ID() AND INFO LIKE '" +
                                    pattern + "'";
  return db.scalar(sql).value_or("");
}

std::string sleepText(Dialect dialect) {
  return dialect == Dialect::postgres ? "SELECT pg_sleep(60);" : "SELECT SLEEP(60);";
}

TEST_P(DriverOperations, OpeningCreatesAnEmptyVersionTableOnce) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  EXPECT_TRUE(tableExists(db, "", "schema_migrations"));
  auto v = d->readVersion();
  ASSERT_TRUE(v.ok()) << v.error.text();
  EXPECT_EQ(v.value.version, -1);
  EXPECT_FALSE(v.value.dirty);
  ASSERT_FALSE(d->writeVersion(7, false));
  // A second opening finds the table and keeps its row.
  auto again = openOn(db);
  EXPECT_EQ(versionRows(db), "7/false");
  // The version table has exactly the two columns, without table options.
  auto snapshot = db.schemaSnapshot();
  EXPECT_NE(snapshot.find("column version | bigint"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("column dirty | "), std::string::npos) << snapshot;
}

TEST_P(DriverOperations, WriteVersionReplacesTheOneRow) {
  struct Case {
    int64_t version;
    bool dirty;
    const char* rows;
    int64_t readVersion;
    bool readDirty;
  } cases[] = {
      {5, false, "5/false", 5, false},
      {2107, true, "2107/true", 2107, true},
      {0, false, "0/false", 0, false},
      {-1, true, "-1/true", -1, true},
      {-1, false, "", -1, false},
      {9223372036854775807, false, "9223372036854775807/false", 9223372036854775807, false},
  };
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  for (const auto& c : cases) {
    ASSERT_FALSE(d->writeVersion(c.version, c.dirty)) << c.version;
    EXPECT_EQ(versionRows(db), c.rows) << c.version << " " << c.dirty;
    auto v = d->readVersion();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value.version, c.readVersion);
    EXPECT_EQ(v.value.dirty, c.readDirty);
  }
}

TEST_P(DriverOperations, LockFlagRefusesDoubleLockAndUnheldUnlock) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  EXPECT_EQ(d->unlock().text(), "can't unlock, as not currently locked");
  ASSERT_FALSE(d->lock());
  EXPECT_EQ(d->lock().text(), "can't acquire lock");
  ASSERT_FALSE(d->unlock());
  EXPECT_EQ(d->unlock().text(), "can't unlock, as not currently locked");
  ASSERT_FALSE(d->lock());  // can be taken again
  ASSERT_FALSE(d->unlock());
}

TEST_P(DriverOperations, LockIsHeldAgainstAnotherConnectionUntilUnlocked) {
  ScratchDatabase db(GetParam());
  auto holder = openOn(db);
  auto other = openOn(db);
  ASSERT_FALSE(holder->lock());
  if (GetParam() == Dialect::mysql) {
    // The server gives up after its 10 seconds; the holder is named on a second line.
    kovrin::Error refused = other->lock();
    EXPECT_TRUE(refused.is(kovrin::CantAcquireLock));
    EXPECT_EQ(refused.text().substr(0, refused.text().find('\n')), "can't acquire lock");
    EXPECT_NE(refused.text().find("\ndatabase lock held by connection "), std::string::npos) << refused.text();
    ASSERT_FALSE(holder->unlock());
    ASSERT_FALSE(other->lock());
    ASSERT_FALSE(other->unlock());
  } else {
    auto waiting = std::async(std::launch::async, [&] { return other->lock(); });
    // The other session is seen waiting on the server before the lock is released.
    bool seenWaiting = false;
    for (int i = 0; i < 600 && !seenWaiting; ++i) {
      seenWaiting = db.scalar(
                        "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                        "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())") == "1";
      if (!seenWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seenWaiting);
    ASSERT_FALSE(holder->unlock());
    EXPECT_FALSE(waiting.get());  // granted once released
    ASSERT_FALSE(other->unlock());
  }
}

TEST_P(DriverOperations, ReadVersionWithoutTheTable) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  db.exec("DROP TABLE schema_migrations");
  auto v = d->readVersion();
  if (GetParam() == Dialect::postgres) {
    ASSERT_TRUE(v.ok()) << v.error.text();
    EXPECT_EQ(v.value.version, -1);
  } else {
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error.text().find(" in line 0: SELECT version, dirty FROM `schema_migrations` LIMIT 2"),
              std::string::npos)
        << v.error.text();
  }
}

TEST_P(DriverOperations, FailingTextKeepsWhatTheDialectKeeps) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  const std::string text =
      "CREATE TABLE first_t (x int);\nCREATE TABLE second_t (x int);\nCREATE TABLE third_t (x no_such_type);\n";
  auto e = d->runText(text);
  ASSERT_TRUE(e.is(kovrin::StatementFailed)) << e.text();
  const bool kept = GetParam() == Dialect::mysql;
  EXPECT_EQ(tableExists(db, "", "first_t"), kept);
  EXPECT_EQ(tableExists(db, "", "second_t"), kept);
  EXPECT_FALSE(tableExists(db, "", "third_t"));
  // The whole text is named, line breaks included.
  EXPECT_NE(e.text().find(": " + text), std::string::npos) << e.text();
  EXPECT_EQ(e.text().rfind("migration failed", 0), 0u) << e.text();
}

// A text without a statement is not sent and succeeds (the MySQL server would refuse it as
// an empty query); a statement after a comment runs.
TEST_P(DriverOperations, TextsWithoutAStatementSucceedWithoutBeingSent) {
  const bool mysql = GetParam() == Dialect::mysql;
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  std::vector<std::string> texts = {"", "  \n\t\r\n  ", "-- nothing to undo\n", "/* nothing\n to undo */\n"};
  if (mysql) texts.push_back("# nothing to undo\n");
  for (const std::string& text : texts) {
    auto e = d->runText(text);
    EXPECT_FALSE(e) << text << ": " << e.text();
  }
  ASSERT_FALSE(d->runText("-- a comment first\nCREATE TABLE after_comment_t (x int);"));
  EXPECT_TRUE(tableExists(db, "", "after_comment_t"));
}

TEST_P(DriverOperations, SessionSettingsLastAcrossTexts) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  if (GetParam() == Dialect::postgres) {
    ASSERT_FALSE(d->runText("CREATE TEMPORARY TABLE scratch_t (x int);"));
    ASSERT_FALSE(
        d->runText("INSERT INTO scratch_t VALUES (41); CREATE TABLE kept_t AS SELECT x + 1 AS x FROM scratch_t;"));
  } else {
    ASSERT_FALSE(d->runText("SET @answer = 42;"));
    ASSERT_FALSE(d->runText("CREATE TABLE kept_t AS SELECT @answer AS x;"));
  }
  EXPECT_EQ(db.scalar("SELECT x FROM kept_t"), "42");
}

TEST_P(DriverOperations, MultiStatementTextRunsEveryStatement) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  ASSERT_FALSE(
      d->runText("CREATE TABLE a_t (x int);\nINSERT INTO a_t VALUES (1);\nINSERT INTO a_t VALUES (2);\n"
                 "SELECT * FROM a_t;\nUPDATE a_t SET x = x * 10;"));
  EXPECT_EQ(db.scalar("SELECT SUM(x) FROM a_t"), "30");
  // A failure after a statement that returns rows is still seen, as the server's refusal of that statement.
  auto e = d->runText("SELECT 1;\nSELECT * FROM missing_t;");
  EXPECT_TRUE(e.is(kovrin::StatementFailed)) << e.text();
  EXPECT_NE(e.text().find("missing_t"), std::string::npos) << e.text();
  EXPECT_FALSE(e.is(kovrin::ConnectionLost)) << e.text();
  // And the connection serves the next text.
  EXPECT_FALSE(d->runText("INSERT INTO a_t VALUES (3);"));
}

TEST_P(DriverOperations, StatementTimeoutAbandonsALongText) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db, "x-statement-timeout=300");
  const std::string sleep = GetParam() == Dialect::postgres ? "SELECT pg_sleep(30);" : "DO SLEEP(30);";
  auto e = d->runText(sleep);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("migration failed in line 0: " + sleep + " (details: ", 0), 0u) << e.text();
  EXPECT_NE(e.text().find("statement time limit of 300 ms"), std::string::npos) << e.text();
  // The connection goes on serving.
  auto next = d->runText("CREATE TABLE after_t (x int);");
  ASSERT_FALSE(next) << next.text();
  EXPECT_TRUE(d->readVersion().ok());
  auto after = d->runText(GetParam() == Dialect::postgres ? "SELECT pg_sleep(0.01);" : "DO SLEEP(0.01);");
  EXPECT_FALSE(after) << after.text();
}

TEST_P(DriverOperations, DropTablesRemovesEveryTableAndTheVersionTable) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  ASSERT_FALSE(d->writeVersion(3, false));
  const bool pg = GetParam() == Dialect::postgres;
  ASSERT_FALSE(d->runText(std::string("CREATE TABLE one_t (id int primary key);\n"
                                      "CREATE TABLE two_t (id int primary key, one_id int, "
                                      "FOREIGN KEY (one_id) REFERENCES one_t (id));\n") +
                          (pg ? "CREATE TABLE \"we\"\"ird\" (x int);" : "CREATE TABLE `we``ird` (x int);")));
  ASSERT_FALSE(d->dropTables());
  auto left = db.scalar(std::string("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ") +
                        (pg ? "current_schema()" : "DATABASE()"));
  EXPECT_EQ(left, "0");
  // Nothing left to drop is no failure.
  ASSERT_FALSE(d->dropTables());
}

TEST_P(DriverOperations, CustomVersionTableName) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db, "x-migrations-table=audit_versions");
  EXPECT_TRUE(tableExists(db, "", "audit_versions"));
  EXPECT_FALSE(tableExists(db, "", "schema_migrations"));
  ASSERT_FALSE(d->writeVersion(12, true));
  EXPECT_EQ(versionRows(db, "audit_versions"), "12/true");
  // Without the quoted option a point is part of the name.
  auto dotted = openOn(db, "x-migrations-table=ops.versions");
  EXPECT_TRUE(tableExists(db, "", "ops.versions"));
}

// The operator's stop ends a wait for the lock that another session holds: the wait is canceled on
// the server, the failure is of the Stopped kind and names the signal, and the holder keeps its lock.
TEST_P(DriverOperations, AStopEndsTheLockWaitOnTheServer) {
  ScratchDatabase db(GetParam());
  kovrin::Stop stop;
  auto holder = openOn(db);
  auto d = openOn(db, "", stop);
  ASSERT_FALSE(holder->lock());
  const std::string waitPattern = GetParam() == Dialect::postgres ? "SELECT pg_advisory_lock%" : "SELECT GET_LOCK%";
  std::thread stopper([&] {
    eventually(30, [&] { return sessionsRunning(db, waitPattern) > 0; });
    stop.request(SIGTERM);
  });
  const auto started = std::chrono::steady_clock::now();
  auto e = d->lock();
  stopper.join();
  EXPECT_TRUE(e.is(kovrin::Stopped)) << e.text();
  EXPECT_NE(e.text().find("SIGTERM"), std::string::npos) << e.text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(9)) << "before the server's own limit";
  EXPECT_TRUE(eventually(5, [&] { return sessionsRunning(db, waitPattern) == 0; }));
  ASSERT_FALSE(holder->unlock());
}

// The operator's stop ends a migration text in flight on the server; nothing of it keeps running.
TEST_P(DriverOperations, AStopEndsTheRunningTextOnTheServer) {
  ScratchDatabase db(GetParam());
  kovrin::Stop stop;
  auto d = openOn(db, "", stop);
  const std::string text = sleepText(GetParam());
  std::thread stopper([&] {
    eventually(30, [&] { return sessionsRunning(db, text.substr(0, 12) + "%") > 0; });
    stop.request(SIGINT);
  });
  auto e = d->runText(text);
  stopper.join();
  EXPECT_TRUE(e.is(kovrin::Stopped)) << e.text();
  EXPECT_NE(e.text().find("SIGINT"), std::string::npos) << e.text();
  EXPECT_TRUE(eventually(5, [&] { return sessionsRunning(db, text.substr(0, 12) + "%") == 0; }));
}

// A session ended on the server while its text runs is a lost connection, not a refused statement:
// the text may have taken effect.
TEST_P(DriverOperations, ASessionEndedDuringATextIsALostConnection) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  const std::string text = sleepText(GetParam());
  auto run = std::async(std::launch::async, [&] { return d->runText(text); });
  std::string id;
  ASSERT_TRUE(eventually(30, [&] { return !(id = sessionRunning(db, text.substr(0, 12) + "%")).empty(); }));
  db.exec(GetParam() == Dialect::postgres ? "SELECT pg_terminate_backend(" + id + ")" : "KILL " + id);
  auto e = run.get();
  EXPECT_TRUE(e.is(kovrin::ConnectionLost)) << e.text();
  EXPECT_FALSE(e.is(kovrin::StatementFailed)) << e.text();
  EXPECT_NE(e.text().find(" in line 0: " + text), std::string::npos) << e.text();
}

INSTANTIATE_TEST_SUITE_P(BothServers, DriverOperations, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
