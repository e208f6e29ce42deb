// Connection-string preparation for both dialects: what reaches the client, which
// options the driver reads, and every failure text.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <optional>

#include "cmd/migrate/program_dialects.h"
#include "engine/driver.h"
#include "engine/mysql/my_dsn.h"
#include "engine/mysql/my_settings.h"
#include "engine/postgres/pg_keyword_value.h"
#include "engine/postgres/pg_settings.h"
#include "migrate/driver_registry.h"
#include "migrate/embedded_files.h"
#include "migrate/session.h"
#include "support/test_stop.h"

namespace {

using kovrin::schemeOf;

TEST(SchemeOf, ReadsTheTextBeforeTheFirstColon) {
  struct Case {
    const char* url;
    const char* scheme;  // nullptr: failure
    const char* failure;
  } cases[] = {
      {"postgres://u@h/db", "postgres", nullptr},
      {"postgresql://h/db", "postgresql", nullptr},
      {"mysql://root@tcp(h:1)/db", "mysql", nullptr},
      {"Postgres://h/db", "Postgres", nullptr},
      {"root:pw://x", "root", nullptr},
      {"", nullptr, "URL cannot be empty"},
      {"no-colon-here", nullptr, "no scheme"},
      {":8080/x", nullptr, "no scheme"},
  };
  for (const auto& c : cases) {
    auto r = schemeOf(c.url);
    if (c.scheme) {
      ASSERT_TRUE(r.ok()) << c.url;
      EXPECT_EQ(r.value, c.scheme) << c.url;
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error.text(), c.failure) << c.url;
    }
  }
}

// The embedder takes the set's directories from the set itself; each dialect the program registers
// must find its own there, with the versions of every other.
TEST(ProgramDialects, EachFindsItsHalfOfTheEmbeddedSet) {
  const auto& dialects = cli::programDialects().all();
  ASSERT_FALSE(dialects.empty());
  auto first = migrate::scanVersions(migrate::sqlFiles(), std::string(dialects.front().description->directory));
  ASSERT_TRUE(first.ok()) << first.error.text();
  EXPECT_FALSE(first.value.empty());
  for (const auto& dialect : dialects) {
    auto versions = migrate::scanVersions(migrate::sqlFiles(), std::string(dialect.description->directory));
    ASSERT_TRUE(versions.ok()) << versions.error.text();
    EXPECT_EQ(versions.value, first.value) << dialect.description->word;
  }
  EXPECT_EQ(cli::programDialects().byDefault().word, "postgres");
}

TEST(OpenDriver, WrapsSchemeAndPreparationFailures) {
  struct Case {
    const char* url;
    const char* failure;
  } cases[] = {
      {"", "failed to parse scheme from database URL: URL cannot be empty"},
      {"127.0.0.1/db", "failed to parse scheme from database URL: no scheme"},
      {"Postgres://h/db", "failed to open database: database driver: unknown driver Postgres (forgotten import?)"},
      {"sqlite3://x.db", "failed to open database: database driver: unknown driver sqlite3 (forgotten import?)"},
      {"postgres://h/db?x-multi-statement=yes",
       "failed to open database: Unable to parse option x-multi-statement: parsing \"yes\" as a boolean: invalid "
       "syntax"},
      {"postgresql://h/db?x-statement-timeout=soon",
       "failed to open database: parsing \"soon\" as an integer: invalid syntax"},
      {"mysql://root@tcp(h:1)/d?x-statement-timeout=soon",
       "failed to open database: could not parse x-statement-timeout as float: parsing \"soon\" as an integer: invalid "
       "syntax"},
      {"mysql://root@tcp(h:1)/d?timeout=1.2.3s",
       "failed to open database: invalid DSN: timeout: time: invalid duration \"1.2.3s\""},
      {"mysql://root@tcp(h:1)/d?tls=prefered",
       "failed to open database: open : no such file or directory\ntls=prefered is not one of true, false, "
       "skip-verify, "
       "preferred; as the name of a custom TLS profile it needs x-tls-ca"},
  };
  for (const auto& c : cases) {
    auto opened = kovrin::openDriver(c.url, kovrin::testing::unstopped());
    ASSERT_FALSE(opened.ok()) << c.url;
    EXPECT_EQ(opened.error.text(), c.failure) << c.url;
  }
}

