// The six driver operations against both real servers, through openDriver.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared/driver_error.h"
#include "support/driver_fixture.h"

namespace driver_testing {
namespace {

class DriverOperations : public DialectTest {};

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
  ASSERT_TRUE(e);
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
  // A failure after a statement that returns rows is still seen.
  auto e = d->runText("SELECT 1;\nSELECT * FROM missing_t;");
  EXPECT_TRUE(e);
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
  ASSERT_FALSE(d->runText("CREATE TABLE after_t (x int);"));
  EXPECT_TRUE(d->readVersion().ok());
  ASSERT_FALSE(d->runText(GetParam() == Dialect::postgres ? "SELECT pg_sleep(0.01);" : "DO SLEEP(0.01);"));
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

INSTANTIATE_TEST_SUITE_P(BothServers, DriverOperations, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
