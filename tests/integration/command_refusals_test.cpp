// The tool against real servers where the version table's content, or the state of the
// process, decides that a run must be refused or must fail.
#include <gtest/gtest.h>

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
  for (const std::string& version : {kovrin::testing::newest(), std::string("9999")}) {
    ASSERT_EQ(db.migrate({"force", version}).status, 0);
    db.exec("UPDATE schema_migrations SET dirty = " + dirty);
    auto run = db.migrate({"up"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "up: Dirty database version " + version + ". Fix and force version.\n")) << run.err;
    EXPECT_EQ(versionRows(db), version + "/true");
  }
  ASSERT_EQ(db.migrate({"force", "9999"}).status, 0);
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

INSTANTIATE_TEST_SUITE_P(Dialects, CommandRefusals, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
