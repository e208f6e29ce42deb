// Runs through the PgBouncers that the test command starts in front of the scratch PostgreSQL
// (default settings, one per pooling mode). Session pooling keeps a client on one server
// connection, so the database lock holds; transaction pooling moves a client between server
// connections after every statement, so a session lock lands on whichever one the lock
// statement got. The tool refuses a pooler unless told that it pins sessions, and whatever it
// is told it never runs a migration text twice or leaves the lock behind.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "cmd/migrate/program_dialects.h"
#include "engine/driver.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/server_url.h"
#include "support/test_stop.h"
#include "support/transcript.h"

namespace reliability {
namespace {

constexpr int kRuns = 8;
constexpr int kRunSeconds = 240;
const char* const kRefusal = "the database lock needs a direct connection or session pooling";

// The pooler's URL for `db`, or empty when the test command started no pooler.
std::string throughPooler(const char* variable, const ScratchDatabase& db, const std::string& query = "") {
  const char* url = std::getenv(variable);
  if (!url || !*url) return "";
  return kovrin::testing::parsePgUrl(url).forDatabase(db.name(), query);
}

const char* const kSession = "KOVRIN_TEST_PGBOUNCER_SESSION_URL";
const char* const kTransaction = "KOVRIN_TEST_PGBOUNCER_TRANSACTION_URL";

int advisoryLocks(const ScratchDatabase& db) {
  return std::stoi(db.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                             "database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                       .value_or("-1"));
}

std::vector<ToolRun> concurrentUps(const std::string& url) {
  std::vector<std::unique_ptr<ToolProcess>> runs;
  for (int i = 0; i < kRuns; ++i)
    runs.push_back(std::make_unique<ToolProcess>(std::vector<std::string>{"-driver=postgres", "-dsn=" + url, "up"}));
  std::vector<ToolRun> ends;
  for (auto& run : runs) ends.push_back(run->wait(kRunSeconds));
  return ends;
}

// How often each version's dirty mark was written: the mark precedes every sending of its text.
std::map<long long, int> dirtyMarks(const std::vector<Write>& writes) {
  std::map<long long, int> marks;
  for (const auto& w : writes)
    if (w.dirty) ++marks[w.version];
  return marks;
}

TEST(PoolerSessionMode, EightUpsWithThePinningOptionApplyEachVersionOnce) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kSession, db, "x-pooler=session");
  if (url.empty()) GTEST_SKIP() << kSession << " is not set";
  recordVersionWrites(db);
  for (const auto& run : concurrentUps(url)) {
    const std::string err = withoutLogPrefix(run.err);
    const std::string failure = err.substr(err.find('\n') + 1);  // after the pooler notice
    EXPECT_TRUE(run.status == 0 || (run.status == 1 && isLockTimeout(failure, "up"))) << run.status << "\n" << run.err;
    if (run.status == 0) {
      EXPECT_EQ(run.out, versionReport(kovrin::testing::newestVersion(), false));
    }
    EXPECT_NE(err.find("connected through a connection pooler: x-pooler=session"), std::string::npos) << run.err;
  }
  auto writes = takeVersionWrites(db);
  EXPECT_TRUE(stepsNeverOverlap(writes));
  for (const auto& [version, marks] : dirtyMarks(writes)) EXPECT_EQ(marks, 1) << "version " << version;
  std::vector<long long> marked;
  for (const auto& [version, marks] : dirtyMarks(writes)) marked.push_back(version);
  EXPECT_EQ(marked, std::vector<long long>(kovrin::testing::embeddedVersions().begin(),
                                           kovrin::testing::embeddedVersions().end()));
  EXPECT_EQ(versionRow(db), kovrin::testing::newest() + "/false");
  EXPECT_TRUE(eventually(5, [&] { return advisoryLocks(db) == 0; })) << advisoryLocks(db) << " advisory locks left";
}

TEST(PoolerTransactionMode, EveryRunRefusesBeforeWritingAnything) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kTransaction, db);
  if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
  for (const auto& run : concurrentUps(url)) {
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(kRefusal), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "0");
  EXPECT_EQ(advisoryLocks(db), 0);
}

TEST(PoolerSessionMode, WithoutThePinningOptionTheRunRefuses) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kSession, db);
  if (url.empty()) GTEST_SKIP() << kSession << " is not set";
  ToolProcess run({"-driver=postgres", "-dsn=" + url, "version"});
  ToolRun end = run.wait(60);
  EXPECT_EQ(end.status, 2) << end.err;
  EXPECT_NE(end.err.find(kRefusal), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("x-pooler=session"), std::string::npos) << end.err;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "0");
}

