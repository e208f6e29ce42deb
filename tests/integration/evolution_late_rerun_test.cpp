// Running a file of 2111 to 2131 a second time over its own result. Files written to run
// again succeed and change nothing; the unguarded ones fail on what they find, and the
// engine leaves the step's target dirty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evolution_final_steps.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

enum Direction { up, down };
enum Outcome { runs, fails };

struct Rerun {
  int64_t version;
  Direction direction;
  Outcome postgres;
  Outcome mysql;
};

const std::vector<Rerun> kReruns = {
    {2111, up, runs, runs},     {2111, down, runs, runs},   // DROP TABLE IF EXISTS
    {2112, up, fails, fails},                                // group_id is gone
    {2113, up, fails, fails},                                // task exists
    {2114, up, runs, runs},                                  // INSERT IGNORE / ON CONFLICT DO NOTHING
    {2115, up, runs, runs},                                  // column guards
    {2116, up, runs, runs},     {2116, down, runs, fails},  // MySQL drops without a guard
    {2117, up, runs, runs},     {2117, down, runs, runs},   // NOT EXISTS insert
    {2118, up, runs, fails},    {2118, down, runs, fails},  // guarded in PostgreSQL only
    {2119, up, fails, fails},   {2119, down, fails, fails},
    {2120, up, fails, fails},   {2120, down, runs, runs},
    {2121, up, runs, runs},     {2121, down, runs, runs},
    {2122, up, runs, runs},     {2122, down, runs, runs},
    {2123, up, fails, fails},   {2123, down, fails, fails},
    {2124, up, runs, runs},
    {2125, up, runs, runs},     {2125, down, runs, runs},
    {2126, up, fails, fails},   {2126, down, runs, fails},
    {2127, up, runs, runs},     {2127, down, runs, runs},   // index guards
    {2128, up, runs, runs},     {2128, down, runs, runs},
    {2129, up, runs, runs},     {2129, down, runs, runs},
    {2130, up, runs, runs},     {2130, down, runs, runs},
    {2131, up, runs, runs},     {2131, down, runs, runs},   // the column type is already the target
};

const char* name(Direction d) { return d == up ? "up" : "down"; }

class LateRunAgain : public ::testing::TestWithParam<Dialect> {};

TEST_P(LateRunAgain, GuardedFilesRunAgainUnchangedAndUnguardedOnesFail) {
  const Dialect dialect = GetParam();
  ScratchDatabase db(dialect);
  Stepper steps(db);
  steps.upTo(2110);
  for (const Rerun& r : kReruns) {
    SCOPED_TRACE(std::to_string(r.version) + " " + name(r.direction));
    if (steps.mark().version < r.version) steps.upTo(r.version);
    ASSERT_EQ(steps.mark(), (VersionMark{r.version, false}));
    const Outcome want = dialect == Dialect::postgres ? r.postgres : r.mysql;
    const int64_t prev = steps.previous(r.version);

    if (r.direction == up) {
      const std::string before = db.schemaSnapshot();
      Error e = steps.rerunUp(r.version);
      if (want == runs) {
        EXPECT_FALSE(e) << e.text();
        EXPECT_EQ(db.schemaSnapshot(), before);
      } else {
        EXPECT_TRUE(e.failed());
        EXPECT_EQ(steps.mark(), (VersionMark{r.version, true}));
        steps.force(r.version);
      }
      continue;
    }

    Error first = steps.step(-1);
    ASSERT_FALSE(first) << first.text();
    const std::string rolledBack = db.schemaSnapshot();
    Error again = steps.rerunDown(r.version);
    if (want == runs) {
      EXPECT_FALSE(again) << again.text();
      EXPECT_EQ(db.schemaSnapshot(), rolledBack);
    } else {
      EXPECT_TRUE(again.failed());
      EXPECT_EQ(steps.mark(), (VersionMark{prev, true}));
    }
    steps.force(prev);
    Error reapplied = steps.step(1);
    ASSERT_FALSE(reapplied) << reapplied.text();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, LateRunAgain, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing
