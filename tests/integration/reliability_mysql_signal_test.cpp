// SIGINT and SIGTERM sent to a MySQL run: inside a step that the server is executing, and
// while the run waits for the named lock. The run cancels its statement on the server,
// ends through its failure path with the step left dirty, and leaves no statement behind
// and no lock held.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine/shared/lock_key.h"
#include "engine/stop.h"
#include "support/reliability_support.h"

namespace reliability {
namespace {

// Version 2121 seeds a setting; with the settings table locked from another connection
// that insert waits, with the step's dirty mark already written.
constexpr long long kBeforeBlockedStep = 2120;
constexpr long long kBlockedStep = 2121;
constexpr int kBlockSeconds = 60;
// The cancel takes effect at once; the bound only catches a run that keeps waiting.
constexpr int kEndSeconds = 20;

std::string lockKey(const ScratchDatabase& db) { return kovrin::mysqlLockKey(db.name(), "schema_migrations"); }

bool lockIsFree(const ScratchDatabase& db) { return db.scalar("SELECT IS_FREE_LOCK('" + lockKey(db) + "')") == "1"; }

std::string signalText(int signal) { return std::string("canceled by ") + kovrin::signalName(signal); }

class MysqlSignal : public ::testing::TestWithParam<int> {};

TEST_P(MysqlSignal, InsideAStepCancelsTheStatementAndLeavesTheStepDirty) {
  const int signal = GetParam();
  auto db = migratedDatabase(Dialect::mysql);
  stepDownTo(*db, kBeforeBlockedStep);
  ASSERT_EQ(versionRow(*db), std::to_string(kBeforeBlockedStep) + "/false");

  HeldConnection holder(*db);
  holder.exec("LOCK TABLES `system` WRITE");
  ToolProcess run(*db, {"up"});
  ASSERT_TRUE(
      eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !run.running(); }));
  ASSERT_TRUE(run.running()) << run.wait(1).err;
  EXPECT_EQ(versionRow(*db), std::to_string(kBlockedStep) + "/true");

  run.kill(signal);
  auto ended = run.wait(kEndSeconds);
  EXPECT_FALSE(run.timedOut());
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_EQ(ended.out, "");
  const std::string err = withoutLogPrefix(ended.err);
  EXPECT_EQ(err.rfind("up: migration failed", 0), 0u) << err;
  EXPECT_NE(err.find(signalText(signal)), std::string::npos) << err;

  // With the table still locked, nothing of the run is left on the server and the lock is free.
  EXPECT_TRUE(eventually(5, [&] { return otherSessions(*db, holder.sessionId()).empty(); }))
      << "the run's statement still waits on the server";
  EXPECT_TRUE(lockIsFree(*db));
  holder.exec("UNLOCK TABLES");
  EXPECT_EQ(versionRow(*db), std::to_string(kBlockedStep) + "/true");
  // The canceled insert never happens, also now that the table is free.
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM `system` WHERE `key` = 'WithdrawalMethod'"), "0");
}

TEST_P(MysqlSignal, DuringTheLockWaitEndsTheWait) {
  const int signal = GetParam();
  auto db = migratedDatabase(Dialect::mysql);
  HeldConnection holder(*db);
  ASSERT_EQ(holder.query("SELECT GET_LOCK('" + lockKey(*db) + "', 0)")[0][0], "1");
  // The version table exists, so opening takes no lock: down waits for it in the command.
  ToolProcess run(*db, {"down"});
  ASSERT_TRUE(
      eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::toolLock).empty() || !run.running(); }));
  ASSERT_TRUE(run.running()) << run.wait(1).err;

  run.kill(signal);
  auto ended = run.wait(kEndSeconds);
  EXPECT_FALSE(run.timedOut());
  // A failure through the normal path, not the end by the signal itself: a stopped run ends
  // with status 1.
  EXPECT_EQ(ended.status, 1);
  const std::string err = withoutLogPrefix(ended.err);
  EXPECT_NE(err.find("down: try lock failed"), std::string::npos) << err;
  EXPECT_NE(err.find(": nothing left dirty (at version 2131)"), std::string::npos) << err;
  EXPECT_NE(err.find(signalText(signal)), std::string::npos) << err;
  EXPECT_TRUE(eventually(5, [&] { return otherSessions(*db, holder.sessionId()).empty(); }))
      << "the run's lock wait still runs on the server";
  holder.exec("SELECT RELEASE_LOCK('" + lockKey(*db) + "')");
  EXPECT_TRUE(lockIsFree(*db));
  EXPECT_EQ(versionRow(*db), "2131/false");
}

INSTANTIATE_TEST_SUITE_P(Signals, MysqlSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(kovrin::signalName(info.param)); });

}  // namespace
}  // namespace reliability
