// The run protocol as the driver sees it: the order of lock, reads, dirty and clean
// marks, bodies and unlock, for each operation and its failures.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/engine.h"
#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "fake_driver.h"

namespace {

using kovrin::Engine;
using kovrin::Error;
using Calls = std::vector<std::string>;

// Versions 1, 2 and 3 with up and down files, in a dialect directory of their own.
std::map<std::string, std::string> threeVersions() {
  // Each text is unique, so a log line such as "run up2" tells which version ran and in which
  // direction.
  return {{"sql/pg/1_one.up.sql", "up1"},     {"sql/pg/1_one.down.sql", "down1"}, {"sql/pg/2_two.up.sql", "up2"},
          {"sql/pg/2_two.down.sql", "down2"}, {"sql/pg/3_three.up.sql", "up3"},   {"sql/pg/3_three.down.sql", "down3"}};
}

// One engine over a scripted driver and an in-memory tree. The test keeps a share of the script,
// so it can set failures beforehand and read the log afterwards. Members are destroyed in reverse
// order: engine is declared last so that it goes before the stop it watches. The script also holds
// a pointer to that stop, so a Rig has to stay where it was built.
struct Rig {
  explicit Rig(std::map<std::string, std::string> files = threeVersions(),
               std::chrono::milliseconds lockWait = Engine::kLockWait)
      : tree(std::move(files)), script(std::make_shared<fake::DriverScript>()) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function and
    // can't be used in a constructor.
    auto index = kovrin::MigrationIndex::build(tree, "sql/pg");
    EXPECT_TRUE(index.ok()) << index.error.text();
    engine = std::make_unique<Engine>(std::move(index.value), std::make_unique<fake::Driver>(script), stop, lockWait);
    // The driver looks at the same stop as the engine, so one request is visible to both, and each
    // can be the first to notice it.
    script->stop = &stop;
  }
  // Puts the row straight into memory, so nothing about it appears in the call log. Version -1
  // stands for no version. Returning the Rig lets a call be chained.
  Rig& at(int64_t version, bool dirty = false) {
    script->row = {version, dirty};
    return *this;
  }
  fake::Tree tree;
  std::shared_ptr<fake::DriverScript> script;
  kovrin::Stop stop;
  std::unique_ptr<Engine> engine;
};

TEST(EngineUp, FromNoVersionAppliesEveryStepWithDirtyThenCleanMarks) {
  Rig rig;
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here means success.
  EXPECT_FALSE(rig.engine->upAll());
  // Both marks of a step carry its target version. Anything that goes wrong between them therefore
  // leaves the target in the table with the dirty flag set.
  EXPECT_EQ(rig.script->calls,
            (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true", "run up2",
                   "write 2 false", "write 3 true", "run up3", "write 3 false", "unlock"}));
  EXPECT_EQ(rig.script->row.version, 3);
}

TEST(EngineUp, AtTheLastVersionLocksReadsAndReportsNoChange) {
  Rig rig;
  rig.at(3);
  // Having nothing to do is reported as a failure of its own kind, so a caller must test for
  // NoChange before treating a true Error as trouble.
  EXPECT_TRUE(rig.engine->upAll().is(kovrin::NoChange));
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "unlock"}));
}

TEST(EngineUp, RefusesADirtyDatabaseWithItsVersion) {
  // A clean -1 is the normal starting point of a fresh database, while a dirty -1 is what a failed
  // last down step leaves. The refusal must look at the flag, not at the version alone.
  for (int64_t version : {2, -1}) {
    Rig rig;
    rig.at(version, true);
    Error failure = rig.engine->upAll();
    EXPECT_TRUE(failure.is(kovrin::Dirty));
    EXPECT_EQ(failure.text(), "Dirty database version " + std::to_string(version) + ". Fix and force version.");
    EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "unlock"}));
  }
}

TEST(EngineUp, AVersionOutsideTheSetIsNotFound) {
  Rig rig;
  rig.at(5);
  // The text speaks of the down read although the run goes up; stepping down from the same version
  // gives the same words.
  EXPECT_EQ(rig.engine->upAll().text(),
            "no migration found for version 5: read down for version 5 sql/pg: file does not exist");
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "unlock"}));
}