// Past what the clock arithmetic and a poll() wait hold, a limit is refused, not cut.
TEST(OpenDriver, RefusesAStatementTimeoutOutOfRangeInBothDialects) {
  for (std::string value : {"99999999999999", "2147483648", "-2147483648", "-99999999999999"})
    for (std::string url : {"postgres://h:1/db?x-statement-timeout=", "mysql://root@tcp(h:1)/d?x-statement-timeout="}) {
      auto opened = kovrin::openDriver(url + value, kovrin::testing::unstopped());
      ASSERT_FALSE(opened.ok()) << url << value;
      EXPECT_EQ(opened.error.text(), "failed to open database: x-statement-timeout out of range: " + value +
                                         " (at most 2147483647 milliseconds; 0 or less means no limit)")
          << url << value;
    }
  auto largest = kovrin::postgres::prepareSettings("postgres://h/db?x-statement-timeout=2147483647");
  ASSERT_TRUE(largest.ok()) << largest.error.text();
  EXPECT_EQ(largest.value.statementTimeoutMs, 2147483647);
}

TEST(PostgresSettings, ClientUrlLosesEngineOptionsAndOrdersTheRest) {
  struct Case {
    const char* url;
    const char* clientUrl;
  } cases[] = {
      {"postgres://user:pw@host:5432/app?sslmode=disable", "postgres://user:pw@host:5432/app?sslmode=disable"},
      {"postgres://h/db?x-migrations-table=audit_versions&x-statement-timeout=500&sslmode=require",
       "postgres://h/db?sslmode=require"},
      {"postgres://h/db?x-no-lock=1&x-multi-statement=true&x-anything=else", "postgres://h/db"},
      {"postgresql://h/db?sslmode=disable&application_name=a+b&connect_timeout=5",
       "postgresql://h/db?application_name=a%20b&connect_timeout=5&sslmode=disable"},
      {"postgres://us%40er:p%2Bw%3Ad@h/db", "postgres://us%40er:p%2Bw%3Ad@h/db"},
      {"postgres://u:p+w@h/db", "postgres://u:p%2Bw@h/db"},
      {"postgres://h", "postgres://h"},
      {"postgres://[::1]:5432/db", "postgres://[::1]:5432/db"},
      {"postgres://h1:5432,h2:5433/db?target_session_attrs=read-write",
       "postgres://h1:5432,h2:5433/db?target_session_attrs=read-write"},
  };
  for (const auto& c : cases) {
    auto s = kovrin::postgres::prepareSettings(c.url);
    ASSERT_TRUE(s.ok()) << c.url << ": " << s.error.text();
    EXPECT_EQ(s.value.clientUrl, c.clientUrl) << c.url;
  }
}

TEST(PostgresSettings, ReadsOptionsWithTheirDefaults) {
  auto plain = kovrin::postgres::prepareSettings("postgres://u:secret@h:5432/app?sslmode=disable");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value.databaseName, "/app");
  EXPECT_EQ(plain.value.password, "secret");
  EXPECT_EQ(plain.value.migrationsTable, "");
  EXPECT_FALSE(plain.value.migrationsTableQuoted);
  EXPECT_EQ(plain.value.statementTimeoutMs, 0);
  EXPECT_FALSE(plain.value.multiStatement);
  EXPECT_EQ(plain.value.multiStatementMaxSize, 10485760);
  EXPECT_FALSE(plain.value.poolerPinsSessions);

  auto pinned = kovrin::postgres::prepareSettings("postgres://h/app?x-pooler=session");
  ASSERT_TRUE(pinned.ok());
  EXPECT_TRUE(pinned.value.poolerPinsSessions);
  EXPECT_EQ(pinned.value.clientUrl, "postgres://h/app");

  auto noPath = kovrin::postgres::prepareSettings("postgres://h");
  ASSERT_TRUE(noPath.ok());
  EXPECT_EQ(noPath.value.databaseName, "");

  auto all = kovrin::postgres::prepareSettings(
      "postgres://h/db?x-migrations-table=%22ops%22.%22versions%22&x-migrations-table-quoted=T"
      "&x-statement-timeout=%2B250&x-multi-statement=1&x-multi-statement-max-size=64");
  ASSERT_TRUE(all.ok()) << all.error.text();
  EXPECT_EQ(all.value.migrationsTable, "\"ops\".\"versions\"");
  EXPECT_TRUE(all.value.migrationsTableQuoted);
  EXPECT_EQ(all.value.statementTimeoutMs, 250);
  EXPECT_TRUE(all.value.multiStatement);
  EXPECT_EQ(all.value.multiStatementMaxSize, 64);

  for (const char* size : {"0", "-5"}) {
    auto s = kovrin::postgres::prepareSettings(std::string("postgres://h/db?x-multi-statement-max-size=") + size);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value.multiStatementMaxSize, 10485760) << size;
  }
  // A '+' sign written as it is (a blank once the query is decoded) reads as the sign.
  for (const char* query : {"x-statement-timeout=+5&x-multi-statement-max-size=+64", "x-statement-timeout=%2B5"}) {
    auto signed_ = kovrin::postgres::prepareSettings(std::string("postgres://h/db?") + query);
    ASSERT_TRUE(signed_.ok()) << query << ": " << signed_.error.text();
    EXPECT_EQ(signed_.value.statementTimeoutMs, 5) << query;
  }
  auto withKeyPassword = kovrin::postgres::prepareSettings("postgres://u:pw@h/db?sslpassword=k3y%2B");
  ASSERT_TRUE(withKeyPassword.ok());
  EXPECT_EQ(withKeyPassword.value.secrets(), (std::vector<std::string>{"pw", "k3y+"}));
  EXPECT_EQ(withKeyPassword.value.clientUrl, "postgres://u:pw@h/db?sslpassword=k3y%2B");

  auto dotted = kovrin::postgres::prepareSettings("postgres://h/db?x-migrations-table=ops.versions");
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted.value.migrationsTable, "ops.versions");
}

