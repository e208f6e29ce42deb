// What only the MySQL driver does: the exact version-table test, the named lock and
// x-no-lock, the database name, and the client parameters of its connection string.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/shared/lock_key.h"
#include "support/driver_fixture.h"
#include "support/server_url.h"
#include "support/test_stop.h"

namespace driver_testing {
namespace {

// Exercises the driver against scratch databases and checks its effects mostly from outside,
// through queries the scratch database object runs itself. Driver calls return an error that tests
// as true when set, so ASSERT_FALSE(d->lock()) means the lock was taken. What exists only inside
// the driver's session, such as its variables, is first copied into a table by runText and then
// read from there. Tests that add a server account drop it themselves at the end.
std::string lockHolder(const ScratchDatabase& db, const std::string& table = "schema_migrations") {
  // IS_USED_LOCK gives the connection id of the holder, or NULL when nobody holds the lock, which
  // becomes 'free'. Tests compare with 'free' because the id is not predictable.
  return db.scalar("SELECT IFNULL(IS_USED_LOCK('" + kovrin::mysqlLockKey(db.name(), table) + "'), 'free')")
      .value_or("");
}

TEST(MysqlDriver, VersionTableTestMatchesTheNameExactly) {
  // Names that a LIKE pattern or a case-blind comparison would take for the version table.
  for (const char* lookalike : {"schemaXmigrations", "SCHEMA_MIGRATIONS"}) {
    // A new database for each name, so that the version table made in one round cannot hide a
    // mistake in the next.
    ScratchDatabase db(Dialect::mysql);
    // Created before the driver opens. In LIKE, '_' matches any character, so schema_migrations
    // also matches schemaXmigrations; taken for the version table, this one would lack the columns
    // writeVersion needs.
    db.exec(std::string("CREATE TABLE `") + lookalike + "` (x int)");
    auto d = openOn(db);
    ASSERT_FALSE(d->writeVersion(4, false)) << lookalike;
    EXPECT_EQ(versionRows(db), "4/false") << lookalike;
    EXPECT_TRUE(d->readVersion().ok());
  }
}

TEST(MysqlDriver, NamedLockUsesDatabaseAndTable) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db, "x-migrations-table=audit_versions");
  EXPECT_EQ(lockHolder(db, "audit_versions"), "free");
  ASSERT_FALSE(d->lock());
  // The key is built from the configured table name, so the lock shows up under audit_versions.
  EXPECT_NE(lockHolder(db, "audit_versions"), "free");
  ASSERT_FALSE(d->unlock());
  EXPECT_EQ(lockHolder(db, "audit_versions"), "free");
}

TEST(MysqlDriver, NoLockOptionSendsNothingAndKeepsNoOneApart) {
  ScratchDatabase db(Dialect::mysql);
  auto first = openOn(db, "x-no-lock=true");
  auto second = openOn(db, "x-no-lock=1");
  ASSERT_FALSE(first->lock());
  // Succeeds while first still counts as locked; with a real named lock the second session could
  // not have taken it.
  ASSERT_FALSE(second->lock());
  EXPECT_EQ(lockHolder(db), "free");
  EXPECT_EQ(first->lock().text(), "can't acquire lock");  // the flag still counts
  ASSERT_FALSE(first->unlock());
  // The unlock before this cleared the flag, so there is nothing left to release.
  EXPECT_EQ(first->unlock().text(), "can't unlock, as not currently locked");
}

TEST(MysqlDriver, OpeningWithoutADatabaseFails) {
  ScratchDatabase db(Dialect::mysql);
  std::string dsn = db.dsn();
  // Cuts behind the last slash, which leaves the server part and an empty database name.
  dsn = dsn.substr(0, dsn.rfind('/') + 1);
  auto opened = kovrin::openDriver(dsn, kovrin::testing::unstopped());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error.text(), "failed to open database: no database name");
}

TEST(MysqlDriver, MultiStatementTextStopsAtTheFirstFailure) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db);
  // The SELECT puts a result set in the middle, which the driver has to get past to see that the
  // fourth statement failed.
  auto e = d->runText(
      "CREATE TABLE log_t (x int);\nINSERT INTO log_t VALUES (1);\nSELECT * FROM log_t;\n"
      "INSERT INTO missing_t VALUES (2);\nINSERT INTO log_t VALUES (3);");
  ASSERT_TRUE(e);
  EXPECT_NE(e.text().find("(details: Table '" + db.name() + ".missing_t' doesn't exist)"), std::string::npos)
      << e.text();
  // "1" and not "1,3": the row inserted before the failure stays, and the statement after it did
  // not run.
  EXPECT_EQ(db.scalar("SELECT GROUP_CONCAT(x) FROM log_t"), "1");
  // The connection is ready for the next text.
  EXPECT_FALSE(d->runText("INSERT INTO log_t VALUES (4);"));
}

