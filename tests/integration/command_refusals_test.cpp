// The tool against real servers where the command line, the connection string, the version
// table's content or the state of the process decides that a run must be refused or must fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "migrate/embedded_files.h"
#include "support/driver_fixture.h"
#include "support/embedded_set.h"

namespace driver_testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandRefusals : public DialectTest {};

TEST_P(CommandRefusals, AVersionTableWithTwoRowsIsRefusedAndLeftAsItIs) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"force", kovrin::testing::newest()}).status, 0);
  db.exec("INSERT INTO schema_migrations (version, dirty) VALUES (2100, false)");
  for (const auto& command : std::vector<std::vector<std::string>>{{"version"}, {"up"}, {"down"}}) {
    auto run = db.migrate(command);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
    EXPECT_EQ(run.out, "") << command[0];
    EXPECT_TRUE(contains(run.err,
                         " holds more than one row: it must hold one; remove the wrong rows by hand, "
                         "nothing was changed\n"))
        << run.err;
  }
  EXPECT_EQ(versionRows(db), "2100/false," + kovrin::testing::newest() + "/false");
}

// A deploy job retrying after a failed last step must not go green over a half-applied schema.
TEST_P(CommandRefusals, UpOnADirtyDatabaseFailsAtAnyVersionAndBeyondTheNewestSaysSo) {
  ScratchDatabase db(GetParam());
  const std::string dirty = GetParam() == Dialect::postgres ? "true" : "1";
  ASSERT_EQ(db.migrate({"force", kovrin::testing::newest()}).status, 0);
  for (const std::string& version : {kovrin::testing::newest(), std::string("9999")}) {
    db.exec("UPDATE schema_migrations SET version = " + version + ", dirty = " + dirty);
    auto run = db.migrate({"up"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "up: Dirty database version " + version + ". Fix and force version.\n")) << run.err;
    EXPECT_EQ(versionRows(db), version + "/true");
  }
  db.exec("UPDATE schema_migrations SET dirty = " + std::string(GetParam() == Dialect::postgres ? "false" : "0"));
  auto beyond = db.migrate({"up"});
  EXPECT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_EQ(beyond.out, "schema_migrations: version=9999 dirty=false\n");
  EXPECT_TRUE(contains(beyond.err, "database version 9999 is beyond the newest embedded version " +
                                       kovrin::testing::newest() + ": this program is older than the schema\n"))
      << beyond.err;
}

