// A MySQL run that cannot take the database lock names the session holding it. The version
// table exists, so opening takes no lock: the command waits the server's 10 seconds for it.
#include <gtest/gtest.h>

#include <regex>

#include "engine/shared/lock_key.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

TEST(MysqlLockHolder, CantAcquireLockIsFollowedByTheHolder) {
  ScratchDatabase db(Dialect::mysql);
  ASSERT_EQ(db.migrate({"version"}).status, 0);
  HeldConnection holder(db);
  holder.exec("SELECT GET_LOCK('" + mysqlLockKey(db.name(), "schema_migrations") + "', 0)");

  auto run = db.migrate({"up"}, "", 60);  // the server gives up after its 10 seconds
  EXPECT_EQ(run.status, 1) << run.err;
  // The specified line stays as it is; the holder follows on a line of its own. Without
  // performance_schema (the scratch server's default) no program name is known.
  const std::regex expected(R"([^\n]* up: can't acquire lock\n)"
                            "database lock held by connection " +
                            holder.sessionId() +
                            R"( \(client root@127\.0\.0\.1:[0-9]+, since [0-9-]+ [0-9:]+\+00, state Sleep\)\n)");
  EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"), "1");
}

TEST(MysqlLockHolder, AUserWhoCannotSeeTheHolderGetsItsConnectionIdAlone) {
  ScratchDatabase db(Dialect::mysql);
  const std::string user = "kv_" + db.name().substr(db.name().size() - 12);
  db.exec("CREATE USER '" + user +
          "'@'%' IDENTIFIED BY 'pw';"
          "GRANT ALL ON `" +
          db.name() + "`.* TO '" + user + "'@'%'");
  ASSERT_EQ(db.migrate({"version"}).status, 0);
  HeldConnection holder(db);  // root's session: hidden from a user without PROCESS
  holder.exec("SELECT GET_LOCK('" + mysqlLockKey(db.name(), "schema_migrations") + "', 0)");

  std::string dsn = db.dsn();
  dsn.replace(dsn.find("root@"), 5, user + ":pw@");
  auto run = runTool({"-driver=mysql", "-dsn=" + dsn, "up"}, 60);
  db.exec("DROP USER '" + user + "'@'%'");
  EXPECT_EQ(run.status, 1) << run.err;
  const std::regex expected(R"([^\n]* up: can't acquire lock\n)"
                            "database lock held by connection " +
                            holder.sessionId() + "\n");
  EXPECT_TRUE(std::regex_match(run.err, expected)) << run.err;
}

}  // namespace
}  // namespace kovrin::testing
