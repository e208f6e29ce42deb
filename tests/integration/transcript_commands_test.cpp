// Each command, as the database server saw it: the statements the server logged for the
// tool's connection, in order, against a golden transcript per dialect and command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/statement_log.h"
#include "support/test_db.h"
#include "support/transcript.h"

namespace kovrin::testing {
namespace {

using Command = std::vector<std::string>;

struct Scenario {
  const char* name;              // golden file: transcripts/<dialect>/<name>.txt
  std::vector<Command> prepare;  // runs before the log is read from
  Command command;
  int postgresStatus;  // expected exit status per dialect
  int mysqlStatus;
  bool dropsTables = false;  // the server's listing decides the order of the drops
  const char* query = "";    // engine options of the command's connection string
};

const Command kUp = {"up"};

const char* const kDropPrefix = "DROP TABLE IF EXISTS ";

// The table listing as the driver sends it, run here just before the tool runs it.
std::vector<std::string> listedTables(const ScratchDatabase& db) {
  auto rows =
      db.query(db.dialect() == Dialect::postgres ? "SELECT table_name FROM information_schema.tables WHERE "
                                                   "table_schema=(SELECT current_schema()) AND table_type='BASE TABLE'"
                                                 : "SHOW TABLES LIKE '%'");
  std::vector<std::string> names;
  for (auto& r : rows) names.push_back(*r[0]);
  return names;
}

// The tables named by the transcript's drop statements, in transcript order.
std::vector<std::string> droppedTables(const std::string& transcript) {
  std::vector<std::string> names;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    auto at = line.find(kDropPrefix);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + std::strlen(kDropPrefix));
    name = name.substr(0, name.find(' '));  // PostgreSQL: " CASCADE"
    names.push_back(name.substr(1, name.size() - 2));
  }
  return names;
}

// The same transcript with each run of consecutive drop lines in name order.
std::string withDropsSorted(const std::string& transcript) {
  std::istringstream in(transcript);
  std::vector<std::string> lines, run;
  auto flush = [&] {
    std::sort(run.begin(), run.end());
    lines.insert(lines.end(), run.begin(), run.end());
    run.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find(kDropPrefix) != std::string::npos) {
      run.push_back(line);
      continue;
    }
    flush();
    lines.push_back(line);
  }
  flush();
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

const Scenario kScenarios[] = {
    {"version_on_fresh_database", {}, {"version"}, 0, 0},
    {"version_on_migrated_database", {kUp}, {"version"}, 0, 0},
    {"up_from_nothing", {}, kUp, 0, 0},
    {"up_from_middle", {kUp, {"down", "4"}}, kUp, 0, 0},
    {"up_at_newest", {kUp}, kUp, 0, 0},
    {"down_one", {kUp}, {"down"}, 0, 0},
    {"down_three", {kUp}, {"down", "3"}, 0, 0},
    {"force", {kUp}, {"force", "2125"}, 0, 0},
    {"drop", {kUp}, {"drop"}, 0, 0, true},
    // 2110 creates its index without a guard, so running it over its own result fails.
    {"failing_step", {kUp, {"force", "2109"}}, kUp, 1, 1},
    // 2124's down file is empty: nothing is sent for it, in either dialect.
    {"down_over_empty_file", {kUp, {"down", "7"}}, {"down"}, 0, 0},
    // The commands that only look: reads, no lock, nothing written (the lock's holder is asked
    // for on a second connection).
    {"status_at_middle", {kUp, {"down", "4"}}, {"status"}, 0, 0},
    {"status_on_fresh_database", {}, {"status"}, 0, 0},
    {"plan_up_from_middle", {kUp, {"down", "4"}}, {"plan", "up"}, 0, 0},
    // The table-lock limit: where it is set for each text and set back.
    {"up_with_table_lock_wait", {kUp, {"down", "2"}}, kUp, 0, 0, false, "x-table-lock-wait=200ms"},
};

struct Case {
  Dialect dialect;
  const Scenario* scenario;
};

void PrintTo(const Case& c, std::ostream* os) { *os << dialectName(c.dialect) << " " << c.scenario->name; }

class TranscriptTest : public ::testing::TestWithParam<Case> {};

TEST_P(TranscriptTest, ServerReceivesExactlyTheGoldenStatements) {
  const auto [dialect, scenario] = GetParam();
  if (auto why = statementLogUnavailable(dialect)) GTEST_SKIP() << *why;

  ScratchDatabase db(dialect);
  StatementLog log(db);
  for (auto& step : scenario->prepare) {
    auto run = db.migrate(step);
    ASSERT_EQ(run.status, 0) << step[0] << ": " << run.err;
  }
  const auto listing = scenario->dropsTables ? listedTables(db) : std::vector<std::string>{};
  log.mark();
  auto run = db.migrate(scenario->command, scenario->query);
  EXPECT_EQ(run.status, dialect == Dialect::postgres ? scenario->postgresStatus : scenario->mysqlStatus) << run.err;

  const std::string golden = std::string("transcripts/") + dialectName(dialect) + "/" + scenario->name + ".txt";
  const std::string actual = renderTranscript(log.take(), db);
  updateGoldenIfAsked(golden, actual);
  if (!scenario->dropsTables) {
    EXPECT_EQ(readGolden(golden), actual) << "golden file tests/golden/" << golden;
    return;
  }
  // The drops follow the server's listing, whose order the golden file cannot know.
  EXPECT_EQ(withDropsSorted(readGolden(golden)), withDropsSorted(actual)) << "golden file tests/golden/" << golden;
  EXPECT_EQ(droppedTables(actual), listing);
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Dialect d : {Dialect::postgres, Dialect::mysql})
    for (auto& s : kScenarios) cases.push_back({d, &s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, TranscriptTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(dialectName(info.param.dialect)) + "_" + info.param.scenario->name;
                         });

}  // namespace
}  // namespace kovrin::testing
