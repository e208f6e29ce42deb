// Traffic-safe steps (x-table-lock-wait) against the real servers: while another session holds
// a read on a table that a step alters, the application's plain queries on that table keep
// answering within about the limit, the step is tried again, and it completes once the reader
// ends; without the option the same queries queue behind the waiting ALTER. When the attempts
// run out, nothing of the step took effect and the blocker is named. Texts that must run as they
// are get the limit as a session setting, which is set back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>

#include "engine/failure_kinds.h"
#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/schema_reader.h"

namespace reliability {
namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A database at 2130 with a session that has read `servers` in a transaction it keeps open:
// 2131's ALTER TABLE waits for it.
struct HeldServers {
  explicit HeldServers(Dialect d) : db(migratedDatabase(d)) {
    stepDownTo(*db, 2130);
    reader = std::make_unique<HeldConnection>(*db);
    reader->exec(d == Dialect::postgres ? "BEGIN" : "START TRANSACTION");
    reader->exec("SELECT count(*) FROM servers");
  }
  void release() { reader->exec(db->dialect() == Dialect::postgres ? "ROLLBACK" : "COMMIT"); }
  std::unique_ptr<ScratchDatabase> db;
  std::unique_ptr<HeldConnection> reader;
};

// How long one plain query of the application on `servers` took.
std::chrono::milliseconds timedQuery(HeldConnection& app) {
  const auto started = Clock::now();
  app.query("SELECT count(*) FROM servers");
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

TEST(TrafficSafeSteps, PostgresQueriesKeepAnsweringWhileTheStepIsTriedAgainThenItCompletes) {
  constexpr int kLimitMs = 200;
  HeldServers held(Dialect::postgres);
  HeldConnection app(*held.db);
  app.exec("SET statement_timeout = '30s'");  // a query that stalls fails the test instead of hanging it
  ToolProcess run(*held.db, {"up"}, "x-table-lock-wait=" + std::to_string(kLimitMs) + "ms");

  // The application's queries while the step gives up its wait and is tried again, twice.
  std::chrono::milliseconds longest{0};
  int queries = 0;
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (!contains(run.errSoFar(), "attempt 3 of 11") && run.running() && Clock::now() < giveUp) {
    longest = std::max(longest, timedQuery(app));
    ++queries;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(run.running() && contains(run.errSoFar(), "attempt 3 of 11")) << run.errSoFar();
  held.release();
  ToolRun end = run.wait(60);
  std::cout << "[ measured ] longest stall of a plain SELECT on servers while 2131 retried with a " << kLimitMs
            << " ms limit: " << longest.count() << " ms over " << queries << " queries\n";

  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
  EXPECT_EQ(versionRow(*held.db), kovrin::testing::newest() + "/false");
  // Each retry names the table and the session that held it.
  EXPECT_TRUE(
      contains(withoutLogPrefix(end.err), "table servers, locked by server process " + held.reader->sessionId() + " ("))
      << end.err;
  EXPECT_TRUE(contains(end.err,
                       "state idle in transaction): the migration text gave up its wait after 200 ms with "
                       "nothing applied; attempt 2 of 11 in "))
      << end.err;
  // A generous bound, far below the reader's hold: the queries never queued behind the ALTER for long.
  EXPECT_LT(longest.count(), kLimitMs + 1800);
  EXPECT_EQ(held.db->scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                            "'servers'::regclass AND attname = 'last_reported_at'"),
            "timestamp with time zone");
}

TEST(TrafficSafeSteps, PostgresWithoutTheLimitQueriesQueueBehindTheWaitingAlter) {
  HeldServers held(Dialect::postgres);
  ToolProcess run(*held.db, {"up"});
  ASSERT_TRUE(eventually(60, [&] { return !blockedSession(*held.db, Wait::tableLock).empty() || !run.running(); }) &&
              run.running())
      << run.errSoFar();
  HeldConnection app(*held.db);
  app.exec("SET statement_timeout = '1s'");
  try {
    app.query("SELECT count(*) FROM servers");
    ADD_FAILURE() << "the query answered while the ALTER waited";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(contains(e.what(), "canceling statement due to statement timeout")) << e.what();
  }
  held.release();
  ToolRun end = run.wait(60);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(versionRow(*held.db), kovrin::testing::newest() + "/false");
}

TEST(TrafficSafeSteps, PostgresAttemptsRunOutWithNothingAppliedAndTheBlockerNamed) {
  HeldServers held(Dialect::postgres);
  const auto columnsBefore = kovrin::testing::readColumns(*held.db, std::string("servers"));
  const std::string schemaBefore = held.db->schemaSnapshot();
  ToolRun end = held.db->migrate({"up"}, "x-table-lock-wait=100ms&x-table-lock-retries=2", 60);
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(end.status, 1) << err;
  EXPECT_EQ(end.out, "");
  EXPECT_TRUE(contains(err,
                       "up: migration failed: canceling statement due to lock timeout; table servers, locked by "
                       "server process " +
                           held.reader->sessionId()))
      << err;
  EXPECT_TRUE(contains(err,
                       "gave up after 3 attempts of 100 ms (x-table-lock-retries=2); nothing of the text was "
                       "applied in line 0: "))
      << err;
  EXPECT_TRUE(contains(err,
                       "nothing of the step up to version 2131 took effect, but `version` shows 2131 dirty: once "
                       "the table is free, force 2130 and run again\n"))
      << err;
  EXPECT_EQ(versionRow(*held.db), "2131/true");
  held.release();
  EXPECT_EQ(held.db->schemaSnapshot(), schemaBefore);
  const auto columnsAfter = kovrin::testing::readColumns(*held.db, std::string("servers"));
  ASSERT_EQ(columnsAfter.size(), columnsBefore.size());
  for (size_t i = 0; i < columnsBefore.size(); ++i) EXPECT_EQ(columnsAfter[i].type, columnsBefore[i].type);
}

// A database at 2122 with a session whose open transaction has read `subscribe`: the metadata
// lock it holds keeps 2123's ALTER TABLE, the text's one statement, waiting.
struct HeldSubscribe {
  HeldSubscribe() : db(migratedDatabase(Dialect::mysql)) {
    stepDownTo(*db, 2122);
    reader = std::make_unique<HeldConnection>(*db);
    reader->exec("START TRANSACTION");
    reader->exec("SELECT count(*) FROM subscribe");
  }
  std::unique_ptr<ScratchDatabase> db;
  std::unique_ptr<HeldConnection> reader;
};

TEST(TrafficSafeSteps, MysqlAStepWhoseOneStatementGaveUpItsWaitIsTriedAgainThenCompletes) {
  HeldSubscribe held;
  HeldConnection app(*held.db);
  ToolProcess run(*held.db, {"up"}, "x-table-lock-wait=1s");
  std::chrono::milliseconds longest{0};
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  while (!contains(run.errSoFar(), "attempt 2 of 11") && run.running() && Clock::now() < giveUp) {
    const auto started = Clock::now();
    app.query("SELECT count(*) FROM subscribe");
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(run.running() && contains(run.errSoFar(), "attempt 2 of 11")) << run.errSoFar();
  held.reader->exec("COMMIT");
  ToolRun end = run.wait(60);
  std::cout << "[ measured ] longest stall of a plain SELECT on subscribe while 2123 retried with a 1 s limit: "
            << longest.count() << " ms\n";
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(versionRow(*held.db), kovrin::testing::newest() + "/false");
  EXPECT_TRUE(contains(withoutLogPrefix(end.err),
                       "a table lock, probably held by the oldest open transaction of another session: connection " +
                           held.reader->sessionId() + " ("))
      << end.err;
  EXPECT_TRUE(contains(end.err,
                       "): the migration text gave up its wait after 1000 ms with nothing applied; attempt 2 "
                       "of 11 in "))
      << end.err;
  EXPECT_LT(longest.count(), 1000 + 1800);  // a generous bound
  EXPECT_EQ(held.db->scalar("SELECT count(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                            "table_name = 'subscribe' AND column_name = 'show_original_price'"),
            "1");
}

TEST(TrafficSafeSteps, MysqlAttemptsRunOutWithNothingApplied) {
  HeldSubscribe held;
  const std::string schemaBefore = held.db->schemaSnapshot();
  ToolRun end = held.db->migrate({"up"}, "x-table-lock-wait=1s&x-table-lock-retries=1", 60);
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(end.status, 1) << err;
  EXPECT_TRUE(contains(err,
                       "up: migration failed; a table lock, probably held by the oldest open transaction of "
                       "another session: connection " +
                           held.reader->sessionId()))
      << err;
  EXPECT_TRUE(contains(err,
                       "gave up after 2 attempts of 1000 ms (x-table-lock-retries=1); nothing of the text was "
                       "applied in line 0: "))
      << err;
  EXPECT_TRUE(contains(err,
                       "nothing of the step up to version 2123 took effect, but `version` shows 2123 dirty: once "
                       "the table is free, force 2122 and run again\n"))
      << err;
  EXPECT_EQ(versionRow(*held.db), "2123/true");
  held.reader->exec("COMMIT");
  EXPECT_EQ(held.db->schemaSnapshot(), schemaBefore);
}

}  // namespace
}  // namespace reliability

namespace driver_testing {
namespace {

// What a version write does after the text, while another session has read the version table
// in a transaction it keeps open: "written" when the write waited past `atLeast` and completed
// once the reader ended (the bookkeeping's own rules), otherwise its failure.
std::string versionWriteBehindAReader(const ScratchDatabase& db, kovrin::Driver& driver,
                                      std::chrono::milliseconds atLeast) {
  kovrin::testing::HeldConnection reader(db);
  reader.exec("BEGIN");
  reader.exec("SELECT * FROM schema_migrations");
  auto write = std::async(std::launch::async, [&] { return driver.writeVersion(5, false); });
  const std::string waitedLong =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
      "wait_event_type = 'Lock' AND now() - query_start > interval '" +
      std::to_string(atLeast.count()) + " milliseconds'";
  reliability::eventually(30, [&] {
    return write.wait_for(std::chrono::seconds(0)) == std::future_status::ready || db.scalar(waitedLong) == "1";
  });
  reader.exec("ROLLBACK");
  const kovrin::Error failure = write.get();
  return failure ? failure.text() : "written";
}

// The limit ends with the text it was set for, set either way: inside the text's transaction or
// for the session around a text that runs as it is; a setting the text makes itself stays.
TEST(TrafficSafeTexts, PostgresTheLimitEndsWithTheTextItWasSetFor) {
  struct Case {
    const char* text;
    int waitMs;                   // how long the version write is let wait afterwards
    const char* writeAfterwards;  // what versionWriteBehindAReader tells, or a part of it
  } cases[] = {
      {"ALTER TABLE t ADD COLUMN b int", 600, "written"},
      {"CREATE INDEX CONCURRENTLY t_a ON t (a)", 600, "written"},  // refused inside any transaction block
      {"SET lock_timeout = '1s'", 1500, "canceling statement due to lock timeout"},
      {"SET lock_timeout = '1s';\nCOMMIT;", 1500, "canceling statement due to lock timeout"},
  };
  for (const Case& c : cases) {
    ScratchDatabase db(Dialect::postgres);
    db.exec("CREATE TABLE t (a int)");
    auto driver = openOn(db, "x-table-lock-wait=200ms");
    kovrin::Error ran = driver->runText(c.text);
    ASSERT_FALSE(ran) << c.text << ": " << ran.text();
    const std::string afterwards = versionWriteBehindAReader(db, *driver, std::chrono::milliseconds(c.waitMs));
    EXPECT_NE(afterwards.find(c.writeAfterwards), std::string::npos) << c.text << ": " << afterwards;
  }
}

// Another session's transaction that has read table t and stays open: an ALTER of t waits for it.
struct TableTRead : kovrin::testing::HeldConnection {
  explicit TableTRead(const ScratchDatabase& db) : HeldConnection(db) {
    exec("BEGIN");
    exec("LOCK TABLE t IN ACCESS SHARE MODE");
  }
};

// A text with its own transaction control meets the limit once and is not tried again.
TEST(TrafficSafeTexts, PostgresATextWithItsOwnTransactionControlIsNotTriedAgain) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE TABLE t (a int)");
  auto driver = openOn(db, "x-table-lock-wait=300ms");
  TableTRead holder(db);
  kovrin::Error failed = driver->runText("BEGIN;\nLOCK TABLE t IN ACCESS EXCLUSIVE MODE;\nCOMMIT;");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed.is(kovrin::LockWaitGaveUp));
  EXPECT_NE(failed.text().find("migration failed: canceling statement due to lock timeout; table t, locked by server "
                               "process " +
                               holder.sessionId()),
            std::string::npos)
      << failed.text();
  EXPECT_NE(failed.text().find("; not tried again, as it carries its own transaction control (BEGIN in line 1)"),
            std::string::npos)
      << failed.text();
  holder.exec("ROLLBACK");
  EXPECT_EQ(versionWriteBehindAReader(db, *driver, std::chrono::milliseconds(900)), "written");
}

// With each statement sent on its own, each is a transaction: the one that gave up its wait is
// sent again, and the statements before it, which took effect, are not.
TEST(TrafficSafeTexts, PostgresWithEachStatementOnItsOwnTheTextGoesOnFromTheOneThatGaveUp) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE TABLE t (a int); CREATE TABLE ran (n int)");
  struct Retries : kovrin::Observer {
    std::atomic<int> seen{0};
    void notice(const std::string& line) override {
      if (line.find(": the migration text gave up its wait after 100 ms") != std::string::npos) ++seen;
    }
  } retries;
  auto opened = kovrin::openDriver(db.dsn("x-multi-statement=true&x-table-lock-wait=100ms"),
                                   kovrin::testing::unstopped(), retries);
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  TableTRead holder(db);
  auto ran = std::async(std::launch::async, [&] {
    return opened.value->runText("INSERT INTO ran VALUES (1);\nALTER TABLE t ADD COLUMN b int;");
  });
  EXPECT_TRUE(reliability::eventually(30, [&] { return retries.seen >= 1; }));
  holder.exec("ROLLBACK");
  const kovrin::Error failure = ran.get();
  EXPECT_FALSE(failure) << failure.text();
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ran"), "1");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM information_schema.columns WHERE table_name = 't' AND column_name = 'b'"),
            "1");
}

