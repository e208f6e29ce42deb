// The lease lock (x-lock=lease) against the servers: a holder that is killed, paused past its
// lease, or whose renewal is cut; the session lock taken beside it on a direct connection; drop.
// The leases are a few seconds long, so that the waits for their expiry stay short.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/wire_proxy.h"

namespace reliability {
namespace {

using kovrin::testing::WireProxy;

constexpr int kRunSeconds = 60;
const char* const kLockTable = "schema_migrations_lock";

std::string quoted(const ScratchDatabase& db, const std::string& name) {
  return db.dialect() == Dialect::postgres ? "\"" + name + "\"" : "`" + name + "`";
}

bool lockTableExists(const ScratchDatabase& db) { return driver_testing::tableExists(db, "", kLockTable); }

// The rows of the lock table; 0 when there is none.
int leaseRows(const ScratchDatabase& db) {
  if (!lockTableExists(db)) return 0;
  return std::stoi(db.scalar("SELECT count(*) FROM " + quoted(db, kLockTable)).value_or("-1"));
}

// True once the lease has been renewed since it was taken.
bool renewed(const ScratchDatabase& db) {
  if (!lockTableExists(db)) return false;
  return db.scalar("SELECT count(*) FROM " + quoted(db, kLockTable) + " WHERE renewed_at > taken_at") == "1";
}

// The step the holders are caught in: its text writes the settings table.
constexpr long long kStep = 2121;

// A database at the version before kStep whose step to kStep waits, for as long as the holder
// keeps its lock on the table that the step writes.
struct BlockedStep {
  std::unique_ptr<ScratchDatabase> db;
  std::unique_ptr<HeldConnection> holder;

  explicit BlockedStep(Dialect dialect) : db(migratedDatabase(dialect)) {
    stepDownTo(*db, kStep - 1);
    holder = std::make_unique<HeldConnection>(*db);
    if (dialect == Dialect::postgres) {
      holder->exec("BEGIN");
      holder->exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
    } else {
      holder->exec("LOCK TABLES `system` WRITE");
    }
  }
  bool waitsInTheStep(ToolProcess& run) const {
    return eventually(kRunSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !run.running(); }) &&
           run.running();
  }
  void letGo() {
    holder->exec(db->dialect() == Dialect::postgres ? "COMMIT" : "UNLOCK TABLES");
    holder.reset();
  }
};

class LeaseHolder : public driver_testing::DialectTest {};

// The holder's connection goes with it, and with it the session lock; the lease stays until it
// expires. The next run names the holder while it waits, then takes the lease over and finds
// the step the holder was in dirty.
TEST_P(LeaseHolder, KilledMidStepIsWaitedForNamedAndTakenOverWithTheStepDirty) {
  BlockedStep step(GetParam());
  const std::string lease = "x-lock=lease&x-lock-lease=6s";
  ToolProcess killed(*step.db, {"up"}, lease);
  ASSERT_TRUE(step.waitsInTheStep(killed)) << killed.errSoFar();
  // Killed right after a renewal, the lease has nearly its whole length left.
  ASSERT_TRUE(eventually(10, [&] { return renewed(*step.db); }));
  const std::string session = blockedSession(*step.db, Wait::tableLock);
  killed.kill(SIGKILL);
  killed.wait(10);
  // A server that does not notice a client that is gone while its statement waits (MySQL,
  // PostgreSQL before 14) keeps its session, and with it the session lock, until an operator
  // ends it.
  if (GetParam() == Dialect::mysql || !testServerRow(*step.db).checksClient) killSession(*step.db, session);

  // status names the lease's holder while the lease lasts, with its expiry, and waits for nothing.
  ToolRun seen = step.db->migrate({"status"}, lease, kRunSeconds);
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("\ndatabase lock held by process " + std::to_string(killed.pid()) + " on host "),
            std::string::npos)
      << seen.out;
  EXPECT_NE(seen.out.find(", expires "), std::string::npos) << seen.out;

  ToolProcess next(*step.db, {"up"}, lease);
  const std::string holder = "the database lock held by process " + std::to_string(killed.pid()) + " on host ";
  EXPECT_TRUE(eventually(kRunSeconds, [&] { return next.errSoFar().find(holder) != std::string::npos; }))
      << next.errSoFar();
  ToolRun end = next.wait(kRunSeconds);
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(err.find("took over the database lock from process " + std::to_string(killed.pid())), std::string::npos)
      << end.err;
  EXPECT_NE(err.find("up: Dirty database version " + std::to_string(kStep) + ". Fix and force version.\n"),
            std::string::npos)
      << end.err;
  EXPECT_EQ(versionRow(*step.db), std::to_string(kStep) + "/true");
  EXPECT_EQ(leaseRows(*step.db), 0);
  step.letGo();
}

