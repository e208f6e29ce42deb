// The session: dialect choice, connection-string completion, the version list of the
// embedded set, and bringing a database up to the newest version.
#include "migrate/session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_driver.h"
#include "migrate/embedded_files.h"
#include "migrate/engine_options.h"
#include "migrate/version_table_name.h"
#include "support/test_stop.h"
#include "unit_dialects.h"

namespace {

TEST(EnsureScheme, PrefixesOnlyStringsWithoutASchemeSeparator) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"postgres", "u:p@localhost:5432/app?sslmode=disable", "postgres://u:p@localhost:5432/app?sslmode=disable"},
      {"postgres", "postgresql://h/app", "postgresql://h/app"},
      {"mysql", "u:p@tcp(h:3306)/app", "mysql://u:p@tcp(h:3306)/app"},
      {"mysql", "u:a://b@tcp(h)/app", "u:a://b@tcp(h)/app"},  // "://" anywhere counts
      {"postgres", "host=h dbname=app", "postgres://host=h dbname=app"},
  };
  for (const auto& [scheme, dsn, completed] : cases) EXPECT_EQ(migrate::ensureScheme(scheme, dsn), completed);
}

TEST(SourceVersionPattern, IsStricterThanTheEngines) {
  for (std::string name : {"00001_init_schema.up.sql", "02104_system_log.down.sql", "7_x.up.sql"})
    EXPECT_TRUE(std::regex_match(name, migrate::sourceVersionRe)) << name;
  for (std::string name :
       {"00001_a.b.up.sql", "00001_a.up.txt", "x1_a.up.sql", "00001_.up.sql", "00001_a.sideways.sql"})
    EXPECT_FALSE(std::regex_match(name, migrate::sourceVersionRe)) << name;
}

TEST(ScanVersions, ListsUpVersionsOnceInNumericOrder) {
  fake::Tree tree({{"sql/x/010_a.up.sql", ""},
                   {"sql/x/9_a.up.sql", ""},
                   {"sql/x/9_a.down.sql", ""},
                   {"sql/x/11_only.down.sql", ""},
                   {"sql/x/0012_b.up.sql", ""},
                   {"sql/x/12_c.up.sql", ""},  // the same version twice: listed once
                   {"sql/x/99999999999999999999_big.up.sql", ""},
                   {"sql/x/13_a.b.up.sql", ""}});
  auto versions = migrate::scanVersions(tree, "sql/x");
  ASSERT_TRUE(versions.ok());
  EXPECT_EQ(versions.value, (std::vector<uint64_t>{9, 10, 12}));
  EXPECT_EQ(migrate::scanVersions(tree, "sql/none").error.text(),
            "[scanVersions] read sql/none: open sql/none: file does not exist");
}

TEST(EmbeddedSet, BothDialectsCarryTheSameVersionsWithBothFiles) {
  const auto& tree = migrate::sqlFiles();
  auto mysql = migrate::scanVersions(tree, "sql/mysql");
  auto postgres = migrate::scanVersions(tree, "sql/postgres");
  ASSERT_TRUE(mysql.ok()) << mysql.error.text();
  ASSERT_TRUE(postgres.ok()) << postgres.error.text();
  EXPECT_EQ(mysql.value, postgres.value);
  std::vector<std::string> mysqlNames, postgresNames;
  for (const auto& entry : tree.list("sql/mysql").value) mysqlNames.push_back(entry.name);
  for (const auto& entry : tree.list("sql/postgres").value) postgresNames.push_back(entry.name);
  EXPECT_EQ(mysqlNames, postgresNames);
  // Each version has its up file and its down file, and there is no other file.
  std::vector<std::string> files, expected;
  for (const auto& name : mysqlNames) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, migrate::sourceVersionRe)) << name;
    files.push_back(std::to_string(std::stoull(m[1].str())) + " " + m[2].str());
  }
  for (const uint64_t v : mysql.value) {
    expected.push_back(std::to_string(v) + " down");
    expected.push_back(std::to_string(v) + " up");
  }
  std::sort(files.begin(), files.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  auto root = tree.list("sql");
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(root.value.size(), 2u);
  EXPECT_EQ(root.value[0].name, "mysql");
  EXPECT_EQ(root.value[1].name, "postgres");
}

TEST(OpenSession, RefusesAnyOtherDriverWord) {
  for (std::string word : {"", "Postgres", "MYSQL", "sqlite"}) {
    auto session =
        migrate::openSession(unit::dialects(), word, "h/app", migrate::sqlFiles(), kovrin::testing::unstopped());
    EXPECT_EQ(session.error.text(), "[Migrate] unsupported database driver: " + word);
  }
}