TEST(EngineUp, AFailedBodyLeavesItsTargetDirtyAndStillUnlocks) {
  Rig rig;
  // Failures are picked by the 1-based call count of one operation. Here the first "run" (up1)
  // succeeds and the second (up2) fails, so version 1 is already clean when 2 is left dirty.
  rig.script->failOnCall["run"] = 2;
  rig.script->failureText["run"] = "migration failed";
  Error failure = rig.engine->upAll();
  EXPECT_EQ(failure.text(), "migration failed");
  EXPECT_EQ(rig.script->calls,
            (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true", "run up2", "unlock"}));
  EXPECT_EQ(rig.script->row.version, 2);
  EXPECT_TRUE(rig.script->row.dirty);
}

TEST(EngineUp, WorkAndUnlockFailuresAreJoinedOnTwoLines) {
  Rig rig;
  rig.script->failOnCall["run"] = 1;
  rig.script->failOnCall["unlock"] = 1;
  // The failure of the work comes first, because it is the cause; the unlock is attempted even
  // though the work failed.
  EXPECT_EQ(rig.engine->upAll().text(), "run failed\nunlock failed");
}

TEST(EngineUp, AnUnlockFailureAfterSuccessfulWorkIsTheResult) {
  Rig rig;
  rig.at(3);
  rig.script->failOnCall["unlock"] = 1;
  // "No change" whose unlock failed is a failure, not a success to report.
  Error failure = rig.engine->upAll();
  EXPECT_EQ(failure.text(), "no change\nunlock failed");
  // A caller that takes NoChange as a good ending would otherwise hide a lock that was not
  // released. The words stay in the text, but the identity is dropped.
  EXPECT_FALSE(failure.is(kovrin::NoChange));
  Rig forced;
  forced.script->failOnCall["unlock"] = 1;
  // With no failure from the work there is nothing to join, so the unlock's text stands alone
  // without an empty first line.
  EXPECT_EQ(forced.engine->forceVersion(2).text(), "unlock failed");
}

TEST(EngineUp, ALockFailureStopsBeforeAnyRead) {
  Rig rig;
  rig.script->failOnCall["lock"] = 1;
  EXPECT_EQ(rig.engine->upAll().text(), "lock failed");
  // A lock that was not granted is not unlocked either.
  EXPECT_EQ(rig.script->calls, (Calls{"lock"}));
}

TEST(EngineUp, AStepWithoutAnUpFileOnlyMovesTheVersion) {
  // A file in either direction is enough to make a version part of the set, so version 1 is a step
  // of the up run through its down file.
  Rig rig(std::map<std::string, std::string>{{"sql/pg/1_one.down.sql", "down1"}, {"sql/pg/2_two.up.sql", ""}});
  EXPECT_FALSE(rig.engine->upAll());
  // Version 1 has no up file: no body. Version 2's empty file is still a body.
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "write 1 true", "write 1 false", "write 2 true", "run ",
                                      "write 2 false", "unlock"}));
}

TEST(EngineUp, AnEmptySetFailsOnTheFirstVersion) {
  // The readme keeps the directory in existence, since the in-memory tree reports a directory
  // without entries as missing. The index then builds, and the failure comes from the run itself.
  Rig rig(std::map<std::string, std::string>{{"sql/pg/readme.txt", "not a migration"}});
  EXPECT_EQ(rig.engine->upAll().text(), "first sql/pg: file does not exist");
}

// One stepBy call and its expected trace. A positive n goes up, a negative n goes down, and -1 in
// from or endVersion means no version.
struct StepCase {
  const char* name;
  int64_t from;
  int64_t n;
  std::string result;  // empty: success
  Calls writesAndRuns;
  int64_t endVersion;
};

class EngineStep : public ::testing::TestWithParam<StepCase> {};

// The shortfall is the count asked for less the steps that ran: 5 up from version 1 finds 2 and 3,
// so it is 3 short. If not even one step is possible, the result is "file does not exist" instead
// of a shortfall.
TEST_P(EngineStep, AppliesAtMostNStepsAndCountsTheShortfall) {
  const StepCase& c = GetParam();
  Rig rig;
  rig.at(c.from);
  EXPECT_EQ(rig.engine->stepBy(c.n).text(), c.result);
  // The offsets need at least lock, read and unlock in the log. Each case here has them, even the
  // refused ones, for which the middle is empty; a count of 0 would log nothing and has its own
  // test.
  Calls middle(rig.script->calls.begin() + 2, rig.script->calls.end() - 1);  // between lock, read and unlock
  EXPECT_EQ(rig.script->calls.front(), "lock");
  EXPECT_EQ(rig.script->calls.back(), "unlock");
  EXPECT_EQ(middle, c.writesAndRuns);
  EXPECT_EQ(rig.script->row.version, c.endVersion);
}

