// The lease lock's own rules, over statements of the test's own (the statements each dialect
// sends are tested against the servers): the lock table's name, the run's stop that a lost lease
// requests, what a loss does to the work and the writes after it, the wait and its messages.
#include "engine/shared/lease.h"

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/duration.h"
#include "engine/shared/lease_locker.h"
#include "engine/stop.h"

namespace {

using kovrin::Error;
using kovrin::LeaseAttempt;
using kovrin::LeaseCheck;
using kovrin::LeaseRow;
using kovrin::Result;

TEST(LeaseTableName, IsTheVersionTablesNameWithLockAfterItCutToWhatTheServerKeeps) {
  const std::string long63(63, 'v');
  const std::string long64(64, 'v');
  // 30 two-byte characters: 60 bytes.
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xc3\xa9";
  struct Case {
    std::string table;
    kovrin::NameLimit limit;
    std::string lockTable;
  } cases[] = {
      {"schema_migrations", {63, true}, "schema_migrations_lock"},
      {"schema_migrations", {64, false}, "schema_migrations_lock"},
      {long63, {63, true}, std::string(58, 'v') + "_lock"},
      {long64, {64, false}, std::string(59, 'v') + "_lock"},
      // Never inside a character: 29 whole ones fit in the 58 bytes PostgreSQL leaves.
      {wide, {63, true}, wide.substr(0, 58) + "_lock"},
      {wide + "x", {63, true}, wide.substr(0, 58) + "_lock"},
      {wide + wide, {64, false}, (wide + wide).substr(0, 118) + "_lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(kovrin::leaseTableName(c.table, c.limit), c.lockTable) << c.table;
}

TEST(DurationText, WritesADurationAsTheOptionTakesIt) {
  using std::chrono::milliseconds;
  const std::pair<long long, const char*> cases[] = {{1000, "1s"},     {1500, "1.5s"},  {250, "0.25s"},  {60000, "1m"},
                                                     {90000, "1m30s"}, {3600000, "1h"}, {5400000, "90m"}};
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(kovrin::durationText(milliseconds(ms)), text) << ms;
    auto back = kovrin::durationInSeconds(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(std::llround(back.value * 1000), ms) << text;
  }
}

TEST(FollowingStop, IsRequestedWithTheRunsStopAndOnItsOwnWithoutIt) {
  kovrin::Stop run;
  {
    kovrin::Stop part(&run);
    EXPECT_FALSE(part.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    EXPECT_TRUE(part.requestFor("the loss of the database lease"));
    EXPECT_TRUE(part.requested());
    EXPECT_FALSE(run.requested());
    EXPECT_EQ(part.signalName(), "the loss of the database lease");
    EXPECT_EQ(part.signal(), 0);
  }
  kovrin::Stop part(&run);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.request(SIGTERM);
  });
  // The run's request wakes the part's waits.
  EXPECT_TRUE(part.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  later.join();
  EXPECT_EQ(part.signalName(), "SIGTERM");
  EXPECT_EQ(part.signal(), SIGTERM);
  // A stop that follows one already requested is requested from the start.
  kovrin::Stop latecomer(&run);
  EXPECT_TRUE(latecomer.requested());
  EXPECT_TRUE(latecomer.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
}

LeaseRow rowOf(const char* pid, bool ours, long long msLeft) {
  return LeaseRow{ours, "ci-7", pid, "kovrin-migrate", "2026-12-21 01:02:03+00", "2026-12-21 01:03:03+00", msLeft};
}

// Statements that answer as the test says, and record what was asked of them.
class ScriptedLease : public kovrin::LeaseStatements {
 public:
  std::deque<Result<LeaseAttempt>> takes;  // in turn; once empty: taken
  Result<LeaseCheck> renewals = LeaseCheck{true, {}};
  Result<LeaseCheck> confirms = LeaseCheck{true, {}};

  const std::string& table() const override { return table_; }
  Result<LeaseAttempt> take(const kovrin::LeaseClaim&, kovrin::LockDeadline) override {
    record("take");
    if (takes.empty()) return LeaseAttempt{true, {}};
    auto next = takes.front();
    takes.pop_front();
    return next;
  }
  Result<LeaseCheck> confirm(const kovrin::LeaseClaim&) override {
    record("confirm");
    return confirms;
  }
  Error release(const kovrin::LeaseClaim&) override {
    record("release");
    return {};
  }
  Error dropTable() override {
    record("drop table");
    return {};
  }
  std::optional<LeaseRow> current(const kovrin::LeaseClaim&) const override { return std::nullopt; }
  std::vector<kovrin::DriverStatement> takeStatements(const kovrin::LeaseClaim&) const override { return {}; }
  std::vector<kovrin::DriverStatement> confirmStatements(const kovrin::LeaseClaim&) const override { return {}; }
  std::vector<kovrin::DriverStatement> releaseStatements(const kovrin::LeaseClaim&) const override { return {}; }
  std::unique_ptr<kovrin::LeaseRenewal> renewal(const kovrin::Stop&) const override {
    return std::make_unique<Renewal>(const_cast<ScriptedLease&>(*this));
  }
  int count(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }

 private:
  struct Renewal : kovrin::LeaseRenewal {
    explicit Renewal(ScriptedLease& lease) : lease_(lease) {}
    Result<LeaseCheck> renew(const kovrin::LeaseClaim&, std::chrono::steady_clock::time_point) override {
      lease_.record("renew");
      return lease_.renewals;
    }
    ScriptedLease& lease_;
  };
  void record(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
  }
  std::string table_ = "schema_migrations_lock";
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class Notices : public kovrin::Observer {
 public:
  void notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

kovrin::LeaseClaim claim(std::chrono::milliseconds length) {
  kovrin::LeaseClaim c;
  c.name = "schema_migrations";
  c.owner = "0123456789abcdef0123456789abcdef";
  c.length = length;
  return c;
}

template <class Condition>
bool soon(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition())
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

// Whatever the renewal finds, a loss ends the work under way (the driver's stop, which its waits
// watch) and keeps every later write from being even attempted; the release still goes out.
TEST(LeaseLocker, ALossThatTheRenewalFindsStopsTheWorkAndEveryLaterWrite) {
  struct Case {
    const char* name;
    Result<LeaseCheck> renewal;
    std::string cause;
  } cases[] = {
      {"taken over", LeaseCheck{false, rowOf("4711", false, 50000)},
       "it was taken over by process 4711 on host ci-7 (application kovrin-migrate, since 2026-12-21 01:02:03+00, "
       "expires 2026-12-21 01:03:03+00 (in 50s))"},
      {"expired", LeaseCheck{false, rowOf("99", true, -20)},
       "it expired at 2026-12-21 01:03:03+00 before it was renewed"},
      {"gone", LeaseCheck{false, {}}, "it is gone"},
      {"failed", Error::make("server closed the connection"), "it could not be renewed: server closed the connection"},
  };
  for (const auto& c : cases) {
    kovrin::Stop run;
    kovrin::Stop driver(&run);
    ScriptedLease lease;
    lease.renewals = c.renewal;
    Notices notices;
    kovrin::LeaseLocker locker(lease, claim(std::chrono::milliseconds(30)), notices, driver, std::nullopt);
    ASSERT_FALSE(locker.lock(std::nullopt)) << c.name;
    ASSERT_TRUE(soon([&] { return driver.requested(); })) << c.name;
    EXPECT_FALSE(run.requested()) << c.name;
    EXPECT_EQ(driver.signalName(), "the loss of the database lease") << c.name;

    const Error write = locker.confirmHeld();
    EXPECT_TRUE(write.is(kovrin::LockLost)) << c.name;
    EXPECT_EQ(lease.count("confirm"), 0) << c.name << ": a proof was asked for after the loss";
    EXPECT_EQ(write.text().rfind("lost the database lock (the lease in schema_migrations_lock): " + c.cause, 0), 0u)
        << c.name << "\n"
        << write.text();
    const Error work = locker.whileHeld(Error::make("interrupted: the text was canceled on the server"));
    EXPECT_TRUE(work.is(kovrin::LockLost)) << c.name;
    EXPECT_EQ(work.text(), write.text() + "\ninterrupted: the text was canceled on the server") << c.name;
    // Work that completed before the loss stays done.
    EXPECT_FALSE(locker.whileHeld({})) << c.name;
    EXPECT_FALSE(locker.unlock()) << c.name;
    EXPECT_EQ(lease.count("release"), 1) << c.name;
  }
}

TEST(LeaseLocker, AProofThatFindsTheLeaseExpiredFailsTheWriteAndStopsTheRun) {
  kovrin::Stop run;
  kovrin::Stop driver(&run);
  ScriptedLease lease;
  lease.confirms = LeaseCheck{false, rowOf("99", true, -5)};
  kovrin::LeaseLocker locker(lease, claim(std::chrono::seconds(60)), kovrin::Observer::none(), driver, std::nullopt);
  ASSERT_FALSE(locker.lock(std::nullopt));
  EXPECT_TRUE(locker.confirmHeld().is(kovrin::LockLost));
  EXPECT_TRUE(driver.requested());
  EXPECT_TRUE(locker.confirmHeld().is(kovrin::LockLost));
  EXPECT_EQ(lease.count("confirm"), 1);
  EXPECT_FALSE(locker.unlock());
}

// A lease that had not expired was released as the attempt went out: it was taken fresh, and
// nobody's lease was taken over.
TEST(LeaseLocker, ATakeOverIsNamedOnlyWhereTheLeaseBeforeHadExpired) {
  for (long long msLeft : {-1500LL, 2000LL}) {
    kovrin::Stop run;
    kovrin::Stop driver(&run);
    ScriptedLease lease;
    lease.takes.push_back(LeaseAttempt{true, rowOf("4711", false, msLeft)});
    Notices notices;
    kovrin::LeaseLocker locker(lease, claim(std::chrono::seconds(60)), notices, driver, std::nullopt);
    ASSERT_FALSE(locker.lock(std::nullopt));
    if (msLeft < 0) {
      ASSERT_EQ(notices.lines.size(), 1u);
      EXPECT_EQ(notices.lines[0],
                "took over the database lock from process 4711 on host ci-7 (application kovrin-migrate, since "
                "2026-12-21 01:02:03+00, expires 2026-12-21 01:03:03+00 (expired)), whose lease in "
                "schema_migrations_lock had expired");
    } else {
      EXPECT_TRUE(notices.lines.empty()) << notices.lines[0];
    }
    EXPECT_FALSE(locker.unlock());
  }
}

// As the session lock's wait: the deadline gives up with the timeout and the holder; the wait
// that opening bounds itself ends with "can't acquire lock" and the holder; a stop ends either.
TEST(LeaseLocker, AWaitGivesUpWithTheHolderNamedOrOnTheStop) {
  const std::string holder =
      "database lock held by process 4711 on host ci-7 (application kovrin-migrate, since 2026-12-21 01:02:03+00, "
      "expires 2026-12-21 01:03:03+00 (in 9s))";
  struct Case {
    const char* name;
    bool deadline;
    bool stop;
    const Error& kind;
    std::string text;
  } cases[] = {
      {"deadline", true, false, kovrin::LockTimeout, "timeout: can't acquire database lock\n" + holder},
      {"opening's limit", false, false, kovrin::CantAcquireLock, "can't acquire lock\n" + holder},
      {"stop", true, true, kovrin::Stopped,
       "interrupted by SIGTERM while waiting for the database lock (the lease in schema_migrations_lock): it was "
       "not taken"},
  };
  for (const auto& c : cases) {
    kovrin::Stop run;
    kovrin::Stop driver(&run);
    ScriptedLease lease;
    for (int i = 0; i < 1000; ++i) lease.takes.push_back(LeaseAttempt{false, rowOf("4711", false, 8100)});
    kovrin::LeaseLocker locker(lease, claim(std::chrono::seconds(60)), kovrin::Observer::none(), driver,
                               std::chrono::seconds(1));
    std::thread stopper([&] {
      if (!c.stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      run.request(SIGTERM);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.stop ? 30000 : 300);
    const Error failure = locker.lock(c.deadline ? kovrin::LockDeadline(deadline) : std::nullopt);
    stopper.join();
    EXPECT_TRUE(failure.is(c.kind)) << c.name << ": " << failure.text();
    EXPECT_EQ(failure.text(), c.text) << c.name;
    EXPECT_GE(lease.count("take"), 1) << c.name;
    EXPECT_TRUE(locker.unlock().is(kovrin::NotLocked)) << c.name;
  }
}

}  // namespace
