// Running a file of versions 2003 to 2110 again over its own result: the guarded files
// change nothing, the unguarded ones fail and leave the version dirty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "evolution_early_fixture.h"

namespace kovrin::testing::early {
namespace {

enum class Direction { up, down };

// The two flags hold what the second run should do on each server, so one row can expect success
// on PostgreSQL and failure on MySQL. The kind ends up in the test name, so it may hold only
// letters, digits and underscores.
struct RerunCase {
  uint64_t version;
  Direction direction;
  bool postgresSucceeds;
  bool mysqlSucceeds;
  const char* kind;
};

// Rows that succeed come before rows that fail, first for up, then for down. 2102, 2103 and 2107
// have an up row only. The last row is the one whose result differs by server.
const RerunCase kReruns[] = {
    {2003, Direction::up, true, true, "GuardedColumnChanges"},
    {2004, Direction::up, true, true, "DropThenPlainCreate"},
    {2005, Direction::up, true, true, "CreateIfMissingAndGuardedColumns"},
    {2006, Direction::up, true, true, "CreateIfMissingWithIndexes"},
    {2100, Direction::up, true, true, "DropThenPlainCreate"},
    {2102, Direction::up, true, true, "InsertExplicitIdsSkippingConflicts"},
    {2103, Direction::up, true, true, "DropIfExists"},
    {2104, Direction::up, true, true, "DropsThenPlainCreate"},
    {2105, Direction::up, true, true, "CreateIfMissing"},
    {2107, Direction::up, true, true, "InsertSkippingConflicts"},
    {2007, Direction::up, false, false, "UnguardedColumnAdd"},
    {2106, Direction::up, false, false, "UnguardedAlterAddAndDrop"},
    {2109, Direction::up, false, false, "UnguardedColumnAddOnLaterTable"},
    {2110, Direction::up, false, false, "UnguardedIndexCreate"},
    {2003, Direction::down, true, true, "GuardedColumnChanges"},
    {2004, Direction::down, true, true, "DropIfExists"},
    {2005, Direction::down, true, true, "DropIfExistsAndGuardedColumns"},
    {2006, Direction::down, true, true, "DropIfExists"},
    {2100, Direction::down, true, true, "DropIfExists"},
    {2104, Direction::down, true, true, "CreatesIfMissingThenDrop"},
    {2105, Direction::down, true, true, "DropsIfExist"},
    {2007, Direction::down, false, false, "UnguardedColumnDrop"},
    {2106, Direction::down, false, false, "UnguardedAlterDropAndAdd"},
    {2109, Direction::down, false, false, "UnguardedColumnDropOnLaterTable"},
    {2110, Direction::down, true, false, "IndexDropGuardedInPostgresOnly"},
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row as, say, "2110 down
// IndexDropGuardedInPostgresOnly" instead of its raw bytes.
void PrintTo(const RerunCase& c, std::ostream* os) {
  *os << c.version << (c.direction == Direction::up ? " up " : " down ") << c.kind;
}

class EarlyRunAgain : public ::testing::TestWithParam<std::tuple<Dialect, RerunCase>> {};

TEST_P(EarlyRunAgain, OverItsOwnResult) {
  const auto [dialect, c] = GetParam();
  SteppedDatabase s(dialect);
  s.upTo(c.version);
  const int64_t v = static_cast<int64_t>(c.version);
  // Read before the direction is chosen, because up needs it as the version to force and down as
  // the version it should end on.
  const int64_t prev = s.previous(c.version);
  int64_t direction = 1;
  State expected{v, false};
  if (c.direction == Direction::up) {
    // Only the recorded version moves back, while the schema keeps the file's result, so the next
    // step up picks the same file. For 2110 this forces 2109.
    ASSERT_FALSE(s.force(prev));
  } else {
    ASSERT_FALSE(s.step(-1)) << "first run of the down file";
    // The first down run left the version at prev; without forcing v again, the next step down
    // would run the file of an older version.
    ASSERT_FALSE(s.force(v));
    direction = -1;
    // A down step is recorded under the version it leads to, even when it fails: 2110 down on
    // MySQL must end as 2109 and dirty.
    expected.version = prev;
  }
  // Taken after the first run and the forcing, so that a difference found later can come only from
  // the second run.
  const std::string snapshot = s.db.schemaSnapshot();
  const long settings = s.rowCount("system");

  const Error err = s.step(direction);
  const bool succeeds = s.isPostgres() ? c.postgresSucceeds : c.mysqlSucceeds;
  if (succeeds) {
    EXPECT_FALSE(err) << err.text();
  } else {
    // Fatal, unlike the checks around it, because the message and the dirty mark have meaning only
    // if the step failed.
    ASSERT_TRUE(err);
    EXPECT_NE(err.text().find("migration failed"), std::string::npos) << err.text();
    expected.dirty = true;
  }
  EXPECT_EQ(s.state(), expected);
  // Success changes nothing; a failure stops at a statement that changes nothing
  // (MySQL) or undoes the whole file (PostgreSQL).
  EXPECT_EQ(s.db.schemaSnapshot(), snapshot);
  EXPECT_EQ(s.rowCount("system"), settings);
}

// Test names must be unique within the suite. Dialect, version and direction together tell the
// rows apart, as in the ending "_2110_down_IndexDropGuardedInPostgresOnly".
std::string rerunName(const ::testing::TestParamInfo<std::tuple<Dialect, RerunCase>>& info) {
  const RerunCase& c = std::get<1>(info.param);
  return dialectLabel(std::get<0>(info.param)) + "_" + std::to_string(c.version) +
         (c.direction == Direction::up ? "_up_" : "_down_") + c.kind;
}

// Combine pairs each of the 25 rows with both servers, which gives 50 tests.
INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyRunAgain,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kReruns)),
                         rerunName);