// A down step marks the version it leads to, not the one it undoes: from 3 it writes 2 dirty, runs
// down3, then writes 2 clean. Below the first version that target is -1. The names are purely
// alphanumeric because gtest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineStep,
    ::testing::Values(StepCase{"UpOneFromNone", -1, 1, "", {"write 1 true", "run up1", "write 1 false"}, 1},
                      StepCase{"UpPastTheEnd",
                               1,
                               5,
                               "limit 3 short",
                               {"write 2 true", "run up2", "write 2 false", "write 3 true", "run up3", "write 3 false"},
                               3},
                      StepCase{"UpAtTheEnd", 3, 1, "file does not exist", {}, 3},
                      StepCase{"DownOne", 3, -1, "", {"write 2 true", "run down3", "write 2 false"}, 2},
                      StepCase{"DownBelowTheFirst", 1, -1, "", {"write -1 true", "run down1", "write -1 false"}, -1},
                      StepCase{"DownPastTheStart",
                               2,
                               -3,
                               "limit 1 short",
                               {"write 1 true", "run down2", "write 1 false", "write -1 true", "run down1",
                                "write -1 false"},
                               -1},
                      StepCase{"DownWithoutVersion", -1, -1, "file does not exist", {}, -1},
                      StepCase{"DownFromOutsideTheSet",
                               5,
                               -1,
                               "no migration found for version 5: read down for version 5 sql/pg: file does not exist",
                               {},
                               5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineStepZero, IsNoChangeWithoutTheLock) {
  Rig rig;
  // Zero steps is settled without touching the database, whereas upAll at the last version has to
  // lock and read before it can say the same.
  EXPECT_TRUE(rig.engine->stepBy(0).is(kovrin::NoChange));
  EXPECT_TRUE(rig.script->calls.empty());
}

TEST(EngineStepDown, TheLastDownStepFailingLeavesMinusOneDirty) {
  Rig rig;
  rig.at(1);
  rig.script->failOnCall["run"] = 1;
  // The advice line says "none of it took effect" because the script's default declares a failed
  // text to be one transaction that leaves nothing behind.
  EXPECT_EQ(rig.engine->stepBy(-1).text(),
            "run failed\nthe database is still at version 1: the down text of 1 runs as one transaction and none of "
            "it took effect (the version table reads -1, dirty); once the cause is fixed, force 1 and run down again");
  EXPECT_EQ(rig.script->row.version, -1);
  EXPECT_TRUE(rig.script->row.dirty);
  // The mark reads as no version, yet stepping refuses it as dirty.
  EXPECT_TRUE(rig.engine->currentVersion().error.is(kovrin::NoVersion));
  EXPECT_EQ(rig.engine->stepBy(-1).text(), "Dirty database version -1. Fix and force version.");
}

TEST(EngineStepDown, TheSmallestCountDoesNotOverflow) {
  Rig rig;
  rig.at(2);
  // INT64_MIN has no positive counterpart in int64_t, so simply negating the count would overflow.
  // From version 2 two steps run, down to -1, and the huge remainder is reported as a shortfall.
  EXPECT_TRUE(rig.engine->stepBy(INT64_MIN).is(kovrin::LimitShort));
  EXPECT_EQ(rig.script->row.version, -1);
}

TEST(EngineForce, WritesACleanVersionWhateverTheDirtyFlagSays) {
  // -1 is accepted although no file carries it: forcing it means "no version". Forcing is a single
  // clean write, with no dirty mark before it and no text run.
  for (int64_t version : {3, -1, 1}) {
    Rig rig;
    rig.at(2, true);
    EXPECT_FALSE(rig.engine->forceVersion(version));
    EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "write " + std::to_string(version) + " false", "unlock"}));
    EXPECT_EQ(rig.script->row.version, version);
    EXPECT_FALSE(rig.script->row.dirty);
  }
}