// With each statement on its own, a later statement whose attempts ran out leaves the ones before
// it applied: the failure says so, and is not the kind after which nothing of the step took effect.
TEST(TrafficSafeTexts, PostgresWithEachStatementOnItsOwnALaterOneThatRanOutLeavesTheOnesBefore) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE TABLE t (a int); CREATE TABLE ran (n int)");
  auto driver = openOn(db, "x-multi-statement=true&x-table-lock-wait=100ms&x-table-lock-retries=0");
  TableTRead holder(db);
  const kovrin::Error failed = driver->runText("INSERT INTO ran VALUES (1);\nALTER TABLE t ADD COLUMN b int;");
  holder.exec("ROLLBACK");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed.is(kovrin::LockWaitGaveUp)) << failed.text();
  EXPECT_TRUE(failed.is(kovrin::StatementFailed)) << failed.text();
  EXPECT_EQ(failed.text().find("nothing of the text was applied"), std::string::npos) << failed.text();
  EXPECT_NE(failed.text().find("gave up after 1 attempt of 100 ms (x-table-lock-retries=0); the statements before it "
                               "had taken effect"),
            std::string::npos)
      << failed.text();
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ran"), "1");
}

// A failed text that opened a transaction block of its own leaves nothing that refuses the run's
// next statements: the lock is released as after any other failed text.
TEST(TrafficSafeTexts, PostgresAFailedTextInItsOwnTransactionBlockLeavesTheSessionUsable) {
  ScratchDatabase db(Dialect::postgres);
  for (const std::string query : {"", "x-table-lock-wait=1s"}) {
    auto driver = openOn(db, query);
    ASSERT_FALSE(driver->lock());
    EXPECT_TRUE(driver->runText("BEGIN; SELECT 1/0; COMMIT;")) << query;
    kovrin::Error unlocked = driver->unlock();
    EXPECT_FALSE(unlocked) << query << ": " << unlocked.text();
  }
}

