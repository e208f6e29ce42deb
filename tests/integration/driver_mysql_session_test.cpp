// Session variables from the MySQL connection string: a value stays one string literal
// whatever sql_mode the server or an earlier parameter chose.
#include <gtest/gtest.h>

#include "engine/shared/text_codec.h"
#include "support/driver_fixture.h"
#include "support/server_url.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

TEST(MysqlSessionVariables, ValueStaysOneLiteralUnderEverySqlMode) {
  // Each value would close a literal escaped for the other mode and run the rest as SQL.
  const std::string attacks[] = {
      "a\\'; DROP TABLE t; SELECT '",
      "a''; DROP TABLE t; SELECT '",
      "a\\",
      "'a\\''",
  };
  struct Mode {
    const char* query;  // parameters before the variable
  } modes[] = {{""}, {"sql_mode=NO_BACKSLASH_ESCAPES&"}, {"sql_mode=ANSI_QUOTES,NO_BACKSLASH_ESCAPES&"}};
  ScratchDatabase db(Dialect::mysql);
  db.exec("CREATE TABLE t (x int)");
  int probe = 0;
  for (const auto& mode : modes) {
    for (const auto& value : attacks) {
      const std::string query =
          std::string(mode.query) + "default_master_connection=" + kovrin::codec::percentEncode(value);
      auto opened = kovrin::openDriver(db.dsn(query), kovrin::testing::unstopped());
      ASSERT_TRUE(opened.ok()) << query << ": " << opened.error.text();
      const std::string table = "probe_" + std::to_string(probe++);
      ASSERT_FALSE(opened.value->runText("CREATE TABLE " + table + " AS SELECT @@default_master_connection AS v;"));
      EXPECT_TRUE(tableExists(db, "", "t")) << query;
      // Single quotes written around the whole value are the literal's own.
      const std::string expected = value.size() >= 2 && value.front() == '\'' && value.back() == '\''
                                       ? value.substr(1, value.size() - 2)
                                       : value;
      EXPECT_EQ(db.scalar("SELECT v FROM " + table), expected) << query;
    }
  }
}

TEST(MysqlSessionVariables, ModeFromTheServerCounts) {
  // The server's own default, not a parameter, switches backslash escapes off.
  ScratchDatabase db(Dialect::mysql);
  db.exec("CREATE TABLE t (x int)");
  const std::string user = "nb" + db.name().substr(db.name().size() - 12);
  db.exec("CREATE USER '" + user + "'@'%'; GRANT ALL ON `" + db.name() + "`.* TO '" + user + "'@'%'");
  const std::string address = kovrin::testing::parseMysqlDsn(db.mysqlServer()).location(db.name());
  // init_connect runs for accounts without SUPER, before the client's first statement.
  // It is the server's own setting: set only around this one opening.
  struct ServerSetting {
    const ScratchDatabase& db;
    ~ServerSetting() { db.exec("SET GLOBAL init_connect = ''"); }
  };
  kovrin::Result<std::unique_ptr<kovrin::Driver>> opened = kovrin::Error::make("not opened");
  {
    ServerSetting restore{db};
    db.exec("SET GLOBAL init_connect = 'SET SESSION sql_mode = ''NO_BACKSLASH_ESCAPES'''");
    opened = kovrin::openDriver("mysql://" + user + "@" + address + "?default_master_connection=" +
                                    kovrin::codec::percentEncode("a\\'; DROP TABLE t; SELECT '"),
                                kovrin::testing::unstopped());
  }
  db.exec("DROP USER '" + user + "'@'%'");
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  ASSERT_FALSE(
      opened.value->runText("CREATE TABLE probe AS SELECT @@default_master_connection AS v, @@sql_mode AS m;"));
  EXPECT_TRUE(tableExists(db, "", "t"));
  EXPECT_EQ(db.scalar("SELECT v FROM probe"), "a\\'; DROP TABLE t; SELECT '");
  EXPECT_EQ(db.scalar("SELECT m FROM probe"), "NO_BACKSLASH_ESCAPES");
}

}  // namespace
}  // namespace driver_testing
