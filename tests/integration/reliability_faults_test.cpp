// A run killed in the middle of a migration, and a run whose connection the server cuts.
// Both need a run that is reliably in the middle of a step: the database is brought to
// version 2120, and the settings table is locked from another connection. Version 2121
// creates the withdrawals table and its index, then seeds a setting, and that insert
// waits for the lock, with the step's dirty mark already written.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/embedded_set.h"
#include "support/reliability_support.h"

namespace reliability {
namespace {

constexpr long long kBeforeBlockedStep = 2120;
constexpr long long kBlockedStep = 2121;
// Generous bounds for slow machines; a run that overstays them has hung.
constexpr int kBlockSeconds = 60;
constexpr int kEndSeconds = 60;

void lockSettingsTable(HeldConnection& holder, Dialect d) {
  if (d == Dialect::postgres) {
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
  } else {
    holder.exec("LOCK TABLES `system` WRITE");
  }
}

// A database at 2120 whose next step blocks once the settings table is locked.
struct BlockedStepSetup {
  std::unique_ptr<ScratchDatabase> db;
  std::string schemaBefore;

  explicit BlockedStepSetup(Dialect d) : db(migratedDatabase(d)) {
    stepDownTo(*db, kBeforeBlockedStep);
    if (versionRow(*db) != std::to_string(kBeforeBlockedStep) + "/false")
      throw std::runtime_error("could not step down to 2120: " + versionRow(*db));
    schemaBefore = db->schemaSnapshot();
  }
};

// Starts `up` and waits until it blocks inside step 2121.
std::unique_ptr<ToolProcess> upBlockedInStep(const ScratchDatabase& db) {
  auto run = std::make_unique<ToolProcess>(db, std::vector<std::string>{"up"});
  bool blocked =
      eventually(kBlockSeconds, [&] { return !blockedSession(db, Wait::tableLock).empty() || !run->running(); });
  if (!blocked || !run->running()) {
    auto ended = run->wait(5);
    throw std::runtime_error("up did not block in step 2121; status " + std::to_string(ended.status) + ": " +
                             ended.err);
  }
  return run;
}

class ReliabilityCrash : public ::testing::TestWithParam<Dialect> {};

TEST_P(ReliabilityCrash, KilledInsideAStepLeavesItDirtyAndForceThenUpRecovers) {
  const Dialect d = GetParam();
  const std::string cleanRun = migratedDatabase(d)->schemaSnapshot();
  BlockedStepSetup setup(d);
  ScratchDatabase& db = *setup.db;

  auto holder = std::make_unique<HeldConnection>(db);
  lockSettingsTable(*holder, d);
  auto run = upBlockedInStep(db);
  EXPECT_EQ(versionRow(db), std::to_string(kBlockedStep) + "/true");
  run->kill(SIGKILL);
  const auto killed = run->wait(kEndSeconds);
  EXPECT_EQ(killed.status, 128 + SIGKILL);

  if (d == Dialect::postgres) {
    // The server has to notice by itself that the run is gone and abandon its text while
    // the lock still holds it back; released later, the text would run on and commit.
    // A server without the client check cannot: the run said so when it connected, and
    // here the text is still waiting after the seconds the check would have needed.
    const bool checksClient = testServerRow(db).checksClient;
    const bool abandoned =
        eventually(checksClient ? 20 : 3, [&] { return otherSessions(db, holder->sessionId()).empty(); });
    for (const auto& session : otherSessions(db, holder->sessionId())) killSession(db, session);
    if (checksClient) {
      EXPECT_TRUE(abandoned) << "the server still executes the killed run's migration text: a backend waiting inside "
                                "a statement does not notice a vanished client unless the session checks its "
                                "connection (client_connection_check_interval)";
    } else {
      EXPECT_FALSE(abandoned) << "a server without client_connection_check_interval abandoned the killed run's text";
      EXPECT_NE(killed.err, withoutStartupNotice(db, killed.err)) << "no notice that the check is off: " << killed.err;
    }
  }
  holder.reset();
  ASSERT_TRUE(eventually(kEndSeconds, [&] { return otherSessions(db, "").empty(); }));

  EXPECT_EQ(versionRow(db), std::to_string(kBlockedStep) + "/true");
  if (d == Dialect::postgres) {
    EXPECT_EQ(db.schemaSnapshot(), setup.schemaBefore) << "2121 left part of its text behind";
  }

  auto refused = db.migrate({"up"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(withoutLogPrefix(withoutStartupNotice(db, refused.err)),
            "up: Dirty database version 2121. Fix and force version.\n");
  EXPECT_EQ(refused.out, "");

  auto forced = db.migrate({"force", std::to_string(kBeforeBlockedStep)});
  EXPECT_EQ(forced.status, 0) << forced.err;
  auto recovered = db.migrate({"up"});
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out, versionReport(kovrin::testing::newestVersion(), false));
  EXPECT_EQ(db.schemaSnapshot(), cleanRun);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilityCrash, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(kovrin::testing::dialectName(info.param)); });

// The connection cut by the server while the run waits: inside a step, or for the database
// lock while another run holds it. The run must end soon, with a failure status and a
// message, and never report success.
struct CutCase {
  const char* name;
  Wait waitingFor;
  int status;              // 1: the command failed; 2: the session could not be opened
  const char* errorStart;  // standard error without the logger's prefix
};

// A text whose session ended under it may have taken effect: the run says its outcome is
// unknown, never that it failed.
const CutCase kCutCases[] = {
    {"InsideAStep", Wait::tableLock, 1,
     "up: the connection ended with the migration text in flight: its outcome is unknown"},
    // Opening finds the version table without the lock; the command then waits for it.
    {"WaitingForTheLock", Wait::toolLock, 1, "up: try lock failed"},
};

class ReliabilityConnectionCut : public ::testing::TestWithParam<std::tuple<Dialect, CutCase>> {};

TEST_P(ReliabilityConnectionCut, EndsWithAFailureAndAMessage) {
  const auto [d, c] = GetParam();
  BlockedStepSetup setup(d);
  ScratchDatabase& db = *setup.db;
  HeldConnection holder(db);
  lockSettingsTable(holder, d);
  auto first = upBlockedInStep(db);

  std::unique_ptr<ToolProcess> second;
  ToolProcess* victim = first.get();
  if (c.waitingFor == Wait::toolLock) {
    second = std::make_unique<ToolProcess>(db, std::vector<std::string>{"up"});
    victim = second.get();
  }
  std::string session;
  ASSERT_TRUE(eventually(kBlockSeconds, [&] { return !(session = blockedSession(db, c.waitingFor)).empty(); }));
  killSession(db, session);

  auto run = victim->wait(kEndSeconds);
  EXPECT_FALSE(victim->timedOut()) << "the run did not end after its connection was cut";
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(withoutLogPrefix(withoutStartupNotice(db, run.err)).rfind(c.errorStart, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilityConnectionCut,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kCutCases)),
                         [](const auto& info) {
                           return std::string(kovrin::testing::dialectName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace reliability