// Refusals that need no server come before the session connects: the version table
// that opening creates is never made.
TEST_P(CommandRefusals, ConnectionStringsThatCannotBeRightEndWithStatusTwoBeforeConnecting) {
  ScratchDatabase db(GetParam());
  const std::string dialect = kovrin::testing::dialectName(GetParam());
  const std::string other = GetParam() == Dialect::postgres ? "mysql" : "postgres";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-driver=" + other, "-dsn=" + db.dsn(), "up"}, "does not belong to -driver=" + other + "\n"},
      {{"-driver=" + dialect, "-dsn=" + db.dsn("x-migration-table=audit_versions"), "up"},
       "[Migrate] connection string error: unknown engine option x-migration-table (known: "},
      {{"-driver=" + dialect, "-dsn=" + db.dsn("x-statement-timeout=99999999999999"), "up"},
       "x-statement-timeout out of range: 99999999999999 (at most 2147483647 milliseconds; 0 or less means no "
       "limit)\n"},
      {{"-driver=" + dialect, "-dsn=" + db.dsn("x-table-lock-wait=200"), "up"},
       "x-table-lock-wait accepts a duration with its unit (200ms, 2s, 1m30s) up to 2147483647 milliseconds, current "
       "value is: 200\n"},
  };
  for (const Case& c : cases) {
    auto run = kovrin::testing::runTool(c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(tableExists(db, "", "schema_migrations"));
  EXPECT_FALSE(tableExists(db, "", "audit_versions"));
  // The largest limit is accepted and waits as any other.
  auto largest = db.migrate({"up"}, "x-statement-timeout=2147483647&x-no-lock=0&x-multi-statement=0");
  EXPECT_EQ(largest.status, 0) << largest.err;
  EXPECT_EQ(largest.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
}

// The database's tables (PostgreSQL: of the current schema), in name order.
std::vector<std::string> tables(const ScratchDatabase& db) {
  auto rows = db.query(db.dialect() == Dialect::postgres
                           ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                             "ORDER BY 1"
                           : "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                             "ORDER BY 1");
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(*row[0]);
  return names;
}

// A help word after the command word prints that command's usage and runs nothing, `drop` with a word
// after it is refused; neither opens the session (the version table is never created).
TEST_P(CommandRefusals, HelpWordsAndArgumentsOfDropRunNothing) {
  ScratchDatabase db(GetParam());
  const std::vector<std::vector<std::string>> help = {{"drop", "--help"},  {"drop", "-h"}, {"drop", "-help"},
                                                      {"up", "--help"},    {"down", "-h"}, {"force", "1", "--help"},
                                                      {"version", "-help"}};
  const std::vector<std::vector<std::string>> refused = {{"drop", "extra"}, {"drop", "-n"}};
  for (bool migrated : {false, true}) {
    if (migrated) {
      ASSERT_EQ(db.migrate({"up"}).status, 0);
    }
    const auto before = tables(db);
    for (const auto& command : help) {
      auto run = db.migrate(command);
      EXPECT_EQ(run.status, 0) << command[0] << " " << command.back() << ": " << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> ", 0), 0u) << run.err;
      const std::string usageLine = run.err.substr(0, run.err.find('\n'));
      EXPECT_NE(usageLine.find(" " + command[0]), std::string::npos) << run.err;
    }
    for (const auto& command : refused) {
      auto run = db.migrate(command);
      EXPECT_EQ(run.status, 2) << command[1] << ": " << run.err;
      EXPECT_TRUE(contains(run.err, "drop takes no argument, got \"" + command[1] + "\"\n\nkovrin-migrate: "))
          << run.err;
    }
    EXPECT_EQ(tables(db), before);
    if (migrated)
      EXPECT_EQ(versionRows(db), kovrin::testing::newest() + "/false");
    else
      EXPECT_FALSE(tableExists(db, "", "schema_migrations"));
  }
}

// A malformed escape once dropped its parameter: the default version table, a TLS mode
// without TLS, a skipped refusal of a misspelt option. Now nothing connects.
TEST_P(CommandRefusals, MalformedEscapesAreRefusedBeforeConnecting) {
  ScratchDatabase db(GetParam());
  struct Case {
    std::string query, message;
  };
  const std::vector<Case> postgres = {
      {"x-migrations-table=app%versions", "parameter x-migrations-table: invalid URL escape \"%ve\"\n"},
      {"sslmode=verify-full%", "parameter sslmode: invalid URL escape \"%\"\n"},
      // The misspelt option, once skipped, is refused first: the session's reading of the query
      // leaves out the malformed pair, which preparation refuses after it.
      {"x-migration-table=foo&a=%zz", "[Migrate] connection string error: unknown engine option x-migration-table"},
      {"connect_timeout=5&a=%zz", "parameter a: invalid URL escape \"%zz\"\n"},
      {"sslpassword=top%zzsecret", "parameter sslpassword: invalid URL escape\n"}};
  const std::vector<Case> mysql = {
      {"x-migrations-table=app%versions", "invalid DSN: parameter x-migrations-table: invalid URL escape \"%ve\"\n"},
      {"tls=skip-verify%", "invalid DSN: parameter tls: invalid URL escape \"%\"\n"},
      {"x-migration-table=foo&a=%zz", "invalid DSN: parameter a: invalid URL escape \"%zz\"\n"},
      {"password=top%zzsecret", "invalid DSN: parameter password: invalid URL escape\n"}};
  const std::vector<Case>& cases = GetParam() == Dialect::postgres ? postgres : mysql;
  for (const Case& c : cases) {
    auto run = db.migrate({"up"}, c.query);
    EXPECT_EQ(run.status, 2) << c.query << ": " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(contains(run.err, "secret")) << run.err;
  }
  EXPECT_EQ(tables(db), std::vector<std::string>{});
}

// A version table named like a table of the set takes its place (version 1's CREATE TABLE IF
// NOT EXISTS is then skipped); one longer than PostgreSQL keeps shares a table, not a lock.
TEST_P(CommandRefusals, VersionTableNamesThatCannotBeRightAreRefusedBeforeConnecting) {
  ScratchDatabase db(GetParam());
  const bool postgres = GetParam() == Dialect::postgres;
  const std::string tooLong(postgres ? 64 : 65, 'v');
  struct Case {
    std::string query, message;
  };
  const std::vector<Case> cases = {
      {"x-migrations-table=ticket", "x-migrations-table=ticket names a table that the migrations create: "},
      {"x-migrations-table=User", "x-migrations-table=User names a table that the migrations create (user): "},
      {"x-migrations-table=" + tooLong,
       "x-migrations-table: \"" + tooLong + "\" is " + std::to_string(tooLong.size()) +
           (postgres ? " bytes long; PostgreSQL takes names of at most 63 bytes"
                     : " characters long; MySQL takes names of at most 64 characters")},
      {"x-migrations-table=app%00versions", "x-migrations-table holds a NUL byte, which no table name can hold\n"},
  };
  for (const Case& c : cases) {
    auto run = db.migrate({"up"}, c.query);
    EXPECT_EQ(run.status, 2) << c.query << ": " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "[Migrate] connection string error: " + c.message)) << run.err;
  }
  EXPECT_EQ(tables(db), std::vector<std::string>{});
  // The longest name the server keeps whole is taken.
  const std::string longest(postgres ? 63 : 64, 'v');
  auto run = db.migrate({"up"}, "x-migrations-table=" + longest);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(versionRows(db, longest), kovrin::testing::newest() + "/false");
}

// The guard reads its names from the set: every table a full run leaves is among them.
TEST_P(CommandRefusals, EveryTableOfTheMigratedSchemaIsANameTheGuardKnows) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  const auto known = migrate::embeddedTableNames();
  for (const std::string& table : tables(db))
    if (table != "schema_migrations") {
      EXPECT_TRUE(std::binary_search(known.begin(), known.end(), table)) << table;
    }
}

