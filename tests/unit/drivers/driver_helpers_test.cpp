// The drivers' pure helpers: lock keys, error positions, quoting, splitting,
// redaction and the driver error's two text forms.
#include <gtest/gtest.h>

#include "engine/postgres/statement_split.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/error_position.h"
#include "engine/shared/identifier.h"
#include "engine/shared/lock_key.h"
#include "engine/shared/query_escape.h"
#include "engine/shared/redact.h"
#include "engine/shared/statement_presence.h"
#include "engine/shared/text_codec.h"

namespace {

using namespace std::string_literals;

TEST(LockKey, IsTheScaledCrc32InDecimal) {
  // Expected values computed independently (zlib CRC-32 * 1486364155 mod 2^32).
  EXPECT_EQ(kovrin::postgresLockKey("public", "schema_migrations", "/app"), "1726534663");
  EXPECT_EQ(kovrin::postgresLockKey("public", "schema_migrations", "kovrin"), "2159048958");
  EXPECT_EQ(kovrin::postgresLockKey("ops", "versions", "/kovrin"), "1437019179");
  EXPECT_EQ(kovrin::mysqlLockKey("app", "schema_migrations"), "2938252834");
  EXPECT_EQ(kovrin::lockKey(""), "0");
  // The NUL separators keep names from running into each other.
  EXPECT_NE(kovrin::postgresLockKey("a", "bc", "d"), kovrin::postgresLockKey("ab", "c", "d"));
}

TEST(LineAndColumn, CountsCharactersAndLineFeeds) {
  struct Case {
    std::string text;
    uint64_t position;
    bool found;
    uint64_t line;
    uint64_t column;
  } cases[] = {
      {"0123456789012345\n0123456789", 20, true, 2, 3},  // LF is character 17
      {"SELECT foo", 8, true, 1, 8},
      {"SELECT foo", 10, true, 1, 10},
      {"SELECT foo", 11, false, 0, 0},        // beyond the end
      {"a\r\nb\r\nselect x", 6, true, 3, 2},  // CR LF counts as one LF
      {"a\rb", 3, true, 1, 3},                // a lone CR is a character
      {"\n\nx", 3, true, 3, 1},
      {"\n", 1, true, 2, 0},                   // on the LF itself
      {"h\xC3\xA9llo\nworld", 8, true, 2, 2},  // é is one character
      {"", 0, true, 1, 0},
  };
  for (const auto& c : cases) {
    auto p = kovrin::lineAndColumn(c.text, c.position);
    ASSERT_EQ(p.has_value(), c.found) << c.text << " @" << c.position;
    if (!p) continue;
    EXPECT_EQ(p->line, c.line) << c.text << " @" << c.position;
    EXPECT_EQ(p->column, c.column) << c.text << " @" << c.position;
  }
}

TEST(Quoting, DoublesTheQuoteCharacter) {
  EXPECT_EQ(kovrin::quotePostgresIdentifier("schema_migrations"), "\"schema_migrations\"");
  EXPECT_EQ(kovrin::quotePostgresIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(kovrin::quotePostgresIdentifier("ab\0cd"s), "\"ab\"");
  EXPECT_EQ(kovrin::quotePostgresIdentifier("ops.versions"), "\"ops.versions\"");
  EXPECT_EQ(kovrin::quoteMysqlIdentifier("schema_migrations"), "`schema_migrations`");
  EXPECT_EQ(kovrin::quoteMysqlIdentifier("a`b"), "`a``b`");
  EXPECT_EQ(kovrin::quoteMysqlIdentifier("x\"y"), "`x\"y`");
}

TEST(QuotedRuns, TakesEveryShortestQuotedRun) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kovrin::quotedRuns("\"ops\".\"versions\""), (V{"ops", "versions"}));
  EXPECT_EQ(kovrin::quotedRuns("\"versions\""), (V{"versions"}));
  EXPECT_EQ(kovrin::quotedRuns("\"a\".\"b\".\"c\""), (V{"a", "b", "c"}));
  EXPECT_EQ(kovrin::quotedRuns("\""), V{});
  EXPECT_EQ(kovrin::quotedRuns("\"\""), (V{""}));
  EXPECT_EQ(kovrin::quotedRuns("\"a.b\""), (V{"a.b"}));
}

TEST(SplitAfterSemicolons, KeepsEachSemicolonWithItsPiece) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kovrin::postgres::splitAfterSemicolons("CREATE TABLE a (x int); CREATE TABLE b (y int);"),
            (V{"CREATE TABLE a (x int);", " CREATE TABLE b (y int);"}));
  EXPECT_EQ(kovrin::postgres::splitAfterSemicolons("SELECT 'a;b'"), (V{"SELECT 'a;", "b'"}));
  EXPECT_EQ(kovrin::postgres::splitAfterSemicolons("SELECT 1;\n"), (V{"SELECT 1;", "\n"}));
  EXPECT_EQ(kovrin::postgres::splitAfterSemicolons(""), V{});
  EXPECT_EQ(kovrin::postgres::splitAfterSemicolons(";;"), (V{";", ";"}));
}