// The next up could neither start from such a version nor step down from it.
TEST(EngineForce, AVersionOutsideTheSetIsRefusedWithoutTheLockNamingItsNeighbours) {
  struct Case {
    int64_t version;
    std::string text;
  };
  // A side without a neighbour is left out of the text: 0 has nothing below it and 2050 nothing
  // above, while 7 lies between 5 and 9.
  const std::vector<Case> cases = {
      {0, "version 0 is not in the migration set (nearest: 1 above); nothing was written"},
      {7, "version 7 is not in the migration set (nearest: 5 below, 9 above); nothing was written"},
      {2050, "version 2050 is not in the migration set (nearest: 9 below); nothing was written"},
  };
  for (const Case& c : cases) {
    // Version 9 has only a down file, yet it counts as a member and as a neighbour.
    Rig rig({{"sql/pg/1_a.up.sql", "up1"}, {"sql/pg/5_b.up.sql", "up5"}, {"sql/pg/9_c.down.sql", "down9"}});
    rig.at(5);
    Error failure = rig.engine->forceVersion(c.version);
    EXPECT_TRUE(failure.is(kovrin::NotInSet)) << c.version;
    EXPECT_EQ(failure.text(), c.text);
    EXPECT_TRUE(rig.script->calls.empty()) << c.version;
    EXPECT_EQ(rig.script->row.version, 5);
  }
}

// The read refuses a table of more than one row; a write would replace only one of them.
TEST(EngineForce, AFailedReadWritesNothing) {
  Rig rig;
  rig.at(2);
  rig.script->failOnCall["read"] = 1;
  rig.script->failureText["read"] = "version table t holds more than one row";
  EXPECT_EQ(rig.engine->forceVersion(1).text(), "version table t holds more than one row");
  // The read happens under the lock, so its failure still has to release the lock.
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "unlock"}));
  EXPECT_EQ(rig.script->row.version, 2);
}

TEST(EngineForce, BelowMinusOneIsInvalidWithoutTheLock) {
  Rig rig;
  Error failure = rig.engine->forceVersion(-2);
  // Values below -1 have their own kind, distinct from NotInSet: they could not be valid for
  // whatever set of files.
  EXPECT_TRUE(failure.is(kovrin::InvalidVersion));
  EXPECT_EQ(failure.text(), "version must be >= -1");
  EXPECT_TRUE(rig.script->calls.empty());
}

TEST(EngineDrop, DropsInsideTheLock) {
  Rig rig;
  EXPECT_FALSE(rig.engine->dropAll());
  // Dropping does not read the version first, so neither a dirty mark nor an unknown version
  // stands in its way.
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "drop", "unlock"}));
}

TEST(EngineCurrentVersion, ReadsWithoutTheLock) {
  Rig rig;
  rig.at(2, true);
  auto current = rig.engine->currentVersion();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current.value.version, 2u);
  // Dirty is reported as data here, not refused as it is by the operations that run steps.
  EXPECT_TRUE(current.value.dirty);
  EXPECT_EQ(rig.script->calls, (Calls{"read"}));
  rig.at(-1);
  // The absence of a version comes back as an error, so a caller can't mistake -1 for a real
  // version number.
  EXPECT_EQ(rig.engine->currentVersion().error.text(), "no migration");
}

TEST(EngineLock, AnAttemptPastTheLimitTimesOutAndNothingElseIsSent) {
  Rig rig(threeVersions(), std::chrono::milliseconds(50));
  // The grant would take 3000 ms against a limit of 50 ms. The bound of 2500 ms below leaves a
  // slow machine plenty of room, yet can't be met by a run that waited for the grant.
  rig.script->lockDelay = std::chrono::milliseconds(3000);
  auto started = std::chrono::steady_clock::now();
  Error failure = rig.engine->upAll();
  EXPECT_TRUE(failure.is(kovrin::LockTimeout));
  EXPECT_EQ(failure.text(), "timeout: can't acquire database lock");
  // The driver gave up at the limit: no read, no write, no unlock of a lock never held.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(rig.script->calls, (Calls{"lock timeout"}));
}

TEST(EngineLock, EveryLockedOperationGivesTheDriverTheFifteenSecondLimit) {
  Rig rig;
  rig.at(2);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // four would have different types and the braced list could not be deduced.
  for (auto operation : {+[](Engine& e) { return e.upAll(); }, +[](Engine& e) { return e.stepBy(-1); },
                         +[](Engine& e) { return e.forceVersion(2); }, +[](Engine& e) { return e.dropAll(); }}) {
    // Clears the limit of the previous operation, so one that skipped the lock could not pass on a
    // leftover value.
    rig.script->lockLimit.reset();
    operation(*rig.engine);
    ASSERT_TRUE(rig.script->lockLimit.has_value());
    EXPECT_LE(*rig.script->lockLimit, Engine::kLockWait);
    // The driver measures what is left until the deadline, which is slightly less than the full
    // wait because some time has passed since the engine set it. Hence a range of one second
    // instead of equality.
    EXPECT_GT(*rig.script->lockLimit, Engine::kLockWait - std::chrono::seconds(1));
  }
}

