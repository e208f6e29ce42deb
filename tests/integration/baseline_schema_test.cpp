// Version 1: the 31 tables of the first schema, their re-run guards and their removal.
#include <set>

#include "support/baseline_expected_schema.h"
#include "support/baseline_fixture.h"
#include "support/baseline_schema_shape.h"
#include "support/row_snapshot.h"

namespace kovrin::testing::baseline {
namespace {

const char* const kVersionTable = "schema_migrations";

std::set<std::string> expectedTableNames() {
  std::set<std::string> names;
  for (const auto& t : expectedTables()) names.insert(t.name);
  return names;
}

std::set<std::string> liveTableNames(const ScratchDatabase& db) {
  std::set<std::string> names;
  for (const auto& [name, shape] : liveShapes(db))
    if (name != kVersionTable) names.insert(name);
  return names;
}

using BaselineSchema = BaselineTest;

TEST_P(BaselineSchema, MatchesTheExpectedTablesColumnsKeysAndOptions) {
  upToBaseline();
  auto live = liveShapes(db);
  ASSERT_EQ(liveTableNames(db), expectedTableNames());
  ASSERT_EQ(expectedTables().size(), 31u);
  for (const auto& table : expectedTables()) {
    SCOPED_TRACE(table.name);
    const TableShape want = expectedShape(table, db.dialect());
    const TableShape& got = live.at(table.name);
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(got.options, want.options);
  }
  EXPECT_TRUE(liveForeignKeys(db).empty());
}

TEST_P(BaselineSchema, RunningVersionOneAgainChangesNothing) {
  upToBaseline();
  exec("INSERT INTO " + q("ticket") + " (" + q("title") + ") VALUES ('kept')");
  const std::string before = db.schemaSnapshot(), rowsBefore = rowSnapshot(db);

  // Back to no version, so that the next step runs version 1's up file over its own tables.
  ASSERT_FALSE(force(-1)) << "force";
  const auto err = step(1);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(state(), "1 clean");
  EXPECT_EQ(db.schemaSnapshot(), before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + q("ticket")), "1");
  EXPECT_EQ(rowSnapshot(db), rowsBefore) << "the seeded rows and the kept ticket as they were";
}

TEST_P(BaselineSchema, LeavesATableOfThatNameAsItFindsIt) {
  exec("CREATE TABLE " + q("ads") + " (" + q("id") + " bigint NOT NULL, " + q("legacy") + " text)");
  const auto err = step(1);
  ASSERT_FALSE(err) << err.text();
  std::vector<std::string> columns = liveShapes(db).at("ads").columns;
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].substr(0, 9), "legacy | ");
  EXPECT_EQ(liveTableNames(db), expectedTableNames());
}

TEST_P(BaselineSchema, DownToNoVersionRemovesExactlyTheBaselineTables) {
  upToBaseline();
  exec("CREATE TABLE " + q("outside_table") + " (" + q("id") + " bigint)");
  const auto err = step(-2);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(state(), "none");
  EXPECT_EQ(liveTableNames(db), std::set<std::string>{"outside_table"});
}

TEST_P(BaselineSchema, VersionOneDownSucceedsWithoutItsTables) {
  ASSERT_FALSE(force(1)) << "force";
  const auto err = step(-1);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(state(), "none");
}

KOVRIN_BASELINE_DIALECTS(BaselineSchema);

}  // namespace
}  // namespace kovrin::testing::baseline