TEST(OpenSession, ReportsARefusedSourceWithTheEnginesText) {
  fake::Tree tree({{"sql/postgres/1_a.up.sql", ""}, {"sql/postgres/001_b.up.sql", ""}});
  auto session = migrate::openSession(unit::dialects(), "postgres", "h/app", tree, kovrin::testing::unstopped());
  EXPECT_EQ(
      session.error.text(),
      "[Migrate] source error: failed to init driver with path sql/postgres: duplicate migration file: 1_a.up.sql");
}

struct RunUpRig {
  explicit RunUpRig(kovrin::VersionState row) : script(std::make_shared<fake::DriverScript>()) {
    script->row = row;
    auto index = kovrin::MigrationIndex::build(tree, "sql/pg");
    session.Migrate = std::make_unique<kovrin::Engine>(std::move(index.value), std::make_unique<fake::Driver>(script),
                                                       kovrin::testing::unstopped());
    session.Versions = {1, 2};
  }
  fake::Tree tree{{{"sql/pg/1_a.up.sql", "up1"}, {"sql/pg/1_a.down.sql", ""}, {"sql/pg/2_b.up.sql", "up2"}}};
  std::shared_ptr<fake::DriverScript> script;
  migrate::Session session;
};

// A notice collector.
struct Notices : kovrin::Observer {
  void notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(RunUp, CleanAtOrBeyondTheTargetReportsNoChangeWithoutLocking) {
  for (kovrin::VersionState row : {kovrin::VersionState{2, false}, {9999, false}}) {
    RunUpRig rig(row);
    Notices notices;
    EXPECT_TRUE(migrate::RunUp(rig.session, notices).is(migrate::NoChange));
    EXPECT_EQ(rig.script->calls, (std::vector<std::string>{"read"}));
    // At the target nothing to say; beyond it, the notice (its words: the next test).
    EXPECT_EQ(notices.lines.empty(), row.version == 2) << ::testing::PrintToString(notices.lines);
  }
}

TEST(RunUp, BeyondTheTargetSaysTheProgramIsOlderThanTheSchema) {
  RunUpRig rig({9999, false});
  Notices notices;
  migrate::RunUp(rig.session, notices);
  EXPECT_EQ(notices.lines, (std::vector<std::string>{"database version 9999 is beyond the newest embedded version 2: "
                                                     "this program is older than the schema"}));
}

TEST(RunUp, DirtyAtOrBeyondTheTargetIsAFailureNotNoChange) {
  // At the target the mark is read again under the lock: it may belong to a run that is finishing.
  RunUpRig atTarget({2, true});
  kovrin::Error failure = migrate::RunUp(atTarget.session);
  EXPECT_TRUE(failure.is(kovrin::Dirty));
  EXPECT_EQ(failure.text(), "Dirty database version 2. Fix and force version.");
  EXPECT_EQ(atTarget.script->calls, (std::vector<std::string>{"read", "lock", "read", "unlock"}));
  RunUpRig beyond({9999, true});
  EXPECT_EQ(migrate::RunUp(beyond.session).text(), "Dirty database version 9999. Fix and force version.");
  EXPECT_EQ(beyond.script->calls, (std::vector<std::string>{"read"}));
}

TEST(RunUp, BehindTheTargetAppliesEveryPendingVersion) {
  RunUpRig fresh({});
  EXPECT_FALSE(migrate::RunUp(fresh.session));
  EXPECT_EQ(fresh.script->row.version, 2);
  RunUpRig middle({1, false});
  EXPECT_FALSE(migrate::RunUp(middle.session));
  EXPECT_EQ(middle.script->calls,
            (std::vector<std::string>{"read", "lock", "read", "write 2 true", "run up2", "write 2 false", "unlock"}));
}

TEST(RunUp, RefusesDirtyAndUnknownVersionsThroughTheEngine) {
  RunUpRig dirty({1, true});
  EXPECT_EQ(migrate::RunUp(dirty.session).text(), "Dirty database version 1. Fix and force version.");
  RunUpRig unknown({0, false});
  EXPECT_EQ(migrate::RunUp(unknown.session).text(),
            "no migration found for version 0: read down for version 0 sql/pg: file does not exist");
}

TEST(RunUp, AnEmptySetIsAFailure) {
  RunUpRig rig({});
  rig.session.Versions.clear();
  EXPECT_EQ(migrate::RunUp(rig.session).text(), "no migration files embedded");
}

}  // namespace