TEST(HoldsNoStatement, BlanksAndCommentsOnlyInEachDialectsSyntax) {
  using kovrin::CommentSyntax;
  struct Case {
    const char* text;
    bool emptyInPostgres;
    bool emptyInMysql;
  } cases[] = {
      {"", true, true},
      {" \t ", true, true},
      {"\n\r\n\n\v\f", true, true},
      {"-- nothing to undo\n", true, true},
      {"-- nothing to undo", true, true},
      {"--\n--", true, true},
      {"  -- one\n\t-- two\r\n", true, true},
      {"--x", true, false},  // MySQL takes "--" as a comment only before a blank or a control character
      {"/* nothing */", true, true},
      {"/* one\n line, two */\n/**/", true, true},
      {"/* outer /* inner */ still outer */", true, false},  // nests in PostgreSQL only
      {"/* not closed", false, false},
      {"# nothing to undo\n", false, true},
      {"#", false, true},
      {"/*! SET @a = 1 */", true, false},  // a statement for MySQL inside comment marks
      {"/*M!100100 SET @a = 1 */", true, false},
      {"/*+ hint */", true, false},
      {"-- first a comment\nDROP TABLE IF EXISTS t;", false, false},
      {"/* why */ DROP TABLE IF EXISTS t", false, false},
      {"# why\nSELECT 1", false, false},
      {";", false, false},
      {"SELECT '-- not a comment'", false, false},
      {"SELECT '/* nor this */'", false, false},
      {"'#'", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kovrin::holdsNoStatement(c.text, CommentSyntax::postgres), c.emptyInPostgres) << c.text;
    EXPECT_EQ(kovrin::holdsNoStatement(c.text, CommentSyntax::mysql), c.emptyInMysql) << c.text;
  }
}