// The renewal's connection breaks while the run waits inside a step: the run stops at once,
// its text is canceled, nothing more is written, and its lease is released.
TEST_P(LeaseHolder, ARenewalCutByTheNetworkStopsTheRunAndNothingIsWrittenAfterTheLoss) {
  BlockedStep step(GetParam());
  recordVersionWrites(*step.db);
  std::string host;
  int port = 0;
  ASSERT_TRUE(serverAddress(*step.db, host, port));
  WireProxy proxy(GetParam(), host, port);
  ToolProcess run({std::string("-driver=") + kovrin::testing::dialectName(GetParam()),
                   "-dsn=" + dsnThrough(*step.db, proxy, "x-lock=lease&x-lock-lease=3s"), "up"});
  ASSERT_TRUE(step.waitsInTheStep(run)) << run.errSoFar();
  const size_t writesBefore = takeVersionWrites(*step.db).size();
  recordVersionWrites(*step.db);
  // The renewal's connection, opened for the first renewal, extends the lease and never reads
  // the version table, as the run's own connection does.
  auto renewal = [](const std::vector<std::string>& statements) {
    bool renews = false;
    for (const auto& s : statements) {
      if (s.find("SELECT version, dirty FROM") != std::string::npos) return false;
      if (s.find("UPDATE") != std::string::npos && s.find("schema_migrations_lock") != std::string::npos) renews = true;
    }
    return renews;
  };
  ASSERT_TRUE(eventually(10, [&] { return proxy.cutConnections(renewal) == 1; }));
  ToolRun end = run.wait(kRunSeconds);
  const std::string err = withoutLogPrefix(end.err);
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(err.find("up: lost the database lock (the lease in schema_migrations_lock): it could not be renewed: "),
            std::string::npos)
      << end.err;
  EXPECT_GT(writesBefore, 0u);
  EXPECT_TRUE(takeVersionWrites(*step.db).empty()) << "a version was written after the lease was lost";
  EXPECT_EQ(versionRow(*step.db), std::to_string(kStep) + "/true");
  EXPECT_EQ(leaseRows(*step.db), 0);
  step.letGo();
}

// On a direct connection to one server the lease comes with the session lock, so that a run
// without the lease waits for one with it; through a pooler and on a cluster only the lease is
// taken.
TEST_P(LeaseHolder, OnOneServerTheSessionLockIsHeldBesideTheLease) {
  auto db = migratedDatabase(GetParam());
  auto leased = driver_testing::openOn(*db, "x-lock=lease&x-lock-lease=2s");
  ASSERT_FALSE(leased->lock());
  EXPECT_EQ(leaseRows(*db), 1);
  ToolProcess plain(*db, {"force", kovrin::testing::newest()});
  EXPECT_TRUE(eventually(kRunSeconds, [&] { return !blockedSession(*db, Wait::toolLock).empty(); }))
      << plain.errSoFar();
  ASSERT_FALSE(leased->unlock());
  ToolRun end = plain.wait(kRunSeconds);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(leaseRows(*db), 0);
}

// The lock table stays while the lease is held, and goes with its release.
TEST_P(LeaseHolder, DropKeepsTheLeaseUntilItIsDoneAndLeavesNoLockTable) {
  auto db = migratedDatabase(GetParam());
  auto d = driver_testing::openOn(*db, "x-lock=lease&x-lock-lease=2s");
  ASSERT_FALSE(d->lock());
  ASSERT_FALSE(d->dropTables());
  EXPECT_EQ(leaseRows(*db), 1);
  EXPECT_FALSE(driver_testing::tableExists(*db, "", "schema_migrations"));
  ASSERT_FALSE(d->unlock());
  EXPECT_FALSE(lockTableExists(*db));
  const std::string schema = GetParam() == Dialect::postgres ? "current_schema()" : "DATABASE()";
  EXPECT_EQ(db->scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = " + schema), "0");
}

INSTANTIATE_TEST_SUITE_P(Dialects, LeaseHolder, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         driver_testing::dialectParamName);

}  // namespace
}  // namespace reliability