// A later statement that gave up its wait fails the text as before, and says which statements had
// taken effect; the session's limit is set back after the text, so the version writes wait as
// their own rules have it.
TEST(TrafficSafeTexts, MysqlALaterStatementThatGaveUpFailsTheTextNamingWhatTookEffect) {
  ScratchDatabase db(Dialect::mysql);
  db.exec("CREATE TABLE t (a int)");
  auto driver = openOn(db, "x-table-lock-wait=1s");
  kovrin::testing::HeldConnection holder(db);
  holder.exec("START TRANSACTION");
  holder.exec("SELECT count(*) FROM t");
  const kovrin::Error failed = driver->runText(
      "CREATE TABLE ran (n int);\nINSERT INTO ran VALUES (1);\nALTER TABLE t "
      "ADD COLUMN b int;");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed.is(kovrin::LockWaitGaveUp));
  EXPECT_NE(failed.text().find("migration failed: statement 3 of the text gave up waiting for a table lock after 1000 "
                               "ms, and statements 1 to 2 before it had taken effect, so the text is not tried again "
                               "in line 0: CREATE TABLE ran"),
            std::string::npos)
      << failed.text();
  EXPECT_EQ(db.scalar("SELECT count(*) FROM ran"), "1");
  holder.exec("COMMIT");

  // The version table behind another session's LOCK TABLES ... READ: the write waits past the limit.
  holder.exec("LOCK TABLES schema_migrations READ");
  auto write = std::async(std::launch::async, [&] { return driver->writeVersion(5, false); });
  reliability::eventually(30, [&] {
    return write.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           db.scalar(
               "SELECT count(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE = 'Waiting "
               "for table metadata lock' AND TIME >= 3") == "1";
  });
  holder.exec("UNLOCK TABLES");
  const kovrin::Error written = write.get();
  EXPECT_FALSE(written) << written.text();
}

}  // namespace
}  // namespace driver_testing