// Both dialects read an option given twice alike: the last value counts, an empty one is the default.
// The lock's form and the lease's length, read alike by both dialects.
TEST(EngineOptions, TheLeaseAndItsLengthAreReadAndBoundedInBothDialects) {
  struct Case {
    const char* query;
    bool lease;
    long long lengthMs;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"x-lock=lease", true, 60000, nullptr},
      {"x-lock=", false, 60000, nullptr},
      {"x-lock=lease&x-lock-lease=2s", true, 2000, nullptr},
      {"x-lock=lease&x-lock-lease=1500ms", true, 1500, nullptr},
      {"x-lock=lease&x-lock-lease=1m30s", true, 90000, nullptr},
      {"x-lock=lease&x-lock-lease=1h", true, 3600000, nullptr},
      {"x-lock=lease&x-lock-lease=", true, 60000, nullptr},
      {"x-lock=lease&x-lock-lease=999ms", false, 0, "x-lock-lease out of range: 999ms (from 1s to 1h)"},
      {"x-lock=lease&x-lock-lease=61m", false, 0, "x-lock-lease out of range: 61m (from 1s to 1h)"},
      {"x-lock=lease&x-lock-lease=0", false, 0, "x-lock-lease out of range: 0 (from 1s to 1h)"},
      {"x-lock=lease&x-lock-lease=10", false, 0, "x-lock-lease: time: invalid duration \"10\""},
      {"x-lock-lease=2s", false, 0, "x-lock-lease applies to x-lock=lease only"},
      {"x-lock=session", false, 0,
       "x-lock accepts only lease (a lease in a table beside the version table), current value is: session"},
      {"x-lock=Lease", false, 0,
       "x-lock accepts only lease (a lease in a table beside the version table), current value is: Lease"},
  };
  for (const auto& c : cases) {
    auto pg = kovrin::postgres::prepareSettings(std::string("postgres://h/db?") + c.query);
    auto my = kovrin::mysql::prepareSettings(std::string("mysql://root@tcp(h:1)/d?") + c.query);
    for (const auto* read : {static_cast<const kovrin::EngineOptions*>(pg.ok() ? &pg.value : nullptr),
                             static_cast<const kovrin::EngineOptions*>(my.ok() ? &my.value : nullptr)}) {
      if (c.refusal) {
        EXPECT_EQ(read, nullptr) << c.query;
        continue;
      }
      ASSERT_NE(read, nullptr) << c.query << ": " << pg.error.text() << my.error.text();
      EXPECT_EQ(read->leaseLock, c.lease) << c.query;
      EXPECT_EQ(read->leaseLength.count(), c.lengthMs) << c.query;
    }
    if (c.refusal) {
      EXPECT_EQ(pg.error.text(), c.refusal) << c.query;
      EXPECT_EQ(my.error.text(), c.refusal) << c.query;
    }
  }
}

TEST(EngineOptions, AnOptionGivenTwiceTakesItsLastValue) {
  auto pg = kovrin::postgres::prepareSettings(
      "postgres://h/db?x-statement-timeout=5&x-multi-statement-max-size=7&x-statement-timeout=9"
      "&x-migrations-table=a&x-migrations-table=b&x-multi-statement-max-size=");
  ASSERT_TRUE(pg.ok()) << pg.error.text();
  EXPECT_EQ(pg.value.statementTimeoutMs, 9);
  EXPECT_EQ(pg.value.migrationsTable, "b");
  EXPECT_EQ(pg.value.multiStatementMaxSize, kovrin::postgres::kDefaultPieceLimit);
  auto my = kovrin::mysql::prepareSettings(
      "mysql://root@tcp(h:1)/d?x-statement-timeout=5&x-no-lock=true&x-statement-timeout=9"
      "&x-migrations-table=a&x-migrations-table=b&x-no-lock=");
  ASSERT_TRUE(my.ok()) << my.error.text();
  EXPECT_EQ(my.value.statementTimeoutMs, 9);
  EXPECT_EQ(my.value.migrationsTable, "b");
  EXPECT_FALSE(my.value.noLock);
}

