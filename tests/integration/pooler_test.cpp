// Runs through the PgBouncers that the test command starts in front of the scratch PostgreSQL
// (default settings, one per pooling mode). Session pooling keeps a client on one server
// connection, so the database lock holds; transaction pooling moves a client between server
// connections after every statement, so a session lock lands on whichever one the lock
// statement got. The tool refuses a pooler unless told that it pins sessions or that the lock
// is a lease, and whatever it is told it never runs a migration text twice or leaves the lock
// behind. Statement pooling carries no transaction of several statements at all.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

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
const char* const kStatement = "KOVRIN_TEST_PGBOUNCER_STATEMENT_URL";

// The rows of the lease's table; 0 when there is none.
int leaseRows(const ScratchDatabase& db) {
  if (db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'schema_migrations_lock'") != "1")
    return 0;
  return std::stoi(db.scalar("SELECT count(*) FROM schema_migrations_lock").value_or("-1"));
}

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
  EXPECT_NE(end.err.find("x-lock=lease"), std::string::npos) << end.err;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "0");
}

// The lease needs no server-side session: through transaction pooling every run succeeds, one
// after the other, and none leaves its lease or a session lock behind.
TEST(PoolerTransactionMode, EightUpsWithTheLeaseApplyEachVersionOnceAndLeaveNoLockBehind) {
  ScratchDatabase db(Dialect::postgres);
  const std::string url = throughPooler(kTransaction, db, "x-lock=lease&x-lock-lease=5s");
  if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
  recordVersionWrites(db);
  for (const auto& run : concurrentUps(url)) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, versionReport(kovrin::testing::newestVersion(), false));
  }
  auto writes = takeVersionWrites(db);
  EXPECT_TRUE(stepsNeverOverlap(writes));
  for (const auto& [version, marks] : dirtyMarks(writes)) EXPECT_EQ(marks, 1) << "version " << version;
  EXPECT_EQ(dirtyMarks(writes).size(), kovrin::testing::versionCount());
  EXPECT_EQ(versionRow(db), kovrin::testing::newest() + "/false");
  EXPECT_EQ(leaseRows(db), 0);
  EXPECT_EQ(advisoryLocks(db), 0);
}

// A holder stopped (SIGSTOP) inside a step past its lease, while another run takes the lease
// over and repairs the version: once it runs again it writes nothing and fails with its loss.
TEST(PoolerTransactionMode, AHolderPausedPastItsLeaseWritesNothingOnceItRunsAgain) {
  constexpr long long kStep = 2121;  // its text writes the settings table
  auto db = migratedDatabase(Dialect::postgres);
  stepDownTo(*db, kStep - 1);
  const std::string url = throughPooler(kTransaction, *db, "x-lock=lease&x-lock-lease=2s");
  if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
  auto holder = std::make_unique<HeldConnection>(*db);
  holder->exec("BEGIN");
  holder->exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
  ToolProcess paused({"-driver=postgres", "-dsn=" + url, "up"});
  ASSERT_TRUE(eventually(60, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !paused.running(); }) &&
              paused.running())
      << paused.errSoFar();
  paused.kill(SIGSTOP);
  // The step's text completes on the server while its run is stopped.
  holder->exec("COMMIT");
  holder.reset();
  ASSERT_TRUE(eventually(30, [&] {
    return db->scalar("SELECT count(*) FROM schema_migrations_lock WHERE expires_at <= clock_timestamp()") == "1";
  }));
  ToolRun repair = ToolProcess({"-driver=postgres", "-dsn=" + url, "force", std::to_string(kStep)}).wait(60);
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_NE(repair.err.find("took over the database lock from process " + std::to_string(paused.pid())),
            std::string::npos)
      << repair.err;
  recordVersionWrites(*db);
  paused.kill(SIGCONT);
  ToolRun end = paused.wait(60);
  EXPECT_EQ(end.status, 1) << end.err;
  EXPECT_NE(
      withoutLogPrefix(end.err).find("up: lost the database lock (the lease in schema_migrations_lock): it is gone"),
      std::string::npos)
      << end.err;
  EXPECT_TRUE(takeVersionWrites(*db).empty()) << "the paused run wrote a version after it lost its lease";
  EXPECT_EQ(versionRow(*db), std::to_string(kStep) + "/false");
  EXPECT_EQ(leaseRows(*db), 0);
}

// Statement pooling refuses every transaction of several statements, and a version write is one:
// the run says so, whatever lock it was told to take, and writes nothing.
TEST(PoolerStatementMode, ARunIsRefusedInWordsThatNameStatementPooling) {
  for (const char* lock : {"x-pooler=session", "x-lock=lease"}) {
    ScratchDatabase db(Dialect::postgres);
    const std::string url = throughPooler(kStatement, db, lock);
    if (url.empty()) GTEST_SKIP() << kStatement << " is not set";
    ToolRun end = ToolProcess({"-driver=postgres", "-dsn=" + url, "up"}).wait(60);
    EXPECT_EQ(end.status, 1) << lock << "\n" << end.err;
    EXPECT_NE(end.err.find("statement pooling cannot carry a migration"), std::string::npos) << lock << "\n" << end.err;
    EXPECT_EQ(versionRow(db), "none") << lock;
    EXPECT_EQ(leaseRows(db), 0) << lock;
  }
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

// The server processes that hold an advisory lock in the database, in order.
std::set<std::string> advisoryLockHolders(const ScratchDatabase& db) {
  std::set<std::string> pids;
  for (const auto& row : db.query("SELECT pid::text FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                  "database = (SELECT oid FROM pg_database WHERE datname = current_database())"))
    pids.insert(row[0].value_or(""));
  return pids;
}

// The server processes whose stranded lock a run said it left, as they served another client.
std::set<std::string> leftAsTheyAre(const std::string& err) {
  static const std::regex left("server process ([0-9]+) still holds it and serves another client");
  std::set<std::string> pids;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), left); it != std::sregex_iterator(); ++it)
    pids.insert((*it)[1].str());
  return pids;
}

