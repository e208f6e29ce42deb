// Rolling a database at the newest version back one step at a time, all the way to no
// version, and up again. Every down text runs on the schema that the later versions left
// (an empty down text sends nothing, in MySQL as in PostgreSQL), the walk leaves nothing but
// the version table, and the next up builds what a fresh up builds, rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/catalog_lines.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/row_snapshot.h"
#include "support/server_major.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

using reliability::versionReport;

class FullRollback : public ::testing::TestWithParam<Dialect> {};

TEST_P(FullRollback, StepsDownToNoVersionAndUpAgainToWhatAFreshUpBuilds) {
  const Dialect dialect = GetParam();
  ScratchDatabase fresh(dialect);
  auto freshUp = fresh.migrate({"up"}, "", 600);
  ASSERT_EQ(freshUp.status, 0) << freshUp.err;

  ScratchDatabase db(dialect);
  auto up = db.migrate({"up"}, "", 600);
  ASSERT_EQ(up.status, 0) << up.err;
  const std::vector<int64_t>& versions = embeddedVersions();
  // From the newest version each step reports the one below it, clean; the last reports none.
  for (size_t i = versions.size(); i-- > 0;) {
    SCOPED_TRACE("down from " + std::to_string(versions[i]));
    auto down = db.migrate({"down"});
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(withoutStartupNotice(db, down.err), "");
    ASSERT_EQ(down.out, i > 0 ? versionReport(versions[i - 1], false) : "no schema_migrations row (empty database)\n");
  }
  EXPECT_EQ(liveTables(db), std::vector<std::string>{"schema_migrations"});

  auto again = db.migrate({"up"}, "", 600);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, versionReport(newestVersion(), false));
  EXPECT_EQ(db.schemaSnapshot(), fresh.schemaSnapshot());
  fixRandomValues(db);
  fixRandomValues(fresh);
  EXPECT_EQ(rowSnapshot(db), rowSnapshot(fresh));
}

// 2124's down text is empty: the step succeeds without sending it and changes nothing.
TEST_P(FullRollback, DownOneStepsOverAnEmptyDownText) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"up"}, "", 600).status, 0);
  const auto& versions = embeddedVersions();
  const auto above = std::upper_bound(versions.begin(), versions.end(), 2124);
  auto toEmpty = db.migrate({"down", std::to_string(versions.end() - above)});
  ASSERT_EQ(toEmpty.out, versionReport(2124, false)) << toEmpty.err;
  const std::string schema = db.schemaSnapshot(), rows = rowSnapshot(db);

  auto down = db.migrate({"down", "1"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, versionReport(2123, false));
  EXPECT_EQ(db.schemaSnapshot(), schema);
  EXPECT_EQ(rowSnapshot(db), rows);
}

INSTANTIATE_TEST_SUITE_P(Dialects, FullRollback, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing
