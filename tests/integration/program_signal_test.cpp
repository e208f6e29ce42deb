// A run stopped by SIGINT or SIGTERM inside a step: it ends with status 1, never starts
// another step, and its last line names the signal and what the version table shows.
#include <gtest/gtest.h>

#include <csignal>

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

  ToolRun ended;
  {
    HeldConnection holder(*db);
    lockSettingsTable(holder, c.dialect);
    ToolProcess run(*db, {"up"});
    ASSERT_TRUE(eventually(60, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !run.running(); }));
    ASSERT_TRUE(run.running());
    run.kill(c.signal);
    // A run whose statement the server could not cancel finishes the step once the table is free.
    eventually(3, [&] { return !run.running(); });
    releaseSettingsTable(holder, c.dialect);
    ended = run.wait(60);
    ASSERT_FALSE(run.timedOut());
  }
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
