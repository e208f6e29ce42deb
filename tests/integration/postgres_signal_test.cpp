// SIGINT or SIGTERM to a PostgreSQL run: the statement it waits on is canceled on the server
// and the run ends through its failure path at once, even while the server would keep the
// statement waiting (a table lock inside a step, the database lock). Nothing of the run stays
// on the server, the database lock is free, the row is what the dirty marks say.
#include <gtest/gtest.h>

#include <csignal>

#include "support/driver_fixture.h"
#include "support/reliability_support.h"

namespace reliability {
namespace {

constexpr double kBlockSeconds = 30;
constexpr int kEndSeconds = 10;  // far less than the waits the run is stopped in

int advisoryLocks(const ScratchDatabase& db, const char* which) {
  return std::stoi(db.scalar(std::string("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND ") + which +
                             " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                       .value_or("-1"));
}

std::string nameOf(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

class PostgresSignal : public ::testing::TestWithParam<int> {};

TEST_P(PostgresSignal, InsideAStepCancelsTheTextAndLeavesTheStepDirty) {
  auto db = migratedDatabase(Dialect::postgres);
  ASSERT_EQ(db->migrate({"force", "2130"}).status, 0);
  HeldConnection holder(*db);
  holder.exec("BEGIN");
  holder.exec("LOCK TABLE \"servers\" IN ACCESS EXCLUSIVE MODE");
  ToolProcess run(*db, {"up"});
  ASSERT_TRUE(
      eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !run.running(); }));
  ASSERT_TRUE(run.running()) << run.wait(5).err;

  run.kill(GetParam());
  ToolRun end = run.wait(kEndSeconds);
  ASSERT_FALSE(run.timedOut()) << "the run still waited inside its step";
  EXPECT_EQ(end.status, 1) << end.err;
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(err.rfind("up: migration failed in line 0: ", 0), 0u) << end.err;
  EXPECT_NE(err.find("interrupted by " + nameOf(GetParam()) + ": the text was canceled on the server"),
            std::string::npos)
      << end.err;
  // Checked while the table is still locked: a text left running would still be waiting.
  EXPECT_TRUE(eventually(3, [&] { return otherSessions(*db, holder.sessionId()).empty(); }));
  EXPECT_EQ(advisoryLocks(*db, "true"), 0);
  EXPECT_EQ(versionRow(*db), "2131/true");
  holder.exec("COMMIT");
  EXPECT_EQ(versionRow(*db), "2131/true");
}

// The tool waits at opening behind `first`; `second` queues behind it and holds the lock from
// the moment `first` lets go, so the run's own operation waits next, inside its limit.
TEST_P(PostgresSignal, DuringTheLockWaitCancelsTheAttemptAndWritesNothing) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = driver_testing::openOn(db);  // which creates the version table
  ASSERT_FALSE(holder->lock());
  // Opening finds the version table without the lock; the run then waits for its own lock.
  ToolProcess run(db, {"up"});
  ASSERT_TRUE(eventually(kBlockSeconds, [&] { return advisoryLocks(db, "NOT granted") >= 1; }));
  ASSERT_TRUE(run.running());

  run.kill(GetParam());
  ToolRun end = run.wait(kEndSeconds);
  ASSERT_FALSE(run.timedOut());
  EXPECT_EQ(end.status, 1) << end.err;
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(err.rfind("up: try lock failed in line 0: SELECT pg_advisory_lock($1) (details: interrupted by " +
                          nameOf(GetParam()) + ": the statement was canceled on the server",
                      0),
            0u)
      << end.err;
  EXPECT_EQ(advisoryLocks(db, "NOT granted"), 0);
  EXPECT_EQ(versionRow(db), "none");
  ASSERT_FALSE(holder->unlock());
  EXPECT_EQ(advisoryLocks(db, "true"), 0);
}

TEST_P(PostgresSignal, DuringTheWaitAtOpeningStopsTheOpening) {
  ScratchDatabase db(Dialect::postgres);
  auto holder = driver_testing::openOn(db);
  db.exec("DROP TABLE schema_migrations");  // opening has to create it, under the lock
  ASSERT_FALSE(holder->lock());
  ToolProcess run(db, {"version"});
  ASSERT_TRUE(eventually(kBlockSeconds, [&] { return advisoryLocks(db, "NOT granted") >= 1; }));
  run.kill(GetParam());
  ToolRun end = run.wait(kEndSeconds);
  ASSERT_FALSE(run.timedOut());
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(end.err.find("interrupted by " + nameOf(GetParam())), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("stopped by " + nameOf(GetParam()) + " while opening the session: nothing left dirty"),
            std::string::npos)
      << end.err;
  EXPECT_EQ(advisoryLocks(db, "NOT granted"), 0);
  ASSERT_FALSE(holder->unlock());
}

INSTANTIATE_TEST_SUITE_P(Signals, PostgresSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace reliability