TEST(EngineLock, ATimeoutWithTheHoldersLineKeepsItsIdentityAndSkipsTheUnlock) {
  Rig rig;
  rig.at(1);
  rig.script->failOnCall["lock"] = 1;
  // Gives the failure its kind separately from its text, so the extra line about the holder does
  // not stop is() from matching.
  rig.script->failureIs["lock"] = kovrin::LockTimeout;
  rig.script->failureText["lock"] = "timeout: can't acquire database lock\ndatabase lock held by server process 7";
  Error failure = rig.engine->upAll();
  EXPECT_TRUE(failure.is(kovrin::LockTimeout));
  EXPECT_EQ(failure.text(), "timeout: can't acquire database lock\ndatabase lock held by server process 7");
  EXPECT_EQ(rig.script->calls, (Calls{"lock"}));
}

TEST(MigrationIndexBuild, RefusesTwoFilesForOneVersionAndDirection) {
  // 1 and 01 are the same number. The tree lists names in sorted order, so 01_b comes first and
  // 1_a is the file reported as the duplicate.
  fake::Tree tree({{"sql/pg/1_a.up.sql", ""}, {"sql/pg/01_b.up.sql", ""}});
  auto index = kovrin::MigrationIndex::build(tree, "sql/pg");
  EXPECT_EQ(index.error.text(), "failed to init driver with path sql/pg: duplicate migration file: 1_a.up.sql");
}

TEST(MigrationIndexBuild, RefusesAnUnreadableDirectory) {
  // Directories exist only through the paths below them, so an empty tree makes sql/pg unreadable.
  fake::Tree tree({});
  EXPECT_EQ(kovrin::MigrationIndex::build(tree, "sql/pg").error.text(),
            "failed to init driver with path sql/pg: open sql/pg: file does not exist");
}

TEST(MigrationIndexBuild, TakesTheWiderNamePatternAndSkipsTheRest) {
  fake::Tree tree({{"sql/pg/7_title.with.dots.up.txt", "a"},        // any title and extension
                   {"sql/pg/8_x.down.sql", "b"},                    // down file only
                   {"sql/pg/99999999999999999999_big.up.sql", ""},  // does not fit 64 bits
                   {"sql/pg/abc_x.up.sql", ""},
                   {"sql/pg/9_x.sideways.sql", ""},
                   {"sql/pg/nested/10_x.up.sql", ""}});
  // Versions 7 and 8 remain. The tree lists "nested" as a directory entry, and its 10_x is not
  // picked up: next(8) being empty shows that both 9 and 10 were skipped.
  auto index = kovrin::MigrationIndex::build(tree, "sql/pg");
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index.value.first(), 7u);
  EXPECT_EQ(index.value.next(7), 8u);
  EXPECT_EQ(index.value.next(8), std::nullopt);
  EXPECT_EQ(index.value.prev(8), 7u);
  EXPECT_EQ(index.value.prev(7), std::nullopt);
  EXPECT_EQ(index.value.next(6), std::nullopt);  // only defined for indexed versions
  EXPECT_FALSE(index.value.hasUp(8));
  EXPECT_TRUE(index.value.hasDown(8));
}

}  // namespace

namespace {

// Raises a stop request while the first migration text runs: the text completes, the next
// step must not start.
void stopDuringFirstText(Rig& rig) {
  // onCall runs after the driver has looked at the stop, so the text under way is still recorded
  // as sent and succeeds.
  rig.script->onCall = [&rig](const std::string& op) {
    if (op == "run") rig.stop.request(SIGTERM);
  };
}

TEST(EngineStop, ASignalEndsTheRunBeforeTheNextStepAndStillUnlocks) {
  Rig up;
  stopDuringFirstText(up);
  EXPECT_EQ(up.engine->upAll().text(), "stopped by SIGTERM before the step up to version 2 started");
  // Version 1 still gets its clean mark, since its text completed; no dirty mark for 2 follows, so
  // nothing has to be taken back.
  EXPECT_EQ(up.script->calls, (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "unlock"}));
  EXPECT_EQ(up.script->row.version, 1);
  EXPECT_FALSE(up.script->row.dirty);