// force once wrote over one row of several (MySQL's DELETE ... LIMIT 1) and recorded versions
// that the next up could not start from; now both are refused and nothing is written.
TEST_P(CommandRefusals, ForceRefusesSeveralRowsAndVersionsOutsideTheSet) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"force", kovrin::testing::newest()}).status, 0);
  db.exec("INSERT INTO schema_migrations (version, dirty) VALUES (2100, false)");
  db.exec("INSERT INTO schema_migrations (version, dirty) VALUES (2003, false)");
  auto several = db.migrate({"force", "2125"});
  EXPECT_EQ(several.status, 1) << several.err;
  EXPECT_EQ(several.out, "");
  EXPECT_TRUE(contains(
      several.err,
      "force 2125: version table " +
          std::string(GetParam() == Dialect::postgres ? "\"public\".\"schema_migrations\"" : "`schema_migrations`") +
          " holds more than one row: it must hold one; remove the wrong rows by hand, nothing was "
          "changed\n"))
      << several.err;
  EXPECT_EQ(versionRows(db), "2003/false,2100/false," + kovrin::testing::newest() + "/false");

  db.exec("DELETE FROM schema_migrations WHERE version <> " + kovrin::testing::newest());
  struct Case {
    std::string version, nearest;
  };
  for (const Case& c : std::vector<Case>{
           {"2050", "2007 below, 2100 above"}, {"9999", kovrin::testing::newest() + " below"}, {"0", "1 above"}}) {
    auto run = db.migrate({"force", c.version});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "force " + c.version + ": version " + c.version +
                                      " is not in the migration set (nearest: " + c.nearest +
                                      "); nothing was written\n"))
        << run.err;
  }
  EXPECT_EQ(versionRows(db), kovrin::testing::newest() + "/false");
}

INSTANTIATE_TEST_SUITE_P(Dialects, CommandRefusals, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

// drop's CASCADE once took a view of another schema with the tables it reads; now the drop is
// refused as a whole, and what depends on the tables inside the schema still goes.
TEST(PostgresDropStaysInItsSchema, ObjectsOfOtherSchemasOverItsTablesRefuseTheDrop) {
  ScratchDatabase db(Dialect::postgres);
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  const std::string schema = "rep_" + db.name().substr(db.name().size() - 8);
  db.exec("CREATE SCHEMA " + schema + "; CREATE VIEW " + schema + ".active_users AS SELECT id FROM public.\"user\"");
  db.exec("CREATE VIEW public.open_tickets AS SELECT id FROM public.ticket");
  const auto before = tables(db);
  auto refused = db.migrate({"drop"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(contains(refused.err,
                       "drop: objects outside the current schema depend on its tables and would be "
                       "dropped with them: view " +
                           schema + ".active_users; nothing was dropped"))
      << refused.err;
  EXPECT_EQ(tables(db), before);
  EXPECT_EQ(versionRows(db), kovrin::testing::newest() + "/false");

  db.exec("DROP VIEW " + schema + ".active_users");
  auto dropped = db.migrate({"drop"});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.out, "dropped\n");
  EXPECT_EQ(tables(db), std::vector<std::string>{});  // open_tickets went with its table
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pg_namespace WHERE nspname = '" + schema + "'"), "1");
  db.exec("DROP SCHEMA " + schema);
}

TEST(PostgresOpening, ASearchPathWithoutAnExistingSchemaIsNamed) {
  ScratchDatabase db(Dialect::postgres);
  auto run = db.migrate({"version"}, "options=-c%20search_path%3Dnosuch_schema");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(contains(run.err,
                       "failed to open database: no schema: the search path (search_path = nosuch_schema) "
                       "names no existing schema\n"))
      << run.err;
}

}  // namespace
}  // namespace driver_testing