TEST(PostgresSettings, RefusesBadOptionsWithTheirTexts) {
  struct Case {
    const char* query;
    const char* failure;
  } cases[] = {
      {"x-migrations-table-quoted=yes",
       "Unable to parse option x-migrations-table-quoted: parsing \"yes\" as a boolean: invalid syntax"},
      {"x-multi-statement=on", "Unable to parse option x-multi-statement: parsing \"on\" as a boolean: invalid syntax"},
      {"x-statement-timeout=1.5", "parsing \"1.5\" as an integer: invalid syntax"},
      {"x-multi-statement-max-size=abc", "parsing \"abc\" as an integer: invalid syntax"},
      {"x-statement-timeout=99999999999999999999",
       "parsing \"99999999999999999999\" as an integer: value out of range"},
      {"x-migrations-table=audit_versions&x-migrations-table-quoted=true",
       "x-migrations-table must be quoted (for instance '\"migrate\".\"schema_migrations\"') when "
       "x-migrations-table-quoted is enabled, current value is: audit_versions"},
      {"x-pooler=transaction",
       "x-pooler accepts only session (the pooler keeps each client on one server connection), current value is: "
       "transaction"},
      // A malformed escape refuses the whole string: dropping its parameter would change its meaning.
      {"x-migrations-table=app%versions",
       "parse \"postgres://h/db?x-migrations-table=app%versions\": parameter x-migrations-table: invalid URL escape "
       "\"%ve\""},
      {"sslmode=verify-full%",
       "parse \"postgres://h/db?sslmode=verify-full%\": parameter sslmode: invalid URL escape \"%\""},
      {"x-migration-table=foo&a=%zz",
       "parse \"postgres://h/db?x-migration-table=foo&a=%zz\": parameter a: invalid URL escape \"%zz\""},
      {"sslpassword=top%zzsecret",
       "parse \"postgres://h/db?sslpassword=xxxxx\": parameter sslpassword: invalid URL escape"},
  };
  for (const auto& c : cases) {
    auto s = kovrin::postgres::prepareSettings(std::string("postgres://h/db?") + c.query);
    ASSERT_FALSE(s.ok()) << c.query;
    EXPECT_EQ(s.error.text(), c.failure) << c.query;
  }
}

TEST(PostgresSettings, ParseFailuresShowTheUrlWithoutItsPassword) {
  const char* urls[] = {
      "postgres://user:top secret@h/db",          // blank in the password
      "postgres://user:top\"secret@h/db",         // character not allowed in user info
      "postgres://user:top%zzsecret@h/db",        // broken escape in the password
      "postgres://user:topsecret@h:port/db",      // bad port
      "postgres://user:topsecret@[::1/db",        // unclosed bracket
      "postgres://user:topsecret@h/db#fragment",  // fragment
      "postgres:user:topsecret@h/db",             // no "//"
      "postgres://user:top/secret@h/db",          // unescaped '/' in the password
      "postgres://user:topsecret@h/db\x01",       // control character
  };
  for (const char* url : urls) {
    auto s = kovrin::postgres::prepareSettings(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error.text().find("secret"), std::string::npos) << s.error.text();
    EXPECT_EQ(s.error.text().rfind("parse \"postgres", 0), 0u) << s.error.text();
  }
}

// PostgreSQL keyword/value strings, as psql takes them. libpq's own parser is the reference:
// each string must mean to it what the split says, and so must the string handed back.
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const std::vector<kovrin::codec::QueryParam>& params) {
  Pairs out;
  for (const auto& p : params) out.emplace_back(p.key, p.value);
  return out;
}

// What libpq reads from `conninfo`: the keywords it sets with their values; nullopt when it refuses the string.
std::optional<std::map<std::string, std::string>> libpqReading(const std::string& conninfo) {
  char* failure = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &failure);
  if (failure) PQfreemem(failure);
  if (!options) return std::nullopt;
  std::map<std::string, std::string> set;
  for (auto* o = options; o->keyword; ++o)
    if (o->val) set[o->keyword] = o->val;
  PQconninfoFree(options);
  return set;
}

// The last value of each keyword, as a client takes it.
std::map<std::string, std::string> lastValues(const Pairs& pairs) {
  std::map<std::string, std::string> last;
  for (const auto& [key, value] : pairs) last[key] = value;
  return last;
}

