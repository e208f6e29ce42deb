// PostgreSQL can run a file cut into single statements (x-multi-statement): the files of
// versions 2003 to 2110 must then have the same effect as when sent whole.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/stepped_database.h"

namespace kovrin::testing::early {
namespace {

// Steps `db` by n with a session of its own that cuts every file into statements.
void stepSplit(SteppedDatabase& db, int64_t n) {
  auto split = openEngineSession(db.db, "x-multi-statement=true");
  if (auto err = split.Migrate->stepBy(n)) throw std::runtime_error(err.text());
}

TEST(EvolutionEarlySplit, PostgresFilesGiveTheSameSchemaCutIntoStatements) {
  SteppedDatabase whole(Dialect::postgres);
  SteppedDatabase cut(Dialect::postgres);
  whole.upTo(2110);
  cut.upTo(2);
  stepSplit(cut, 6);  // 2003 to 2007 and 2100
  cut.upTo(2101);     // sent whole: not a file of this range
  stepSplit(cut, 9);  // 2102 to 2110
  ASSERT_EQ(cut.state(), (State{2110, false}));
  EXPECT_EQ(cut.db.schemaSnapshot(), whole.db.schemaSnapshot());
  EXPECT_EQ(cut.rowCount("system"), whole.rowCount("system"));

  // Down to 2101, the down files of this range that succeed in PostgreSQL.
  ASSERT_FALSE(whole.step(-9));
  stepSplit(cut, -9);
  EXPECT_EQ(cut.state(), (State{2101, false}));
  EXPECT_EQ(cut.db.schemaSnapshot(), whole.db.schemaSnapshot());
}

}  // namespace
}  // namespace kovrin::testing::early
