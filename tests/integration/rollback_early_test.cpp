// Rolling back versions 2003 to 2110: down files that undo their up file, the three
// that leave another schema behind, and the rollback steps that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "support/stepped_database.h"

namespace kovrin::testing::early {
namespace {

using Names = std::vector<std::string>;

// ---- down undoes up ---------------------------------------------------------

struct UndoCase {
  uint64_t version;
  const char* change;  // the kind of change the pair makes, for the test name
};

const UndoCase kUndoCases[] = {
    {2005, "CreateTableAndGuardedColumns"}, {2006, "CreateTableWithIndexes"},   {2007, "UnguardedColumnPair"},
    {2100, "DropAndCreateTable"},           {2104, "DropSevenTablesCreateOne"}, {2105, "CreateTwoTables"},
    {2108, "ColumnsPlacedAfter"},           {2109, "ColumnOnLaterTable"},       {2110, "Index"},
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.version << " " << c.change; }

class EarlyDownUndoesUp : public ::testing::TestWithParam<std::tuple<Dialect, UndoCase>> {};

TEST_P(EarlyDownUndoesUp, SchemaAfterDownEqualsSchemaBeforeUp) {
  const auto [dialect, c] = GetParam();
  SteppedDatabase s(dialect);
  s.upTo(c.version - 1);  // for 2100 that is 2007
  const State before = s.state();
  const std::string snapshotBefore = s.db.schemaSnapshot();

  ASSERT_FALSE(s.step(1)) << "up " << c.version;
  ASSERT_EQ(s.state(), (State{static_cast<int64_t>(c.version), false}));
  EXPECT_NE(s.db.schemaSnapshot(), snapshotBefore) << "the up file changed nothing";

  ASSERT_FALSE(s.step(-1)) << "down " << c.version;
  EXPECT_EQ(s.state(), before);
  EXPECT_EQ(s.db.schemaSnapshot(), snapshotBefore);
}

std::string undoName(const ::testing::TestParamInfo<std::tuple<Dialect, UndoCase>>& info) {
  const auto& [d, c] = info.param;
  return dialectLabel(d) + "_" + std::to_string(c.version) + "_" + c.change;
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyDownUndoesUp,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kUndoCases)),
                         undoName);

// ---- down files that leave another schema ----------------------------------

class EarlyDownLeavesOtherSchema : public ::testing::TestWithParam<Dialect> {};

// 2003's up file finds every column in place; its down file still removes the four
// columns that version 1 created, with the unique key on token, and adds mark.
TEST_P(EarlyDownLeavesOtherSchema, Version2003RemovesBaselineColumns) {
  SteppedDatabase s(GetParam());
  s.upTo(2);
  const Names payment = {"id",     "name",     "platform",    "description", "icon",   "domain",
                         "config", "fee_mode", "fee_percent", "fee_amount",  "enable", "token"};
  ASSERT_EQ(s.columns("payment"), payment);
  const std::string snapshotAt2 = s.db.schemaSnapshot();

  ASSERT_FALSE(s.step(1));
  EXPECT_EQ(s.db.schemaSnapshot(), snapshotAt2) << "2003 up must change nothing on this layout";

  ASSERT_FALSE(s.step(-1));
  const Names paymentAfter =
      s.isPostgres()
          ? Names{"id", "name", "icon", "domain", "config", "fee_mode", "fee_percent", "fee_amount", "enable", "mark"}
          : Names{"id", "name", "mark", "icon", "domain", "config", "fee_mode", "fee_percent", "fee_amount", "enable"};
  EXPECT_EQ(s.columns("payment"), paymentAfter);
  const Names order = s.columns("order");
  EXPECT_EQ(std::count(order.begin(), order.end(), "payment_id"), 0);
  EXPECT_FALSE(s.indexExists("payment", "uni_payment_token"));
  EXPECT_EQ(s.state(), (State{2, false}));
}