TEST(PostgresKeywordValue, SplitsPairsAsLibpqReadsThem) {
  struct Case {
    std::string text;
    Pairs client;
    Pairs engine;
  };
  const std::vector<Case> cases = {
      {"host=db port=5432 dbname=kovrin user=app",
       {{"host", "db"}, {"port", "5432"}, {"dbname", "kovrin"}, {"user", "app"}},
       {}},
      {"  host = db\tport=\n5432 \r\n", {{"host", "db"}, {"port", "5432"}}, {}},
      {"password='a b\\'c\\\\d' user=x", {{"password", "a b'c\\d"}, {"user", "x"}}, {}},
      {"password=a\\ b\\'c user=x", {{"password", "a b'c"}, {"user", "x"}}, {}},
      {"host=a'b", {{"host", "a'b"}}, {}},
      {"host='db'port=1", {{"host", "db"}, {"port", "1"}}, {}},
      {"host= port=5432", {{"host", "port=5432"}}, {}},  // the blank after '=' belongs to no value
      {"host= ", {{"host", ""}}, {}},
      {"host='' dbname=''", {{"host", ""}, {"dbname", ""}}, {}},
      {"password=abc\\", {{"password", "abc"}}, {}},
      {"host=db host=other", {{"host", "db"}, {"host", "other"}}, {}},
      {"options='-c search_path=app' application_name=deploy",
       {{"options", "-c search_path=app"}, {"application_name", "deploy"}},
       {}},
      {"dbname=kovrin x-migrations-table=audit x-statement-timeout='5000' sslmode=disable",
       {{"dbname", "kovrin"}, {"sslmode", "disable"}},
       {{"x-migrations-table", "audit"}, {"x-statement-timeout", "5000"}}},
      {"x-no-lock=1", {}, {{"x-no-lock", "1"}}},
  };
  for (const Case& c : cases) {
    auto parsed = kovrin::postgres::parseKeywordValue(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error.text();
    EXPECT_EQ(pairsOf(parsed.value.client), c.client) << c.text;
    EXPECT_EQ(pairsOf(parsed.value.engine), c.engine) << c.text;
    // The string handed back reads as the client's pairs, to this parser and to libpq.
    auto again = kovrin::postgres::parseKeywordValue(parsed.value.conninfo);
    ASSERT_TRUE(again.ok()) << parsed.value.conninfo;
    EXPECT_EQ(pairsOf(again.value.client), c.client) << parsed.value.conninfo;
    EXPECT_TRUE(again.value.engine.empty());
    EXPECT_EQ(libpqReading(parsed.value.conninfo), lastValues(c.client)) << parsed.value.conninfo;
    if (c.engine.empty()) {
      EXPECT_EQ(libpqReading(c.text), lastValues(c.client)) << c.text;
    }
  }
}

TEST(PostgresKeywordValue, RefusesWhatLibpqRefusesWithoutShowingAValue) {
  struct Case {
    std::string text;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"host=db port",
       "missing \"=\" after the word (a value that holds blanks is written in single quotes) at character 9"},
      {"password=my secretword host=db",
       "missing \"=\" after the word (a value that holds blanks is written in single quotes) at character 13"},
      {"host=db password='my secret", "unterminated quoted value at character 18"},
      {"host=db password='ends in a backslash\\'", "unterminated quoted value at character 18"},
      {"host=db =x", "no keyword before \"=\" at character 9"},
      {"x-no-lock=1 postgresql://elsewhere/db=x", "not a keyword (letters, digits, \"_\" and \"-\") at character 13"},
      {"host=db password='it''s'",  // a quote is escaped with a backslash, not doubled
       "missing \"=\" after the word (a value that holds blanks is written in single quotes) at character 22"},
  };
  for (const Case& c : cases) {
    auto parsed = kovrin::postgres::parseKeywordValue(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error.text(), c.failure) << c.text;
    EXPECT_EQ(libpqReading(c.text), std::nullopt) << c.text;
  }
  EXPECT_EQ(kovrin::postgres::parseKeywordValue(std::string("host=db\0", 8)).error.text(),
            "a NUL character at character 8");
}

TEST(PostgresKeywordValue, TellsAKeywordValueStringFromAUrl) {
  for (std::string text : {"host=db", " dbname = kovrin", "x-migrations-table=v", "sslmode=disable", "host_addr=1"})
    EXPECT_TRUE(kovrin::postgres::isKeywordValue(text)) << text;
  for (std::string text : {"", "kovrin", "app:pw@db:5432/kovrin?sslmode=disable", "db/kovrin?sslmode=disable",
                           "postgres://db/kovrin", "=x", "host", "host db=x", "kovrin?x-no-lock=1", "a.b=c"})
    EXPECT_FALSE(kovrin::postgres::isKeywordValue(text)) << text;
}

