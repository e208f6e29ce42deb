// A run stopped by SIGINT or SIGTERM inside a step: it ends with status 1, never starts
// another step, and its last line names the signal and what the version table shows; a stopped
// down step also says which version the database is at.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/reliability_support.h"

namespace reliability {
namespace {

constexpr long long kBlockedStep = 2121;  // its text writes the settings table

void lockSettingsTable(HeldConnection& holder, Dialect d) {
  holder.exec(d == Dialect::postgres ? "BEGIN" : "LOCK TABLES `system` WRITE");
  if (d == Dialect::postgres) holder.exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
}

void releaseSettingsTable(HeldConnection& holder, Dialect d) {
  holder.exec(d == Dialect::postgres ? "COMMIT" : "UNLOCK TABLES");
}

// Runs `command` while the settings table is locked, stops it with `signal` once it waits there,
// and frees the table: a run whose statement the server could not cancel then finishes it.
ToolRun stopWhileSettingsWait(const ScratchDatabase& db, const std::vector<std::string>& command, int signal) {
  HeldConnection holder(db);
  lockSettingsTable(holder, db.dialect());
  ToolProcess run(db, command);
  EXPECT_TRUE(eventually(60, [&] { return !blockedSession(db, Wait::tableLock).empty() || !run.running(); }));
  EXPECT_TRUE(run.running());
  run.kill(signal);
  eventually(3, [&] { return !run.running(); });
  releaseSettingsTable(holder, db.dialect());
  ToolRun ended = run.wait(60);
  EXPECT_FALSE(run.timedOut());
  return ended;
}

struct SignalCase {
  Dialect dialect;
  int signal;
};

class ProgramSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProgramSignal, AStoppedRunSaysWhatItLeftAndStartsNoFurtherStep) {
  const SignalCase c = GetParam();
  auto db = migratedDatabase(c.dialect);
  stepDownTo(*db, kBlockedStep - 1);
  ASSERT_EQ(versionRow(*db), std::to_string(kBlockedStep - 1) + "/false");

  const ToolRun ended = stopWhileSettingsWait(*db, {"up"}, c.signal);
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_EQ(ended.out, "");
  const std::string row = versionRow(*db);
  const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
  const std::string expected =
      row == std::to_string(kBlockedStep) + "/true"
          ? "stopped by " + name + ": version " + std::to_string(kBlockedStep) + " left dirty\n"
          : "stopped by " + name + ": nothing left dirty (at version " + std::to_string(kBlockedStep) + ")\n";
  EXPECT_TRUE(row == std::to_string(kBlockedStep) + "/true" || row == std::to_string(kBlockedStep) + "/false") << row;
  const std::string err = withoutLogPrefix(ended.err);
  ASSERT_GE(err.size(), expected.size()) << err;
  EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
}

// A stopped down step leaves the version table at the step's target, dirty, while the database
// is elsewhere: PostgreSQL rolled the down text back (still at the step's start), MySQL kept the
// statements before the stopped one (here 2121's drop of withdrawals). The run says which.
TEST_P(ProgramSignal, AStoppedDownStepSaysWhichVersionTheDatabaseIsAt) {
  const SignalCase c = GetParam();
  auto db = migratedDatabase(c.dialect);
  stepDownTo(*db, kBlockedStep);
  const ToolRun ended = stopWhileSettingsWait(*db, {"down"}, c.signal);
  EXPECT_EQ(ended.status, 1) << ended.err;
  const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
  const bool postgres = c.dialect == Dialect::postgres;
  if (versionRow(*db) != "2120/true") GTEST_SKIP() << "the down text finished before the stop: " << versionRow(*db);
  const std::string expected =
      std::string(
          postgres
              ? "the database is still at version 2121: the down text of 2121 runs as one transaction and none of "
                "it took effect (the version table reads 2120, dirty); once the cause is fixed, force 2121 and run "
                "down again\n"
              : "the database is between version 2121 and version 2120: the statements of the down text of 2121 "
                "before the one that failed took effect (the version table reads 2120, dirty); check by hand "
                "which did, finish or undo them, and force the version the database is then at\n") +
      "stopped by " + name + ": version 2120 left dirty\n";
  const std::string err = withoutLogPrefix(ended.err);
  ASSERT_GE(err.size(), expected.size()) << err;
  EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << err;
  const std::string withdrawals = db->scalar(postgres ? "SELECT COUNT(*) FROM information_schema.tables WHERE "
                                                        "table_schema = current_schema() AND table_name = 'withdrawals'"
                                                      : "SELECT COUNT(*) FROM information_schema.tables WHERE "
                                                        "table_schema = DATABASE() AND table_name = 'withdrawals'")
                                      .value_or("?");
  EXPECT_EQ(withdrawals, postgres ? "1" : "0") << "the message names where the database is";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         ::testing::Values(SignalCase{Dialect::postgres, SIGTERM},
                                           SignalCase{Dialect::postgres, SIGINT}, SignalCase{Dialect::mysql, SIGTERM},
                                           SignalCase{Dialect::mysql, SIGINT}),
                         [](const auto& info) {
                           return std::string(kovrin::testing::dialectName(info.param.dialect)) +
                                  (info.param.signal == SIGINT ? "_sigint" : "_sigterm");
                         });

}  // namespace
}  // namespace reliability