// The option wrongly claims pinning: each run finds out that its lock, its unlock or its
// version write went to another server connection, and fails; none runs a text twice, none
// succeeds over a database it did not finish, and none leaves the lock behind without saying
// so: a stranded lock whose server connection served another client all the while it was given
// is left (ending it would end that client's work), and the run names its server process.
TEST(PoolerTransactionMode, AWrongPinningClaimNeverRunsATextTwiceOrStrandsTheLock) {
  constexpr int kTrials = 3;
  for (int trial = 0; trial < kTrials; ++trial) {
    ScratchDatabase db(Dialect::postgres);
    const std::string url = throughPooler(kTransaction, db, "x-pooler=session");
    if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
    recordVersionWrites(db);
    bool anySucceeded = false;
    std::set<std::string> named;
    for (const auto& run : concurrentUps(url)) {
      EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status << "\n" << run.err;
      if (run.status == 0) anySucceeded = true;
      for (const std::string& pid : leftAsTheyAre(run.err)) named.insert(pid);
    }
    auto unnamed = [&] {
      std::set<std::string> left = advisoryLockHolders(db);
      for (const std::string& pid : named) left.erase(pid);
      return left;
    };
    EXPECT_TRUE(eventually(5, [&] { return unnamed().empty(); }))
        << "trial " << trial << ": " << unnamed().size() << " advisory locks left that no run named";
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

// With x-pooler=session set wrongly, an unlock lands on another server connection than the one
// that holds the lock. That one is ended while it is idle (which releases the lock), but never
// while it serves another client (here one inside a transaction): the run waits a moment for it
// to become idle, and otherwise leaves it as it is and says so.
TEST(PoolerTransactionMode, AStrandedLockIsEndedOnlyOnceItsServerConnectionIsIdle) {
  struct Case {
    const char* name;
    bool otherCommitsSoon;  // the other client's transaction ends while the unlock waits
    const char* said;
    int locksLeft;
  };
  const Case cases[] = {
      {"busy throughout", false,
       "still holds it and serves another client (state idle in transaction), so it was left "
       "as it is",
       2},
      // Released where the run's next statement lands on it, or ended from another connection.
      {"idle soon", true, "which held it", 0},
  };
  for (const Case& c : cases) {
    ScratchDatabase db(Dialect::postgres);
    const std::string url = throughPooler(kTransaction, db, "x-pooler=session");
    if (url.empty()) GTEST_SKIP() << kTransaction << " is not set";
    auto opened = kovrin::openDriver(url, kovrin::testing::unstopped());
    ASSERT_TRUE(opened.ok()) << opened.error.text();
    auto& d = *opened.value;
    ASSERT_FALSE(d.lock());
    const std::string holder = db.scalar(
                                     "SELECT pid::text FROM pg_locks WHERE locktype = 'advisory' AND granted AND "
                                     "database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                                     "LIMIT 1")
                                   .value_or("");
    // The pool's one idle server connection, the holder's, goes to the next client that begins.
    std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb(throughPooler(kTransaction, db).c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK) << PQerrorMessage(other.get());
    auto exec = [&](const char* sql) {
      std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(other.get(), sql), &PQclear);
      const ExecStatusType status = PQresultStatus(r.get());
      if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        return "failed: " + std::string(PQerrorMessage(other.get()));
      return std::string(PQntuples(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : "");
    };
    ASSERT_EQ(exec("BEGIN"), "") << c.name;
    ASSERT_EQ(exec("SELECT pg_backend_pid()::text"), holder) << c.name << ": the pooler chose another connection";
    auto unlocked = std::async(std::launch::async, [&] { return d.unlock(); });
    if (c.otherCommitsSoon) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(exec("COMMIT"), "") << c.name;
    }
    const kovrin::Error failure = unlocked.get();
    EXPECT_NE(failure.text().find("server process " + holder + (c.otherCommitsSoon ? ", " : " ") + c.said),
              std::string::npos)
        << c.name << "\n"
        << failure.text();
    if (!c.otherCommitsSoon) {
      EXPECT_EQ(exec("SELECT 'still in its transaction'"), "still in its transaction") << c.name;
      EXPECT_EQ(exec("COMMIT"), "") << c.name;
    }
    EXPECT_EQ(advisoryLocks(db), c.locksLeft) << c.name;
    killSession(db, holder);
    EXPECT_TRUE(eventually(5, [&] { return advisoryLocks(db) == 0; })) << c.name;
  }
}

}  // namespace
}  // namespace reliability
