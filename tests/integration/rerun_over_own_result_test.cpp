// Every file of the embedded set run a second time over its own result, by the engine: the
// database is walked up one version at a time, and at each version its up file is run again
// (forcing the previous version first) and, where pinned, its down file too (after a first
// down step, forcing the version again). A file written to run again succeeds and leaves the
// schema and every row as they were; a file that cannot run again fails, leaves its step's
// target dirty, and leaves the schema and rows as they were too (MySQL stops at a statement
// that changes nothing, PostgreSQL undoes the whole file).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/row_snapshot.h"
#include "support/stepper.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

enum class Again {
  same,        // succeeds and changes nothing
  fails,       // refused by the server: what it adds exists, or what it drops is gone
  sameSchema,  // succeeds and keeps the schema; the file carries no guard, its rows are left open
};

struct PerDialect {
  Again postgres;
  Again mysql;
};

struct Expectation {
  int64_t version;
  PerDialect up;
  std::optional<PerDialect> down;  // not pinned where absent
  // A value the file draws afresh each time it writes its rows, compared by its form only.
  const char* drawnValue = nullptr;
};

constexpr Again S = Again::same, F = Again::fails;
constexpr PerDialect same{S, S}, fails{F, F};
constexpr std::nullopt_t none = std::nullopt;

// Why each row is what it is: version 1 creates only with IF NOT EXISTS; version 2 inserts with
// INSERT IGNORE in MySQL and without a conflict clause in PostgreSQL; 2004, 2100, 2101 and 2104
// drop and create their tables afresh; column and index changes are guarded where the file
// says IF [NOT] EXISTS or, in MySQL, counts in INFORMATION_SCHEMA first; settings are inserted
// with INSERT IGNORE, ON CONFLICT DO NOTHING or a NOT EXISTS guard; 2116, 2118 and 2126 drop
// without a guard in MySQL only; 2110 guards its index drop in PostgreSQL only. PostgreSQL 2131
// changes a column's type without looking at the type it has. The Surge template's controller
// access password is a value of the installation that 2101 draws whenever it writes the row.
const Expectation kExpectations[] = {
    {1, same, none},
    {2, {F, S}, none},
    {2003, same, same},    // guarded column changes
    {2004, same, same},    // drop then plain create; drop if exists
    {2005, same, same},    // create if missing and guarded columns
    {2006, same, same},    // create if missing with indexes
    {2007, fails, fails},  // unguarded column add and drop
    {2100, same, same},
    {2101, same, none, R"(external-controller-access = [a-z]{6}@)"},
    {2102, same, none},  // explicit ids, conflicts skipped
    {2103, same, none},
    {2104, same, same},
    {2105, same, same},
    {2106, fails, fails},  // unguarded alter add and drop
    {2107, same, none},
    {2108, fails, none},
    {2109, fails, fails},  // unguarded column on a later table
    {2110, fails, PerDialect{S, F}},
    {2111, same, same},
    {2112, fails, none},  // group_id is gone
    {2113, fails, same},  // task exists; the down file drops it where it is
    {2114, same, none},
    {2115, same, none},
    {2116, same, PerDialect{S, F}},
    {2117, same, same},                // NOT EXISTS insert
    {2118, {S, F}, PerDialect{S, F}},  // guarded in PostgreSQL only
    {2119, fails, fails},
    {2120, fails, same},
    {2121, same, same},
    {2122, same, same},
    {2123, fails, fails},
    {2124, same, none},
    {2125, same, same},
    {2126, fails, PerDialect{S, F}},
    {2127, same, same},  // index guards
    {2128, same, same},
    {2129, same, same},
    {2130, same, same},
    {2131, {Again::sameSchema, S}, same},
};

struct State {
  std::string schema, rows;
};

// The lines of `after` that are not in `before` and the other way round, for readable failures.
std::string changedLines(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> set;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) set.insert(line);
    return set;
  };
  auto a = lines(before), b = lines(after);
  std::string out;
  for (auto& l : a)
    if (!b.count(l)) out += "- " + l.substr(0, 300) + "\n";
  for (auto& l : b)
    if (!a.count(l)) out += "+ " + l.substr(0, 300) + "\n";
  return out;
}

State stateOf(const ScratchDatabase& db, const char* drawnValue) {
  auto [schema, rows] = databaseState(db);
  if (drawnValue) rows = std::regex_replace(rows, std::regex(drawnValue), "<drawn>");
  return {schema, rows};
}

// The second run's outcome, the mark it leaves, and a database as it was before it.
void expectRerun(Again expected, const Error& outcome, VersionMark mark, VersionMark clean, const State& before,
                 const State& after) {
  if (expected == Again::fails) {
    ASSERT_TRUE(outcome.failed()) << "the second run succeeded although the file cannot run again";
    EXPECT_NE(outcome.text().find("migration failed"), std::string::npos) << outcome.text();
    EXPECT_EQ(mark, (VersionMark{clean.version, true}));
  } else {
    EXPECT_FALSE(outcome) << "the second run failed: " << outcome.text();
    EXPECT_EQ(mark, clean);
  }
  EXPECT_TRUE(after.schema == before.schema) << changedLines(before.schema, after.schema);
  if (expected != Again::sameSchema) {
    EXPECT_TRUE(after.rows == before.rows) << changedLines(before.rows, after.rows);
  }
}

class RunAgain : public ::testing::TestWithParam<Dialect> {};

TEST_P(RunAgain, EachFileOverItsOwnResultChangesNothingOrFailsAsPinned) {
  const Dialect dialect = GetParam();
  const bool postgres = dialect == Dialect::postgres;
  ScratchDatabase db(dialect);
  Stepper steps(db);
  ASSERT_EQ(steps.versions().size(), std::size(kExpectations));

  for (const Expectation& e : kExpectations) {
    SCOPED_TRACE("version " + std::to_string(e.version));
    const Error reached = steps.step(1);
    ASSERT_FALSE(reached) << reached.text();
    ASSERT_EQ(steps.mark(), (VersionMark{e.version, false}));
    const int64_t prev = steps.previous(e.version);

    const State applied = stateOf(db, e.drawnValue);
    const Error up = steps.rerunUp(e.version);
    expectRerun(postgres ? e.up.postgres : e.up.mysql, up, steps.mark(), {e.version, false}, applied,
                stateOf(db, e.drawnValue));
    steps.force(e.version);

    if (e.down) {
      const Error first = steps.step(-1);
      ASSERT_FALSE(first) << "first run of the down file: " << first.text();
      const State rolledBack = stateOf(db, e.drawnValue);
      const Error down = steps.rerunDown(e.version);
      expectRerun(postgres ? e.down->postgres : e.down->mysql, down, steps.mark(), {prev, false}, rolledBack,
                  stateOf(db, e.drawnValue));
      steps.force(prev);
      const Error reapplied = steps.step(1);
      ASSERT_FALSE(reapplied) << reapplied.text();
    }
    // A walk that goes on from a changed database would blame later versions.
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(BothDialects, RunAgain, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return dialectName(info.param); });

}  // namespace
}  // namespace kovrin::testing