// Preparation hands the client the string without its engine options and reads them as from a
// URL's query; without a path the database's name comes from the server.
TEST(PostgresSettings, ReadsAKeywordValueString) {
  auto s = kovrin::postgres::prepareSettings(
      "host=db port=5432 dbname=kovrin user=app password='s3cret pw' x-migrations-table=audit_versions "
      "x-statement-timeout=250 x-pooler=session sslmode=disable");
  ASSERT_TRUE(s.ok()) << s.error.text();
  EXPECT_EQ(s.value.clientUrl,
            "host='db' port='5432' dbname='kovrin' user='app' password='s3cret pw' sslmode='disable'");
  EXPECT_EQ(s.value.password, "s3cret pw");
  EXPECT_EQ(s.value.databaseName, "");
  EXPECT_EQ(s.value.migrationsTable, "audit_versions");
  EXPECT_EQ(s.value.statementTimeoutMs, 250);
  EXPECT_TRUE(s.value.poolerPinsSessions);

  auto bad = kovrin::postgres::prepareSettings("host=db x-multi-statement=yes");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.text(), "Unable to parse option x-multi-statement: parsing \"yes\" as a boolean: invalid syntax");
  auto broken = kovrin::postgres::prepareSettings("host=db password=top secret");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error.text(),
            "invalid keyword/value connection string: missing \"=\" after the word (a value that holds blanks is "
            "written in single quotes) at character 22");
}

// The session hands a keyword/value string to the PostgreSQL driver as it is: libpq, not the
// URL parser, reads it (nothing listens on port 1). A misspelt engine option among its
// keywords is refused before connecting, as in a URL.
TEST(OpenSession, TakesAPostgresKeywordValueStringAsItIs) {
  auto session =
      migrate::openSession(cli::programDialects(), "postgres", "host=127.0.0.1 port=1 dbname=app connect_timeout=2",
                           migrate::sqlFiles(), kovrin::testing::unstopped());
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error.text().rfind("[Migrate] database error: failed to open database: connection to server at "
                                       "\"127.0.0.1\", port 1 failed: ",
                                       0),
            0u)
      << session.error.text();
  auto misspelt = migrate::openSession(cli::programDialects(), "postgres", "host=127.0.0.1 port=1 x-migration-table=v",
                                       migrate::sqlFiles(), kovrin::testing::unstopped());
  EXPECT_EQ(misspelt.error.text().rfind(
                "[Migrate] connection string error: unknown engine option x-migration-table (known: ", 0),
            0u)
      << misspelt.error.text();
}

TEST(MysqlDsn, SplitsCredentialsAddressDatabaseAndParameters) {
  struct Case {
    const char* dsn;
    const char* user;
    const char* password;
    const char* protocol;
    const char* address;
    const char* database;
    size_t params;
  } cases[] = {
      {"root@tcp(127.0.0.1:3306)/app", "root", "", "tcp", "127.0.0.1:3306", "app", 0},
      {"root:pw@tcp(db.example:3307)/app?charset=utf8mb4&x-no-lock=1", "root", "pw", "tcp", "db.example:3307", "app",
       2},
      {"u:p@ss@word@tcp(h:1)/d", "u", "p@ss@word", "tcp", "h:1", "d", 0},
      {"u:pa/ss?wo:rd@tcp(h:1)/d?a=b", "u", "pa/ss?wo:rd", "tcp", "h:1", "d", 1},
      {"u:pw@unix(/run/mysqld/mysqld.sock)/d", "u", "pw", "unix", "/run/mysqld/mysqld.sock", "d", 0},
      {"u@tcp(h)/d", "u", "", "tcp", "h:3306", "d", 0},
      {"u@tcp([::1]:3307)/d", "u", "", "tcp", "[::1]:3307", "d", 0},
      {"u@/d", "u", "", "tcp", "127.0.0.1:3306", "d", 0},
      {"/d", "", "", "tcp", "127.0.0.1:3306", "d", 0},
      {"u:pw@tcp(h:1)/", "u", "pw", "tcp", "h:1", "", 0},
      {"tcp(h:1)/d?x-tls-ca=/home/me@work/ca.pem", "", "", "tcp", "h:1", "d", 1},
      {"u:pw@tcp(h:1)/d?x-tls-ca=/home/me@work/ca.pem", "u", "pw", "tcp", "h:1", "d", 1},
  };
  for (const auto& c : cases) {
    auto d = kovrin::mysql::parseDsn(c.dsn);
    ASSERT_TRUE(d.ok()) << c.dsn << ": " << d.error.text();
    EXPECT_EQ(d.value.user, c.user) << c.dsn;
    EXPECT_EQ(d.value.password, c.password) << c.dsn;
    EXPECT_EQ(d.value.protocol, c.protocol) << c.dsn;
    EXPECT_EQ(d.value.address, c.address) << c.dsn;
    EXPECT_EQ(d.value.database, c.database) << c.dsn;
    EXPECT_EQ(d.value.params.size(), c.params) << c.dsn;
  }
}