namespace {

// Nothing listens on port 1: a refusal must come before any attempt to connect.
TEST(OpenSession, RefusesTheOtherDialectsSchemeBeforeConnecting) {
  struct Case {
    std::string driver, dsn;
  };
  for (const Case& c : std::vector<Case>{{"postgres", "mysql://u:p@tcp(127.0.0.1:1)/app"},
                                         {"mysql", "postgres://u:p@127.0.0.1:1/app"},
                                         {"mysql", "postgresql://u:p@127.0.0.1:1/app"}}) {
    auto session =
        migrate::openSession(unit::dialects(), c.driver, c.dsn, migrate::sqlFiles(), kovrin::testing::unstopped());
    const std::string scheme = c.dsn.substr(0, c.dsn.find(':'));
    EXPECT_EQ(session.error.text(),
              "[Migrate] connection string error: scheme " + scheme + ":// does not belong to -driver=" + c.driver);
  }
  // A scheme of neither driver keeps the registry's own failure.
  auto unknown = migrate::openSession(unit::dialects(), "postgres", "sqlite://x", migrate::sqlFiles(),
                                      kovrin::testing::unstopped());
  EXPECT_EQ(
      unknown.error.text(),
      "[Migrate] database error: failed to open database: database driver: unknown driver sqlite (forgotten import?)");
}

TEST(OpenSession, RefusesAnEngineOptionNeitherDialectKnowsBeforeConnecting) {
  const std::string known =
      "x-lock, x-lock-lease, x-migrations-table, x-migrations-table-quoted, x-multi-statement, "
      "x-multi-statement-max-size, x-mysql-option-file, x-no-lock, x-pooler, x-statement-timeout, "
      "x-table-lock-retries, x-table-lock-total, x-table-lock-wait, x-tls-ca, x-tls-cert, "
      "x-tls-insecure-skip-verify, x-tls-key";
  struct Case {
    std::string driver, dsn, unknown;
  };
  for (const Case& c : std::vector<Case>{
           {"postgres", "postgres://u:p@127.0.0.1:1/app?x-migration-table=audit_versions", "x-migration-table"},
           {"postgres", "127.0.0.1:1/app?sslmode=disable&x-statement-timeout=5&x-nolock=1", "x-nolock"},
           {"mysql", "u:p?w@tcp(127.0.0.1:1)/app?x-tls-verify=1", "x-tls-verify"}}) {
    auto session =
        migrate::openSession(unit::dialects(), c.driver, c.dsn, migrate::sqlFiles(), kovrin::testing::unstopped());
    EXPECT_EQ(session.error.text(),
              "[Migrate] connection string error: unknown engine option " + c.unknown + " (known: " + known + ")");
  }
}

// The table names come from the set's own texts, in both dialects.
TEST(EmbeddedTables, AreReadFromTheTextsOfBothDialects) {
  const auto names = migrate::embeddedTableNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* table : {"ticket", "user", "system", "email_task", "withdrawals", "server_config_overrides"})
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), table)) << table;
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "schema_migrations"));
}