  Rig down;
  down.at(3);
  stopDuringFirstText(down);
  // A step down is named by the version it would undo, here 2, while the mark it would have
  // written is for 1.
  EXPECT_EQ(down.engine->stepBy(-3).text(), "stopped by SIGTERM before the step down from version 2 started");
  EXPECT_EQ(down.script->calls, (Calls{"lock", "read", "write 2 true", "run down3", "write 2 false", "unlock"}));
}

// Raises the stop as the n-th version write starts: that write still completes, as a flight
// does that the server had finished when the stop came.
void stopAtWrite(Rig& rig, int n) {
  // The counter lives in the stored lambda, hence mutable. It counts single marks, because the
  // driver records each mark separately even when several arrive in one writeVersions call.
  rig.script->onCall = [&rig, n, writes = 0](const std::string& op) mutable {
    if (op == "write" && ++writes == n) rig.stop.request(SIGTERM);
  };
}

TEST(EngineStop, AfterTheFlightWithTheNextDirtyMarkThePreviousCleanMarkIsWrittenBack) {
  Rig up;
  stopAtWrite(up, 3);  // write 1 true, write 1 false, write 2 true
  EXPECT_EQ(up.engine->upAll().text(), "stopped by SIGTERM before the step up to version 2 started");
  // Without the last write the table would show 2 dirty although up2 was not sent, and the next
  // run would be refused for no reason.
  EXPECT_EQ(up.script->calls, (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true",
                                     "write 1 false", "unlock"}));
  EXPECT_EQ(up.script->row.version, 1);
  EXPECT_FALSE(up.script->row.dirty);

  Rig down;
  down.at(3);
  stopAtWrite(down, 3);  // write 2 true, write 2 false, write 1 true
  EXPECT_EQ(down.engine->stepBy(-3).text(), "stopped by SIGTERM before the step down from version 2 started");
  EXPECT_EQ(down.script->calls, (Calls{"lock", "read", "write 2 true", "run down3", "write 2 false", "write 1 true",
                                       "write 2 false", "unlock"}));
  // Going down, the state to restore is the version already reached, 2, not the target 1 whose
  // dirty mark was just written.
  EXPECT_EQ(down.script->row.version, 2);
  EXPECT_FALSE(down.script->row.dirty);
}

TEST(EngineStop, AtTheFirstDirtyMarkTheStartingStateIsWrittenBack) {
  Rig fresh;
  stopAtWrite(fresh, 1);
  EXPECT_EQ(fresh.engine->upAll().text(), "stopped by SIGTERM before the step up to version 1 started");
  // The first step has no earlier clean mark of this run to return to, so the state found by the
  // read is restored. Here that was no version, and writing it leaves the table without a row.
  EXPECT_EQ(fresh.script->calls, (Calls{"lock", "read", "write 1 true", "write -1 false", "unlock"}));
  EXPECT_EQ(fresh.script->row.version, -1);  // no row again
  EXPECT_FALSE(fresh.script->row.dirty);
}

TEST(EngineStop, AFlightThatTheStopCanceledEndsAtTheStateBeforeTheStep) {
  Rig rig;
  stopAtWrite(rig, 3);
  rig.script->failOnCall["write"] = 3;  // canceled after the clean mark of 1 committed
  // The Stopped kind makes the engine end as for a stop, with its own text, instead of returning
  // "write failed". It writes the clean mark of 1 again although the fake's row did not change.
  rig.script->failureIs["write"] = kovrin::Stopped;
  EXPECT_EQ(rig.engine->upAll().text(), "stopped by SIGTERM before the step up to version 2 started");
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true",
                                      "write 1 false", "unlock"}));
  EXPECT_EQ(rig.script->row.version, 1);
  EXPECT_FALSE(rig.script->row.dirty);
}

TEST(EngineStop, AStopBetweenTheEnginesLookAndTheDriversSendsNoTextAndWritesTheCleanMarkBack) {
  Rig rig;
  // beforeSend comes just before the driver's own look at the stop. At the second run the dirty
  // mark of 2 is already written, so the NotSent answer must lead to the same write back as a stop
  // noticed by the engine.
  rig.script->beforeSend = [&rig, runs = 0](const std::string& op) mutable {
    if (op == "run" && ++runs == 2) rig.stop.request(SIGTERM);
  };
  EXPECT_EQ(rig.engine->upAll().text(), "stopped by SIGTERM before the step up to version 2 started");
  EXPECT_EQ(rig.script->calls, (Calls{"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true",
                                      "run up2 (not sent)", "write 1 false", "unlock"}));
  EXPECT_EQ(rig.script->row.version, 1);
  EXPECT_FALSE(rig.script->row.dirty);
}