// Through a pooler every version write first proves, inside its transaction, that its server
// connection holds the run's lock; here a text released the lock on that connection.
TEST(PoolerSessionMode, AVersionWriteOnAConnectionWithoutTheLockIsRefused) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kSession, db, "x-pooler=session");
  if (url.empty()) GTEST_SKIP() << kSession << " is not set";
  auto opened = kovrin::openDriver(url, kovrin::testing::unstopped());
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  auto& d = *opened.value;
  ASSERT_FALSE(d.lock());
  ASSERT_FALSE(d.writeVersion(1, false));
  ASSERT_FALSE(d.runText("SELECT pg_advisory_unlock_all()"));
  auto failure = d.writeVersion(2, true);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure.text().rfind("the version was not written: the server connection of this transaction does not "
                                 "hold the run's database lock; the likely cause is a connection pooler",
                                 0),
            0u)
      << failure.text();
  EXPECT_EQ(versionRow(db), "1/false");
  EXPECT_TRUE(d.unlock());
}

// The option wrongly claims pinning: each run finds out that its lock, its unlock or its
// version write went to another server connection, and fails; none runs a text twice, none
// leaves the lock behind, none succeeds over a database it did not finish.
TEST(PoolerTransactionMode, AWrongPinningClaimNeverRunsATextTwiceOrStrandsTheLock) {
  constexpr int kTrials = 3;
  for (int trial = 0; trial < kTrials; ++trial) {
    ScratchDatabase db(Dialect::postgres);
    const std::string url = throughPooler(kTransaction, db, "x-pooler=session");
    if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
    recordVersionWrites(db);
    bool anySucceeded = false;
    for (const auto& run : concurrentUps(url)) {
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status << "\n" << run.err;
      if (run.status == 0) anySucceeded = true;
    }
    EXPECT_TRUE(eventually(5, [&] { return advisoryLocks(db) == 0; }))
        << "trial " << trial << ": " << advisoryLocks(db) << " advisory locks left";
    const std::string row = versionRow(db);
    auto writes = takeVersionWrites(db);
    for (const auto& [version, marks] : dirtyMarks(writes))
      EXPECT_EQ(marks, 1) << "trial " << trial << ": the text of version " << version << " was sent " << marks
                          << " times";
    if (anySucceeded) {
      EXPECT_EQ(row, kovrin::testing::newest() + "/false") << "trial " << trial << ": a run exited 0";
    }
  }
}

// A run ended (killed) while its session lock sat on a pooled server connection: in transaction
// pooling the pooler keeps that connection open, and the lock with it. A direct run then waits
// at opening, names the holder, and goes on once the operator ends that server process.
TEST(PoolerTransactionMode, AStrandedLockIsNamedAndFreedByEndingItsHolder) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kTransaction, db);
  if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
  {
    std::unique_ptr<PGconn, decltype(&PQfinish)> killedRun(PQconnectdb(url.c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(killedRun.get()), CONNECTION_OK) << PQerrorMessage(killedRun.get());
    const std::string key = kovrin::testing::expectedLockKey(db);
    const char* params[] = {key.c_str()};
    PGresult* r = PQexecParams(killedRun.get(), "SELECT pg_advisory_lock($1)", 1, nullptr, params, nullptr, nullptr, 0);
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(killedRun.get());
    PQclear(r);
  }
  const std::string holder = db.scalar(
                                   "SELECT pid::text FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                   "database = (SELECT oid FROM pg_database WHERE datname = current_database())")
                                 .value_or("");
  ASSERT_FALSE(holder.empty()) << "the pooler did not keep the lock";

  ToolProcess run(db, {"version"});
  const std::string line = "waiting for the database lock held by server process " + holder + " (";
  ASSERT_TRUE(eventually(10, [&] { return run.errSoFar().find(line) != std::string::npos; })) << run.errSoFar();
  EXPECT_NE(run.errSoFar().find("client 127.0.0.1, since "), std::string::npos) << run.errSoFar();
  EXPECT_NE(run.errSoFar().find(", state idle)"), std::string::npos) << run.errSoFar();
  killSession(db, holder);
  ToolRun end = run.wait(30);
  EXPECT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(advisoryLocks(db), 0);
}

}  // namespace
}  // namespace reliability
