// Every up file of the embedded set, run a second time over its own result: the database is
// brought to each version in turn by the engine, one step at a time, and the version's up text
// is then sent again directly. A file written to run again leaves the schema and every row as
// they were; a file that cannot run again fails, and the failure leaves them as they were too.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "migrate/embedded_files.h"
#include "migrate/session.h"
#include "support/row_snapshot.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

enum class Again {
  same,   // succeeds and changes nothing
  fails,  // refused by the server: what it adds exists, or what it drops is gone
  open,   // not settled: the file carries no guard and its effect on its own result is left open
};

struct Expectation {
  uint64_t version;
  Again postgres;
  Again mysql;
  // A value the file draws afresh each time it writes its rows, compared by its form only.
  const char* drawnValue = nullptr;
};

using A = Again;

// Why each row is what it is: version 1 creates only with IF NOT EXISTS; version 2 inserts with
// INSERT IGNORE in MySQL and without a conflict clause in PostgreSQL; 2004, 2100, 2101 and 2104
// drop and create their tables afresh; column and index changes are guarded where the file
// says IF [NOT] EXISTS or, in MySQL, counts in INFORMATION_SCHEMA first; settings are inserted
// with INSERT IGNORE, ON CONFLICT DO NOTHING or a NOT EXISTS guard. PostgreSQL 2131 changes a
// column's type without looking at the type it has. The Surge template's controller access
// password is a value of the installation that 2101 draws whenever it writes the row.
const Expectation kExpectations[] = {
    {1, A::same, A::same},     {2, A::fails, A::same},    {2003, A::same, A::same},  {2004, A::same, A::same},
    {2005, A::same, A::same},  {2006, A::same, A::same},  {2007, A::fails, A::fails}, {2100, A::same, A::same},
    {2101, A::same, A::same, R"(external-controller-access = [a-z]{6}@)"},  {2102, A::same, A::same},  {2103, A::same, A::same},  {2104, A::same, A::same},
    {2105, A::same, A::same},  {2106, A::fails, A::fails}, {2107, A::same, A::same},  {2108, A::fails, A::fails},
    {2109, A::fails, A::fails}, {2110, A::fails, A::fails}, {2111, A::same, A::same},  {2112, A::fails, A::fails},
    {2113, A::fails, A::fails}, {2114, A::same, A::same},  {2115, A::same, A::same},  {2116, A::same, A::same},
    {2117, A::same, A::same},  {2118, A::same, A::fails}, {2119, A::fails, A::fails}, {2120, A::fails, A::fails},
    {2121, A::same, A::same},  {2122, A::same, A::same},  {2123, A::fails, A::fails}, {2124, A::same, A::same},
    {2125, A::same, A::same},  {2126, A::fails, A::fails}, {2127, A::same, A::same},  {2128, A::same, A::same},
    {2129, A::same, A::same},  {2130, A::same, A::same},  {2131, A::open, A::same},
};

// The up text of each version of the dialect's half of the embedded set.
std::map<uint64_t, std::string> upTexts(Dialect dialect) {
  const std::string dir = std::string("sql/") + dialectName(dialect) + "/";
  std::map<uint64_t, std::string> texts;
  for (auto& f : migrate::embeddedFiles()) {
    if (f.path.rfind(dir, 0) != 0 || f.path.find(".up.sql") == std::string_view::npos) continue;
    auto name = f.path.substr(dir.size());
    texts[std::stoull(std::string(name.substr(0, name.find('_'))))] = std::string(f.text);
  }
  return texts;
}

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
  std::string rows = rowSnapshot(db);
  if (drawnValue) rows = std::regex_replace(rows, std::regex(drawnValue), "<drawn>");
  return {db.schemaSnapshot(), rows};
}

class RerunEveryUpFile : public ::testing::TestWithParam<Dialect> {};

TEST_P(RerunEveryUpFile, SecondRunChangesNothingOrFailsAsPinned) {
  const Dialect dialect = GetParam();
  ScratchDatabase db(dialect);
  auto session = migrate::openSession(dialectName(dialect), db.dsn(), migrate::sqlFiles());
  ASSERT_TRUE(session.ok()) << session.error.text();
  const auto texts = upTexts(dialect);
  ASSERT_EQ(texts.size(), std::size(kExpectations));

  for (const auto& e : kExpectations) {
    SCOPED_TRACE("version " + std::to_string(e.version));
    ASSERT_TRUE(texts.count(e.version));
    auto step = session.value.Migrate->stepBy(1);
    ASSERT_FALSE(step) << step.text();
    auto current = session.value.Migrate->currentVersion();
    ASSERT_TRUE(current.ok() && current.value.version == e.version && !current.value.dirty);

    const Again expected = dialect == Dialect::postgres ? e.postgres : e.mysql;
    if (expected == Again::open) continue;
    const State first = stateOf(db, e.drawnValue);
    std::string failure;
    try {
      db.exec(texts.at(e.version));
    } catch (const std::exception& ex) {
      failure = ex.what();
    }
    if (expected == Again::same)
      EXPECT_EQ(failure, "") << "the second run failed";
    else
      EXPECT_NE(failure, "") << "the second run succeeded although the file cannot run again";
    const State second = stateOf(db, e.drawnValue);
    EXPECT_TRUE(second.schema == first.schema) << changedLines(first.schema, second.schema);
    EXPECT_TRUE(second.rows == first.rows) << changedLines(first.rows, second.rows);
    // A walk that goes on from a changed database would blame later versions.
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
}

INSTANTIATE_TEST_SUITE_P(BothDialects, RerunEveryUpFile, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return dialectName(info.param); });

}  // namespace
}  // namespace kovrin::testing