TEST(EngineStop, ForceAndDropDoNothingOnceStoppedAfterTheLock) {
  for (bool force : {true, false}) {
    Rig rig;
    rig.at(2);
    rig.script->onCall = [&rig](const std::string& op) {
      // The lock is still granted while the stop comes in, so it must be released even though no
      // work follows.
      if (op == "lock") rig.stop.request(SIGTERM);
    };
    const Error failure = force ? rig.engine->forceVersion(1) : rig.engine->dropAll();
    EXPECT_TRUE(failure.is(kovrin::Stopped));
    EXPECT_EQ(failure.text(), force ? "stopped by SIGTERM before the version was written"
                                    : "stopped by SIGTERM before anything was dropped");
    // force reads the table under the lock before it writes.
    EXPECT_EQ(rig.script->calls, force ? (Calls{"lock", "read", "unlock"}) : (Calls{"lock", "unlock"}));
    EXPECT_EQ(rig.script->row.version, 2);
  }
}

// A connection lost with a text or marks in flight: the outcome is unknown, and the failure
// says how to find out and what to force; the lock went with the connection.
TEST(EngineOutcomeUnknown, ALostTextNamesTheVersionsToForce) {
  Rig rig;
  rig.script->failOnCall["run"] = 2;
  rig.script->failureText["run"] = "the connection was lost";
  rig.script->failureIs["run"] = kovrin::ConnectionLost;
  // The unlock fails as well, but its text is missing from the expected result: once the
  // connection is lost, a failed unlock adds nothing worth reporting, unlike the joined failures
  // of a live connection.
  rig.script->failOnCall["unlock"] = 1;
  rig.script->failureIs["unlock"] = kovrin::ConnectionLost;
  EXPECT_EQ(rig.engine->upAll().text(),
            "the connection was lost\nthe outcome of the step up to version 2 is unknown: `version` shows 2 dirty "
            "either way; check the schema, then force 2 if the step took effect, or 1 if it did not");
  EXPECT_EQ(rig.script->row.version, 2);
  EXPECT_TRUE(rig.script->row.dirty);
}