// 2004's down file drops the rebuilt table and does not bring back version 1's.
TEST_P(EarlyDownLeavesOtherSchema, Version2004LeavesNoRuleGroupTable) {
  SteppedDatabase s(GetParam());
  s.upTo(2004);
  ASSERT_TRUE(s.tableExists("server_rule_group"));
  ASSERT_FALSE(s.step(-1));
  EXPECT_FALSE(s.tableExists("server_rule_group"));
}

// 2106's down file adds server and server_group back at the end, NOT NULL with "".
TEST_P(EarlyDownLeavesOtherSchema, Version2106AddsServerColumnsInNewForm) {
  SteppedDatabase s(GetParam());
  s.upTo(2106);
  const Names plan = {
      "id",          "name",          "description", "unit_price",  "unit_time",       "discount",
      "replacement", "inventory",     "traffic",     "speed_limit", "device_limit",    "quota",
      "group_id",    "show",          "sell",        "sort",        "deduction_ratio", "allow_deduction",
      "reset_cycle", "renewal_reset", "created_at",  "updated_at",  "nodes",           "node_tags"};
  ASSERT_EQ(s.columns("subscribe"), plan);
  EXPECT_FALSE(s.tableExists("server_rule_group"));

  ASSERT_FALSE(s.step(-1));
  Names afterDown(plan.begin(), plan.end() - 2);
  afterDown.push_back("server");
  afterDown.push_back("server_group");
  EXPECT_EQ(s.columns("subscribe"), afterDown);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'subscribe' AND "
                    "column_name IN ('server', 'server_group') AND is_nullable = 'NO' AND table_schema = " +
                    std::string(s.isPostgres() ? "current_schema()" : "DATABASE()")),
            2);
  EXPECT_FALSE(s.tableExists("server_rule_group")) << "2106's down file must not recreate it";
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyDownLeavesOtherSchema,
                         ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return dialectLabel(info.param); });

// ---- empty down files -------------------------------------------------------

// The down files of 2102, 2103 and 2107 are empty: nothing is sent, the step succeeds and
// nothing is undone (settings stay, dropped tables stay dropped), in both dialects.
const uint64_t kEmptyDowns[] = {2102, 2103, 2107};

std::string emptyDownName(const ::testing::TestParamInfo<std::tuple<Dialect, uint64_t>>& info) {
  return dialectLabel(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
}

class EarlyEmptyDownFile : public ::testing::TestWithParam<std::tuple<Dialect, uint64_t>> {};

TEST_P(EarlyEmptyDownFile, StepsCleanlyAndChangesNothing) {
  const auto [dialect, version] = GetParam();
  SteppedDatabase s(dialect);
  s.upTo(version);
  const std::string snapshot = s.db.schemaSnapshot();
  const long settings = s.rowCount("system");

  const Error err = s.step(-1);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(s.state(), (State{static_cast<int64_t>(version) - 1, false}));
  EXPECT_EQ(s.db.schemaSnapshot(), snapshot);
  EXPECT_EQ(s.rowCount("system"), settings);
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyEmptyDownFile,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kEmptyDowns)),
                         emptyDownName);

// ---- a long rollback --------------------------------------------------------

// One run rolls 2110 back to no version: past the empty down files, past 2007 (whose table
// 2106 dropped) and 2005 (whose table 2103 dropped), down to version 1's drops. The run asks
// for more steps than there are, so it ends "short" below version 1.
class EarlyLongRollback : public ::testing::TestWithParam<Dialect> {};

TEST_P(EarlyLongRollback, ReachesNoVersionInOneRun) {
  SteppedDatabase s(GetParam());
  s.upTo(2110);
  const Error last = s.step(-100);
  EXPECT_TRUE(last.is(LimitShort)) << last.text();
  EXPECT_EQ(s.state(), State{});
  EXPECT_EQ(s.tables(), Names{"schema_migrations"});
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyLongRollback, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return dialectLabel(info.param); });

}  // namespace
}  // namespace kovrin::testing::early