TEST(RedactSecrets, HidesPasswordsOfConnectionStringsInAnyText) {
  struct Case {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"postgres://user:secret@host:5432/db?sslmode=disable", "postgres://user:xxxxx@host:5432/db?sslmode=disable"},
      {"bad flag syntax: ---dsn=postgres://u:p4ss@h/db", "bad flag syntax: ---dsn=postgres://u:xxxxx@h/db"},
      {"bad flag syntax: ---dsn=root:p4ss@tcp(127.0.0.1:3306)/db",
       "bad flag syntax: ---dsn=root:xxxxx@tcp(127.0.0.1:3306)/db"},
      {"mysql://root:p@ss:w0rd@tcp(h:1)/d", "mysql://root:xxxxx@tcp(h:1)/d"},
      {"root:pw@unix(/tmp/my.sock)/d", "root:xxxxx@unix(/tmp/my.sock)/d"},
      {"parse \"postgres://u:top secret@h/db\": invalid userinfo",
       "parse \"postgres://u:xxxxx@h/db\": invalid userinfo"},
      {"---dsn=root:two words@tcp(h:1)/d", "---dsn=root:xxxxx@tcp(h:1)/d"},
      {"postgres://user@host/db", "postgres://user@host/db"},
      {"postgres://host:5432/db", "postgres://host:5432/db"},
      {"postgres://u:@h/db", "postgres://u:@h/db"},
      {"no connection string: here", "no connection string: here"},
      {"line one\npostgres://a:b1@h/d\nline three", "line one\npostgres://a:xxxxx@h/d\nline three"},
      {"postgres://u@h/db?sslmode=disable&password=s3cret&x=1", "postgres://u@h/db?sslmode=disable&password=xxxxx&x=1"},
      {"parse \"postgres://host=h user=u password=s3cret dbname=d\"",
       "parse \"postgres://host=h user=u password=xxxxx dbname=d\""},
      {"host=h Password='a b c' dbname=d", "host=h Password=xxxxx dbname=d"},
      {"host=h password = 'a \\' b' dbname=d", "host=h password = xxxxx dbname=d"},
      {"host=h password=a\\ b&c dbname=d", "host=h password=xxxxx dbname=d"},
      {"old_password=1", "old_password=1"},
      {"postgres://u:pw1@h/db?sslpassword=k3y&sslmode=verify-full",
       "postgres://u:xxxxx@h/db?sslpassword=xxxxx&sslmode=verify-full"},
      {"host=h sslpassword=k3y SSLPassword='k e y'", "host=h sslpassword=xxxxx SSLPassword=xxxxx"},
      {"xsslpassword=1", "xsslpassword=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(kovrin::redactSecrets(c.text), c.redacted) << c.text;
  EXPECT_EQ(kovrin::redactConnectionString("postgres://u:a b\"c@h/db"), "postgres://u:xxxxx@h/db");
}

TEST(ConnectionStringSecrets, AreThePasswordAndTheSecretParametersEachOnItsOwn) {
  const std::string url = "postgres://u:pw1@h/db?sslmode=require&sslpassword=k3y&password=";
  std::vector<std::string> secrets;
  for (const kovrin::Span& span : kovrin::connectionStringSecrets(url))
    secrets.push_back(url.substr(span.begin, span.end - span.begin));
  EXPECT_EQ(secrets, (std::vector<std::string>{"pw1", "k3y"}));
  EXPECT_TRUE(kovrin::isSecretParameter("SSLpassword"));
  EXPECT_FALSE(kovrin::isSecretParameter("sslkey"));
}

// A malformed escape names its parameter; a secret's escape is part of the secret.
TEST(MalformedQueryEscape, NamesTheParameterAndHidesASecretsEscape) {
  struct Case {
    const char* query;
    const char* refusal;  // empty: none
  } cases[] = {
      {"x-migrations-table=app%25versions&sslmode=disable", ""},
      {"a=1+2&&b=%41", ""},
      {"x-migrations-table=app%versions", "parameter x-migrations-table: invalid URL escape \"%ve\""},
      {"sslmode=disable&sslmode=verify-full%", "parameter sslmode: invalid URL escape \"%\""},
      {"x-migration-table=foo&a=%zz", "parameter a: invalid URL escape \"%zz\""},
      {"sslpassword=ab%zzcd", "parameter sslpassword: invalid URL escape"},
      {"Password=%4", "parameter Password: invalid URL escape"},
      {"x-migrations-t%ble=v", "parameter name \"x-migrations-t%ble\": invalid URL escape \"%bl\""},
  };
  for (const auto& c : cases) EXPECT_EQ(kovrin::malformedQueryEscape(c.query).text(), c.refusal) << c.query;
}

TEST(ScrubSecret, ReplacesTheKnownPasswordInClientTexts) {
  EXPECT_EQ(kovrin::scrubSecret("bad token \"hunter2!\" in URI", "hunter2!"), "bad token \"xxxxx\" in URI");
  EXPECT_EQ(kovrin::scrubSecret("escaped a%2Bbcd", "a+bcd"), "escaped xxxxx");
  EXPECT_EQ(kovrin::scrubSecret("Access denied for user 'root'", "pw"), "Access denied for user 'root'");
}

TEST(DriverError, HasTwoTextForms) {
  auto cause = kovrin::Error::make("ERROR: boom (SQLSTATE 42601)");
  EXPECT_EQ(kovrin::driverError("SELECT 1", "", cause).text(), "ERROR: boom (SQLSTATE 42601) in line 0: SELECT 1");
  EXPECT_EQ(kovrin::driverError("SELECT\n1", "migration failed: boom (column 3)", cause, 2).text(),
            "migration failed: boom (column 3) in line 2: SELECT\n1 (details: ERROR: boom (SQLSTATE 42601))");
}

TEST(TextCodec, ParsesBooleansAndIntegersStrictly) {
  for (const char* on : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(kovrin::codec::parseBool(on).value) << on;
  for (const char* off : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto b = kovrin::codec::parseBool(off);
    EXPECT_TRUE(b.ok() && !b.value) << off;
  }
  for (const char* bad : {"yes", "on", "tRUE", "", " 1"}) EXPECT_FALSE(kovrin::codec::parseBool(bad).ok()) << bad;
  EXPECT_EQ(kovrin::codec::parseInt("-9223372036854775808").value, INT64_MIN);
  EXPECT_EQ(kovrin::codec::parseInt("+42").value, 42);
  for (const char* bad : {"9223372036854775808", "", "-", "1e3", " 1", "0x10"})
    EXPECT_FALSE(kovrin::codec::parseInt(bad).ok()) << bad;
  EXPECT_EQ(kovrin::codec::percentDecode("a+b%2B%41", true).value, "a b+A");
  EXPECT_EQ(kovrin::codec::percentDecode("a+b", false).value, "a+b");
  EXPECT_EQ(kovrin::codec::percentDecode("%4", true).error.text(), "invalid URL escape \"%4\"");
  // A number option's '+' sign arrives from the query as a blank.
  EXPECT_EQ(kovrin::codec::parseOptionInt(" 5").value, 5);
  EXPECT_EQ(kovrin::codec::parseOptionInt("-5").value, -5);
  for (const char* bad : {"  5", " -5", " ", "5 "}) EXPECT_FALSE(kovrin::codec::parseOptionInt(bad).ok()) << bad;
}

}  // namespace