TEST(MysqlDriver, ConnectionParametersShapeTheSession) {
  ScratchDatabase db(Dialect::mysql);
  // In the charset list the unknown nosuchset is passed over for utf8mb4. The time_zone value
  // decodes to '+02:00' with its quotes. The timeout row selects a plain 1, so it shows just that
  // opening accepts those parameters.
  struct Case {
    const char* query;
    const char* expression;
    const char* expected;
  } cases[] = {
      {"", "@@collation_connection", "utf8mb4_general_ci"},
      {"collation=utf8mb4_unicode_ci", "@@collation_connection", "utf8mb4_unicode_ci"},
      {"charset=latin1", "@@character_set_client", "latin1"},
      {"charset=nosuchset,utf8mb4", "@@character_set_client", "utf8mb4"},
      {"sql_mode=ANSI_QUOTES", "@@sql_mode", "ANSI_QUOTES"},
      {"time_zone=%27%2B02%3A00%27", "@@time_zone", "+02:00"},
      {"lock_wait_timeout=7", "@@lock_wait_timeout", "7"},
      {"timeout=5s&readTimeout=1m&writeTimeout=1m&parseTime=true", "1", "1"},
      // This server offers no TLS: preferred talks in plain.
      {"tls=preferred",
       "(SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_version')", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Session variables belong to one connection, so each case opens its own.
    auto d = openOn(db, c.query);
    std::string table = "probe_" + std::to_string(i++);
    ASSERT_FALSE(d->runText("CREATE TABLE " + table + " AS SELECT " + c.expression + " AS v;")) << c.query;
    EXPECT_EQ(db.scalar("SELECT v FROM " + table), c.expected) << c.query;
  }
  // A parameter the driver does not know is set as a system variable, so a misspelt one fails the
  // opening with the server's message.
  auto refused = kovrin::openDriver(db.dsn("no_such_variable=1"), kovrin::testing::unstopped());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error.text(), "failed to open database: Unknown system variable 'no_such_variable'");
}

TEST(MysqlDriver, TextsArriveAsUtf8) {
  ScratchDatabase db(Dialect::mysql);
  auto d = openOn(db);
  ASSERT_FALSE(
      d->runText("CREATE TABLE t_t (s varchar(20)) DEFAULT CHARSET=utf8mb4;\n"
                 "INSERT INTO t_t VALUES ('订阅 ✓ 😀');"));
  // Compared as hex, so the character set of the reading connection cannot mask damage. The last
  // four bytes, F09F9880, are the emoji, which needs utf8mb4.
  EXPECT_EQ(db.scalar("SELECT HEX(s) FROM t_t"), "E8AEA2E9988520E29C9320F09F9880");
}

TEST(MysqlDriver, PasswordsAreDecodedAsQueryComponents) {
  ScratchDatabase db(Dialect::mysql);
  const std::string user = "u" + db.name().substr(db.name().size() - 12);
  db.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'p+ss w@rd:/?'; GRANT ALL ON `" + db.name() + "`.* TO '" +
          user + "'@'%'");
  const std::string address = kovrin::testing::parseMysqlDsn(db.mysqlServer()).location(db.name());
  struct Case {
    std::string password;
    bool opens;
  } cases[] = {
      {"p%2Bss+w@rd:/?", true},  // '+' written as %2B, the blank as '+'
      {"p%2Bss%20w%40rd%3A%2F%3F", true},
      {"p+ss w@rd:/?", false},  // the '+' arrives as a blank
  };
  // In the first row '@', ':' and '/' stand unescaped and must not end the password early. In the
  // third, "p+ss" decodes to "p ss", a different password.
  for (const auto& c : cases) {
    auto opened =
        kovrin::openDriver("mysql://" + user + ":" + c.password + "@" + address, kovrin::testing::unstopped());
    // A non-fatal check, so that a failing case still reaches the DROP USER below.
    EXPECT_EQ(opened.ok(), c.opens) << c.password << ": " << opened.error.text();
    if (!opened.ok()) {
      EXPECT_EQ(opened.error.text().find("w@rd"), std::string::npos) << opened.error.text();
      // Shows that the server was reached and turned the password down, rather than the string
      // failing to parse.
      EXPECT_NE(opened.error.text().find("Access denied"), std::string::npos) << opened.error.text();
    }
  }
  db.exec("DROP USER '" + user + "'@'%'");
}

TEST(MysqlDriver, UnixSocketAddress) {
  const char* socket = std::getenv("KOVRIN_TEST_MYSQL_SOCKET");
  if (!socket || !*socket) GTEST_SKIP() << "KOVRIN_TEST_MYSQL_SOCKET not set";
  ScratchDatabase db(Dialect::mysql);
  // Keeps the account of the configured server and swaps just the protocol and address for the
  // socket.
  auto server = kovrin::testing::parseMysqlDsn(db.mysqlServer());
  server.protocol = "unix";
  server.address = socket;
  const std::string viaSocket = server.forDatabase(db.name());
  auto opened = kovrin::openDriver(viaSocket, kovrin::testing::unstopped());
  ASSERT_TRUE(opened.ok()) << opened.error.text();
  // The test creates no table itself, so finding this one shows that opening through the socket
  // set up the version table in the right database.
  EXPECT_TRUE(tableExists(db, "", "schema_migrations"));
}

}  // namespace
}  // namespace driver_testing