// ---- files that meet part of their own work done --------------------------

class EarlyPartlyDone : public ::testing::TestWithParam<Dialect> {};

// A 2003 that stopped after its first two changes (order.payment_id, payment.platform)
// skips them when it runs again and completes the rest.
TEST_P(EarlyPartlyDone, Version2003CompletesAfterStoppingHalfWay) {
  SteppedDatabase s(GetParam());
  s.upTo(2003);
  ASSERT_FALSE(s.step(-1));  // back to the older payment layout, with mark
  if (s.isPostgres()) {
    // PostgreSQL can only append columns, so platform lands behind enable here, and the expected
    // list below depends on that.
    s.db.exec(R"(ALTER TABLE "order" ADD COLUMN "payment_id" BIGINT NOT NULL DEFAULT -1;
                 ALTER TABLE "payment" ADD COLUMN "platform" VARCHAR(100) NOT NULL DEFAULT '';)");
  } else {
    // The adjacent literals join into one text of two statements, so the semicolon closing the
    // first is needed. The AFTER clauses set the positions checked below.
    s.db.exec("ALTER TABLE `order` ADD COLUMN `payment_id` bigint NOT NULL DEFAULT '-1' COMMENT 'Payment Id' AFTER `commission`;"
              "ALTER TABLE `payment` ADD COLUMN `platform` varchar(100) NOT NULL COMMENT 'Payment Platform' AFTER `name`");
  }
  ASSERT_FALSE(s.step(1));
  using Names = std::vector<std::string>;
  // The same columns in two orders: PostgreSQL has the added ones at the end, MySQL has them right
  // after name.
  const Names payment =
      s.isPostgres()
          ? Names{"id", "name", "icon", "domain", "config", "fee_mode", "fee_percent", "fee_amount", "enable",
                  "platform", "description", "token"}
          : Names{"id", "name", "platform", "description", "token", "icon", "domain", "config", "fee_mode",
                  "fee_percent", "fee_amount", "enable"};
  EXPECT_EQ(s.columns("payment"), payment);
  const Names order = s.columns("order");
  EXPECT_EQ(std::count(order.begin(), order.end(), "payment_id"), 1);
  if (!s.isPostgres()) {
    auto at = std::find(order.begin(), order.end(), "payment_id");
    // Guards the step back to the preceding element. An empty column list fails here too, since
    // begin and end are then equal.
    ASSERT_NE(at, order.begin());
    EXPECT_EQ(*(at - 1), "commission");
  }
}

// A 2005 that stopped after adding user_subscribe.finished_at completes the rest.
TEST_P(EarlyPartlyDone, Version2005CompletesWhenAColumnExists) {
  SteppedDatabase s(GetParam());
  s.upTo(2004);
  // Run at 2004, so the column is already there when the next step reaches 2005.
  s.db.exec(s.isPostgres() ? R"(ALTER TABLE "user_subscribe" ADD COLUMN "finished_at" TIMESTAMP NULL)"
                           : "ALTER TABLE `user_subscribe` ADD COLUMN `finished_at` DATETIME NULL "
                             "COMMENT 'Subscribe Finished Time' AFTER `expire_time`");
  ASSERT_FALSE(s.step(1));
  EXPECT_TRUE(s.tableExists("user_device_online_record"));
  using Names = std::vector<std::string>;
  // The first seven columns are the same on both servers; only the order of the last four differs.
  const Names head = {"id", "app_id", "encryption_key", "encryption_method", "domains", "startup_picture",
                      "startup_picture_skip_time"};
  Names config = head;
  if (s.isPostgres()) {
    config.insert(config.end(), {"created_at", "updated_at", "invitation_link", "kr_website_id"});
  } else {
    config.insert(config.end(), {"invitation_link", "kr_website_id", "created_at", "updated_at"});
  }
  EXPECT_EQ(s.columns("application_config"), config);
  const Names subscription = s.columns("user_subscribe");
  // One match shows that the column added by hand is still there after the file has run.
  EXPECT_EQ(std::count(subscription.begin(), subscription.end(), "finished_at"), 1);
}

// 2105 keeps a nodes table that is there already; 2109 then fails on its sort column.
TEST_P(EarlyPartlyDone, Version2105KeepsExistingNodesAnd2109Fails) {
  SteppedDatabase s(GetParam());
  s.upTo(2104);
  // The table has only two columns, so a replaced or extended one would be noticed. Its sort
  // column is the one 2109 will try to add.
  s.db.exec("CREATE TABLE " + s.q("nodes") + " (" + s.q("id") + " BIGINT PRIMARY KEY, " + s.q("sort") +
            " INTEGER NOT NULL DEFAULT 0)");
  ASSERT_FALSE(s.step(1));
  EXPECT_EQ(s.columns("nodes"), (std::vector<std::string>{"id", "sort"}));
  EXPECT_TRUE(s.tableExists("servers"));
  // 2106 to 2108 must still pass over this small table, so that the failure is met at 2109 and not
  // earlier.
  s.upTo(2108);
  const Error err = s.step(1);
  ASSERT_TRUE(err);
  // The failed step records its target, 2109, and not 2108, the last version that was completed.
  EXPECT_EQ(s.state(), (State{2109, true}));
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyPartlyDone, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return dialectLabel(info.param); });

}  // namespace
}  // namespace kovrin::testing::early
