// The operator's stop ends the MySQL statement in flight on the server:
// a migration text and the wait for the named lock both come back as failures, nothing
// of them keeps running, and the connection stays usable for the unlock that follows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "engine/shared/lock_key.h"
#include "engine/stop.h"
#include "support/driver_fixture.h"
#include "support/eventually.h"
#include "support/test_db.h"

namespace driver_testing {
namespace {

using kovrin::testing::HeldConnection;

using kovrin::testing::eventually;

std::string statementsLike(const ScratchDatabase& db, const std::string& pattern) {
  return db
      .scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE '" + pattern +
              "'")
      .value_or("");
}

class MysqlStop : public ::testing::TestWithParam<int> {
 protected:
  // Requests the stop once the server shows a statement matching `pattern`.
  std::thread signalWhenRunning(const ScratchDatabase& db, const std::string& pattern) {
    return std::thread([this, &db, pattern, signal = GetParam()] {
      eventually(30, [&] { return statementsLike(db, pattern) != "0"; });
      stop_.request(signal);
    });
  }

  kovrin::Stop stop_;
};

std::string canceledBy(int signal) { return "canceled by " + kovrin::signalName(signal); }

TEST_P(MysqlStop, EndsTheRunningTextOnTheServer) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db, "", stop_);
  ASSERT_FALSE(d->lock());
  auto raiser = signalWhenRunning(db, "SELECT SLEEP(60)%");
  auto e = d->runText("SELECT SLEEP(60); CREATE TABLE after_sleep (x int);");
  raiser.join();
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("migration failed"), std::string::npos) << e.text();
  EXPECT_NE(e.text().find(canceledBy(GetParam())), std::string::npos) << e.text();
  EXPECT_TRUE(eventually(5, [&] { return statementsLike(db, "SELECT SLEEP%") == "0"; }));
  EXPECT_FALSE(tableExists(db, "", "after_sleep"));
  // Once a stop was asked for, no further text is sent; the bookkeeping still works.
  auto refused = d->runText("CREATE TABLE later_t (x int);");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.text().find(canceledBy(GetParam())), std::string::npos) << refused.text();
  EXPECT_FALSE(tableExists(db, "", "later_t"));
  EXPECT_FALSE(d->writeVersion(7, true));
  EXPECT_EQ(versionRows(db), "7/true");
  EXPECT_FALSE(d->unlock());
  EXPECT_EQ(db.scalar("SELECT IS_FREE_LOCK('" + kovrin::mysqlLockKey(db.name(), "schema_migrations") + "')"), "1");
}

TEST_P(MysqlStop, EndsTheWaitForTheNamedLock) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db, "", stop_);
  const std::string key = kovrin::mysqlLockKey(db.name(), "schema_migrations");
  HeldConnection holder(db);
  ASSERT_EQ(holder.query("SELECT GET_LOCK('" + key + "', 0)")[0][0], "1");
  auto raiser = signalWhenRunning(db, "SELECT GET_LOCK%");
  auto e = d->lock();
  raiser.join();
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("try lock failed"), std::string::npos) << e.text();
  EXPECT_NE(e.text().find(canceledBy(GetParam())), std::string::npos) << e.text();
  // The server lists the killed statement until its thread has ended it.
  EXPECT_TRUE(eventually(5, [&] { return statementsLike(db, "SELECT GET_LOCK%") == "0"; }));
  holder.exec("SELECT RELEASE_LOCK('" + key + "')");
  EXPECT_EQ(db.scalar("SELECT IS_FREE_LOCK('" + key + "')"), "1");
  EXPECT_TRUE(d->lock()) << "a stopped run takes no lock any more";
}

TEST(MysqlTimeLimit, StopsALongTextAndKeepsTheConnection) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db, "x-statement-timeout=300");
  auto e = d->runText("SELECT SLEEP(60); CREATE TABLE after_sleep (x int);");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("canceled after exceeding the statement time limit of 300 ms"), std::string::npos)
      << e.text();
  EXPECT_TRUE(eventually(5, [&] { return statementsLike(db, "SELECT SLEEP%") == "0"; }));
  EXPECT_FALSE(tableExists(db, "", "after_sleep"));
  EXPECT_FALSE(d->runText("CREATE TABLE quick_t (x int);"));
  EXPECT_TRUE(tableExists(db, "", "quick_t"));
}

INSTANTIATE_TEST_SUITE_P(Signals, MysqlStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(kovrin::signalName(info.param)); });

}  // namespace
}  // namespace driver_testing