// After a failed text the version table holds the step's target, dirty. The failure records
// what the text left, and carries one line that says where the database is whenever that
// target is not the obvious answer: after every failed down step, and after an up step only
// when the connection broke under its text.
TEST(EngineFailedText, OneLineSaysWhereTheDatabaseIs) {
  using Left = kovrin::FailedText::Left;
  struct Case {
    const char* name;
    bool down;
    bool oneTransaction;
    bool connectionLost;
    Left left;
    std::string advice;  // empty: the failure's own text alone
  };
  const std::string unknownDown =
      "the outcome of the step down from version 2 is unknown: `version` shows 1 dirty either way; check the "
      "schema, then force 1 if the step took effect, or 2 if it did not";
  const std::string between =
      "the database is between version 2 and version 1: the statements of the down text of 2 before the one that "
      "failed took effect (the version table reads 1, dirty); check by hand which did, finish or undo them, and "
      "force the version the database is then at";
  const std::string unknownUp =
      "the outcome of the step up to version 2 is unknown: `version` shows 2 dirty either way; check the schema, "
      "then force 2 if the step took effect, or 1 if it did not";
  // What is left follows from two flags. A text that is not one transaction leaves the statements
  // before the failure, connection lost or not. One that is leaves nothing, unless the connection
  // broke, when the commit may or may not have happened and the answer is unknown.
  const Case cases[] = {
      {"DownRolledBack", true, true, false, Left::nothing,
       "the database is still at version 2: the down text of 2 runs as one transaction and none of it took effect "
       "(the version table reads 1, dirty); once the cause is fixed, force 2 and run down again"},
      {"DownCutOffInOneTransaction", true, true, true, Left::unknown, unknownDown},
      {"DownStatementByStatement", true, false, false, Left::statementsBefore, between},
      {"DownStatementByStatementCutOff", true, false, true, Left::statementsBefore, between},
      {"UpRolledBack", false, true, false, Left::nothing, ""},
      {"UpStatementByStatement", false, false, false, Left::statementsBefore, ""},
      {"UpCutOffInOneTransaction", false, true, true, Left::unknown, unknownUp},
      {"UpStatementByStatementCutOff", false, false, true, Left::statementsBefore, unknownUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Both directions work between versions 1 and 2: down starts at 2 and targets 1, up starts at
    // 1 and targets 2. The up run ends at its first failing text, so step 3 is not reached.
    rig.at(c.down ? 2 : 1);
    rig.script->textIsOneTransaction = c.oneTransaction;
    rig.script->failOnCall["run"] = 1;
    if (c.connectionLost) rig.script->failureIs["run"] = kovrin::ConnectionLost;
    const Error failure = c.down ? rig.engine->stepBy(-1) : rig.engine->upAll();
    EXPECT_EQ(failure.text(), c.advice.empty() ? "run failed" : "run failed\n" + c.advice);
    EXPECT_EQ(failure.is(kovrin::ConnectionLost), c.connectionLost);
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(rig.engine->failedText().has_value());
    EXPECT_EQ(rig.engine->failedText()->left, c.left);
    // The record keeps the version the step started from, which is the one to force when the text
    // left nothing; the table itself holds the target.
    EXPECT_EQ(rig.engine->failedText()->step.from, c.down ? 2 : 1);
    EXPECT_EQ(rig.script->row.version, c.down ? 1 : 2);
    EXPECT_TRUE(rig.script->row.dirty);
  }
  // A text that was never sent left nothing to record: the state before it is written back.
  Rig stopped;
  stopped.at(2);
  stopped.script->beforeSend = [&](const std::string& op) {
    if (op == "run") stopped.stop.request(SIGTERM);
  };
  EXPECT_EQ(stopped.engine->stepBy(-1).text(), "stopped by SIGTERM before the step down from version 2 started");
  EXPECT_FALSE(stopped.engine->failedText().has_value());
  EXPECT_EQ(stopped.script->row.version, 2);
  EXPECT_FALSE(stopped.script->row.dirty);
}

TEST(EngineOutcomeUnknown, LostMarksSayTheStepDidNotStart) {
  Rig rig;
  rig.script->failOnCall["write"] = 3;  // the dirty mark of 2
  rig.script->failureText["write"] = "the connection was lost";
  rig.script->failureIs["write"] = kovrin::ConnectionLost;
  // Unlike a lost text, a lost mark leaves no doubt about the schema: up2 was not sent, so 1 is
  // the one version to force, whichever mark the table ended up with.
  EXPECT_EQ(rig.engine->upAll().text(),
            "the connection was lost\nthe version write's outcome is unknown, but the database is at version 1 and "
            "the step up to version 2 did not start: if `version` shows a dirty version, force 1");
}

}  // namespace

namespace {

// A text that gave up its lock wait at every attempt took no effect: the step stays dirty as the
// protocol leaves a failed step, and the failure says which version to force before running
// again, in either direction and whatever the dialect says of its failed texts.
TEST(EngineLockWaitGivenUp, SaysNothingOfTheStepTookEffectAndWhatToForce) {
  struct Case {
    bool down;
    const char* advice;
    Calls calls;
    int64_t row;
  } cases[] = {
      {false,
       "nothing of the step up to version 2 took effect, but `version` shows 2 dirty: once the table is free, force "
       "1 and run again",
       {"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true", "run up2", "unlock"},
       2},
      {true,
       "nothing of the step down from version 3 took effect, but `version` shows 2 dirty: once the table is free, "
       "force 3 and run again",
       {"lock", "read", "write 2 true", "run down3", "unlock"},
       2},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.down) rig.at(3);
    // The up run starts without a version, so up1 succeeds and the second text is the one that
    // gives up; the down run fails at its first. Both end with 2 dirty in the table, but the
    // version to force is the starting one: 1 going up, 3 going down.
    rig.script->failOnCall["run"] = c.down ? 1 : 2;
    rig.script->failureText["run"] = "migration failed: canceling statement due to lock timeout";
    rig.script->failureIs["run"] = kovrin::LockWaitGaveUp;
    const Error failure = c.down ? rig.engine->stepBy(-1) : rig.engine->upAll();
    // LockWaitGaveUp also answers to the broader StatementFailed, so code that handles failed
    // statements in general still recognises it.
    EXPECT_TRUE(failure.is(kovrin::StatementFailed));
    EXPECT_EQ(failure.text(), std::string("migration failed: canceling statement due to lock timeout\n") + c.advice);
    EXPECT_EQ(rig.script->calls, c.calls);
    EXPECT_EQ(rig.script->row.version, c.row);
    EXPECT_TRUE(rig.script->row.dirty);
  }
}

}  // namespace