TEST(VersionTableName, RefusesNamesThatCannotBeRight) {
  const kovrin::Dialect& postgres = kovrin::postgres::dialect();
  const kovrin::Dialect& mysql = kovrin::mysql::dialect();
  const std::vector<std::string_view> set = {"order", "ticket"};
  const std::string long63(63, 'a'), long64(64, 'a'), long65(65, 'a');
  // 32 two-byte characters: 64 bytes, 32 characters.
  std::string wide, wideEscaped;
  for (int i = 0; i < 32; ++i) {
    wide += "\u00e9";
    wideEscaped += "%C3%A9";
  }
  const std::string pgTooLong =
      "\" is 64 bytes long; PostgreSQL takes names of at most 63 bytes (two longer names "
      "that agree on those would share one version table but not one lock)";
  struct Case {
    const kovrin::Dialect& dialect;
    std::string query;    // of the connection string
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {postgres, "x-migrations-table=audit_versions", ""},
      {postgres, "sslmode=disable", ""},
      {postgres, "x-migrations-table=ticket",
       "x-migrations-table=ticket names a table that the migrations create: the version table needs a name of its own"},
      {mysql, "x-migrations-table=Ticket",
       "x-migrations-table=Ticket names a table that the migrations create (ticket): the version table needs a name of "
       "its own"},
      // The value that counts is the last one.
      {mysql, "x-migrations-table=ticket&x-migrations-table=audit", ""},
      {postgres, "x-migrations-table=%22ops%22.%22order%22&x-migrations-table-quoted=1",
       "x-migrations-table=order names a table that the migrations create: the version table needs a name of its own"},
      {postgres, "x-migrations-table=%22ops%22.%22order%22", ""},  // one table named with its quotes
      {mysql, "x-migrations-table=%22ops%22.%22order%22&x-migrations-table-quoted=1", ""},  // MySQL reads no quotes
      {postgres, "x-migrations-table=" + long63, ""},
      {postgres, "x-migrations-table=" + long64, "x-migrations-table: \"" + long64 + pgTooLong},
      {postgres, "x-migrations-table=%22" + long64 + "%22.%22v%22&x-migrations-table-quoted=true",
       "x-migrations-table: \"" + long64 + pgTooLong},
      {postgres, "x-migrations-table=" + wideEscaped, "x-migrations-table: \"" + wide + pgTooLong},
      {mysql, "x-migrations-table=" + wideEscaped, ""},
      {mysql, "x-migrations-table=" + long64, ""},
      {mysql, "x-migrations-table=" + long65,
       "x-migrations-table: \"" + long65 +
           "\" is 65 characters long; MySQL takes names of at most 64 characters (two longer names that agree on "
           "those would share one version table but not one lock)"},
      {postgres, "x-migrations-table=a%00b", "x-migrations-table holds a NUL byte, which no table name can hold"},
      {mysql, "x-migrations-table=a%00b", "x-migrations-table holds a NUL byte, which no table name can hold"},
  };
  for (const Case& c : cases) {
    const std::string url =
        std::string(c.dialect.schemes.front()) + (&c.dialect == &mysql ? "://tcp(h)/db?" : "://h/db?") + c.query;
    const auto parts = c.dialect.versionTableNames(c.dialect.engineParameters(url));
    EXPECT_EQ(migrate::versionTableNameProblem(c.dialect, parts, set).text(), c.refusal) << url;
  }
}

// Nothing listens on port 1: the refusal comes before any attempt to connect.
TEST(OpenSession, RefusesAVersionTableNameOfTheSetBeforeConnecting) {
  struct Case {
    std::string driver, dsn;
  };
  for (const Case& c : std::vector<Case>{
           {"postgres", "postgres://u:p@127.0.0.1:1/app?x-migrations-table=subscribe"},
           {"postgres",
            "postgres://127.0.0.1:1/app?x-migrations-table=%22s%22.%22subscribe%22&x-migrations-table-quoted=1"},
           {"mysql", "u:p@tcp(127.0.0.1:1)/app?x-migrations-table=a&x-migrations-table=subscribe"},
           {"postgres", "host=127.0.0.1 port=1 dbname=app x-migrations-table=subscribe"}}) {
    auto session =
        migrate::openSession(unit::dialects(), c.driver, c.dsn, migrate::sqlFiles(), kovrin::testing::unstopped());
    EXPECT_EQ(session.error.text(),
              "[Migrate] connection string error: x-migrations-table=subscribe names a table that the migrations "
              "create: the version table needs a name of its own")
        << c.dsn;
  }
}

TEST(EngineOptions, OptionsOfTheOtherDialectAreKnown) {
  EXPECT_TRUE(
      migrate::unknownEngineOptions(unit::dialects(), "postgres://h/app?x-no-lock=1&x-tls-ca=a&x-mysql-option-file=f")
          .empty());
  EXPECT_TRUE(
      migrate::unknownEngineOptions(unit::dialects(), "mysql://tcp(h)/app?x-multi-statement=1&x-pooler=pgbouncer")
          .empty());
  EXPECT_TRUE(migrate::unknownEngineOptions(unit::dialects(), "postgres://h/app?sslmode=disable").empty());
  // The MySQL query is the text after the last "?", the PostgreSQL one after the first.
  EXPECT_TRUE(migrate::unknownEngineOptions(unit::dialects(), "mysql://u:a?x-bad=1@tcp(h)/app?x-no-lock=1").empty());
  EXPECT_EQ(migrate::unknownEngineOptions(unit::dialects(), "postgres://h/app?x-bad=1&x-Pooler=2"),
            (std::vector<std::string>{"x-bad", "x-Pooler"}));
}

}  // namespace