TEST(MysqlDsn, RefusesWhatIsNoConnectionStringWithoutShowingIt) {
  for (const char* dsn : {"root:secretpw@tcp(h:1)", "root:secretpw@udp(h:1)/d", "root:secretpw@tcp(h:1/d",
                          "root:secretpw@tcp(h:1)/d?a=%zz"}) {
    auto d = kovrin::mysql::parseDsn(dsn);
    ASSERT_FALSE(d.ok()) << dsn;
    EXPECT_EQ(d.error.text().find("secretpw"), std::string::npos) << d.error.text();
    EXPECT_EQ(d.error.text().rfind("invalid DSN", 0), 0u) << d.error.text();
  }
}

TEST(MysqlSettings, DecodesCredentialsAsQueryComponents) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
  } cases[] = {
      {"mysql://root:a%2Bb@tcp(h:1)/d", "root", "a+b"},
      {"mysql://root:a+b@tcp(h:1)/d", "root", "a b"},
      {"mysql://us%40er:p%40ss@tcp(h:1)/d", "us@er", "p@ss"},
      {"mysql://root:p@ss@tcp(h:1)/d", "root", "p@ss"},
  };
  for (const auto& c : cases) {
    auto s = kovrin::mysql::prepareSettings(c.url);
    ASSERT_TRUE(s.ok()) << c.url << ": " << s.error.text();
    EXPECT_EQ(s.value.client.user, c.user) << c.url;
    EXPECT_EQ(s.value.client.password, c.password) << c.url;
  }
  auto bad = kovrin::mysql::prepareSettings("mysql://root:a%zzsecret@tcp(h:1)/d");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.text().find("secret"), std::string::npos) << bad.error.text();
}

TEST(MysqlSettings, TakesEngineOptionsOutOfTheClientConfiguration) {
  auto s = kovrin::mysql::prepareSettings(
      "mysql://root@tcp(db:3307)/app?x-no-lock=true&x-statement-timeout=-7&x-migrations-table=audit"
      "&x-multi-statement=true&x-unknown=1&sql_mode=ANSI_QUOTES");
  ASSERT_TRUE(s.ok()) << s.error.text();
  EXPECT_TRUE(s.value.noLock);
  EXPECT_EQ(s.value.statementTimeoutMs, -7);
  EXPECT_EQ(s.value.migrationsTable, "audit");
  EXPECT_EQ(s.value.databaseName, "app");
  EXPECT_EQ(s.value.client.host, "db");
  EXPECT_EQ(s.value.client.port, 3307u);
  ASSERT_EQ(s.value.client.sessionVariables.size(), 1u);  // only sql_mode reaches the client
  EXPECT_EQ(s.value.client.sessionVariables[0].name, "sql_mode");
  EXPECT_EQ(s.value.client.sessionVariables[0].value, "ANSI_QUOTES");
  EXPECT_FALSE(s.value.client.sessionVariables[0].number);

  auto signed_ = kovrin::mysql::prepareSettings("mysql://root@tcp(db:3307)/app?x-statement-timeout=+5");
  ASSERT_TRUE(signed_.ok()) << signed_.error.text();
  EXPECT_EQ(signed_.value.statementTimeoutMs, 5);

  auto unix = kovrin::mysql::prepareSettings("mysql://root@unix(/run/my.sock)/app");
  ASSERT_TRUE(unix.ok());
  EXPECT_EQ(unix.value.client.socket, "/run/my.sock");
}

TEST(MysqlSettings, ReadsClientParameters) {
  auto s = kovrin::mysql::prepareSettings(
      "mysql://root@tcp(h:1)/d?timeout=1m30s&readTimeout=500ms&writeTimeout=2s&charset=utf8mb4,utf8"
      "&collation=utf8mb4_unicode_ci&parseTime=true&tls=skip-verify&time_zone=%27%2B00%3A00%27&max_statement_time=2.5"
      "&init=x%27%3B+DROP+TABLE+t%3B+--");
  ASSERT_TRUE(s.ok()) << s.error.text();
  const auto& c = s.value.client;
  EXPECT_EQ(c.connectTimeoutSeconds, 90u);
  EXPECT_EQ(c.readTimeoutSeconds, 1u);
  EXPECT_EQ(c.writeTimeoutSeconds, 2u);
  EXPECT_EQ(c.charsets, (std::vector<std::string>{"utf8mb4", "utf8"}));
  EXPECT_EQ(c.collation, "utf8mb4_unicode_ci");
  EXPECT_EQ(c.tls, kovrin::mysql::TlsMode::skipVerify);
  ASSERT_EQ(c.sessionVariables.size(), 3u);
  EXPECT_EQ(c.sessionVariables[0].value, "+00:00");
  EXPECT_FALSE(c.sessionVariables[0].number);
  EXPECT_EQ(c.sessionVariables[1].value, "2.5");
  EXPECT_TRUE(c.sessionVariables[1].number);
  // A value never becomes SQL of its own: it stays a string, quoted by the connection.
  EXPECT_EQ(c.sessionVariables[2].value, "x'; DROP TABLE t; --");
  EXPECT_FALSE(c.sessionVariables[2].number);

  struct Case {
    const char* query;
    kovrin::mysql::TlsMode tls;
  } modes[] = {{"tls=true", kovrin::mysql::TlsMode::verify},
               {"tls=1", kovrin::mysql::TlsMode::verify},
               {"tls=false", kovrin::mysql::TlsMode::off},
               {"tls=False", kovrin::mysql::TlsMode::off},
               {"tls=SKIP-VERIFY", kovrin::mysql::TlsMode::skipVerify},
               {"tls=preferred", kovrin::mysql::TlsMode::preferred},
               {"tls=Preferred&x-tls-ca=/nonexistent/ca.pem", kovrin::mysql::TlsMode::preferred},
               {"a=b", kovrin::mysql::TlsMode::off}};
  for (const auto& m : modes) {
    auto r = kovrin::mysql::prepareSettings(std::string("mysql://root@tcp(h:1)/d?") + m.query);
    ASSERT_TRUE(r.ok()) << m.query << ": " << r.error.text();
    EXPECT_EQ(r.value.client.tls, m.tls) << m.query;
  }
}

TEST(MysqlSettings, RefusesBadOptionsAndParametersWithClearTexts) {
  struct Case {
    const char* query;
    const char* failure;
  } cases[] = {
      {"x-no-lock=yes", "could not parse x-no-lock as bool: parsing \"yes\" as a boolean: invalid syntax"},
      {"x-statement-timeout=1.5",
       "could not parse x-statement-timeout as float: parsing \"1.5\" as an integer: invalid syntax"},
      {"timeout=30", "invalid DSN: timeout: time: invalid duration \"30\""},
      {"readTimeout=fast", "invalid DSN: readTimeout: time: invalid duration \"fast\""},
      {"timeout=1.2.3s", "invalid DSN: timeout: time: invalid duration \"1.2.3s\""},
      {"writeTimeout=9000h", "invalid DSN: writeTimeout: time: duration \"9000h\" out of range (at most 8760h)"},
      {"allowAllFiles=true", "invalid DSN: parameter allowAllFiles is not supported"},
      {"sql-mode=x", "invalid DSN: unknown parameter \"sql-mode\""},
      {"collation=utf8mb4;x", "invalid DSN: collation: bad name \"utf8mb4;x\""},
      {"tls=custom",
       "open : no such file or directory\ntls=custom is not one of true, false, skip-verify, preferred; "
       "as the name of a custom TLS profile it needs x-tls-ca"},
      {"tls=custom&x-tls-ca=/nonexistent/ca.pem", "open /nonexistent/ca.pem: no such file or directory"},
      {"x-migrations-table=app%versions", "invalid DSN: parameter x-migrations-table: invalid URL escape \"%ve\""},
      {"password=top%zzsecret", "invalid DSN: parameter password: invalid URL escape"},
  };
  for (const auto& c : cases) {
    auto s = kovrin::mysql::prepareSettings(std::string("mysql://root:hunter22@tcp(h:1)/d?") + c.query);
    ASSERT_FALSE(s.ok()) << c.query;
    EXPECT_EQ(s.error.text(), c.failure) << c.query;
  }
}

TEST(MysqlDuration, UnderstandsTheUsualUnits) {
  struct Case {
    const char* text;
    int seconds;  // -1: refused
  } cases[] = {{"0", 0},
               {"30s", 30},
               {"1m", 60},
               {"1m30s", 90},
               {"1h", 3600},
               {"500ms", 1},
               {"1.5s", 2},
               {".5s", 1},
               {"2.s", 2},
               {"1500us", 1},
               {"8760h", 31536000},
               {"10", -1},
               {"", -1},
               {"s", -1},
               {"5x", -1},
               {"1.2.3s", -1},
               {"1..2s", -1},
               {".s", -1},
               {"-1s", -1},
               {"1s2", -1},
               {"8761h", -1},
               {"99999999999999999999h", -1}};
  for (const auto& c : cases) {
    auto d = kovrin::mysql::durationSeconds(c.text);
    if (c.seconds < 0) {
      EXPECT_FALSE(d.ok()) << c.text;
    } else {
      ASSERT_TRUE(d.ok()) << c.text;
      EXPECT_EQ(d.value, static_cast<unsigned>(c.seconds)) << c.text;
    }
  }
}

}  // namespace
