// Many runs on one database at once, as deploy pipelines start them from several replicas.
// Each run ends with success or with one of the two lock failures (the engine's wait
// limit; on MySQL also the server's wait at opening), never with anything else; the
// database ends where one run alone would have left it. Where the test records the version
// table's writes (a trigger copies each inserted row into a log), the log shows each
// step's dirty mark directly followed by its clean mark, so no two steps overlapped, and
// each version exactly as often as a single run writes it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/embedded_set.h"
#include "support/reliability_support.h"

namespace reliability {
namespace {

constexpr int kRuns = 8;
constexpr int kRunSeconds = 240;

std::vector<long long> embeddedVersions() {
  const auto& all = kovrin::testing::embeddedVersions();
  return {all.begin(), all.end()};
}

// What a concurrent run may end with besides success.
bool isLockFailure(const ToolRun& run, const std::string& command, Dialect d) {
  const std::string err = withoutLogPrefix(run.err);
  if (run.status == 1 && run.out.empty() && isLockTimeout(err, command)) return true;
  return d == Dialect::mysql && run.status == 2 && run.out.empty() &&
         err == "[Migrate] database error: failed to open database: can't acquire lock\n";
}

std::string describe(const ToolRun& run) {
  return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

struct Outcome {
  std::vector<ToolRun> runs;
  std::vector<std::string> commands;
};

// Starts every command at once and waits for all of them.
Outcome runAtOnce(const ScratchDatabase& db, const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::unique_ptr<ToolProcess>> processes;
  for (const auto& c : commands) processes.push_back(std::make_unique<ToolProcess>(db, c));
  Outcome o;
  for (size_t i = 0; i < processes.size(); ++i) {
    o.runs.push_back(processes[i]->wait(kRunSeconds));
    if (processes[i]->timedOut()) ADD_FAILURE() << "run " << i << " did not end within " << kRunSeconds << " s";
    o.commands.push_back(commands[i][0]);
  }
  return o;
}

// ---- eight `up` runs -----------------------------------------------------

struct UpCase {
  const char* name;
  bool recordWrites;  // the version table exists already and its writes are logged
};

const UpCase kUpCases[] = {
    {"OnAFreshDatabase", false},  // the runs also race to create the version table
    {"RecordingEveryVersionWrite", true},
};

class ReliabilityConcurrentUp : public ::testing::TestWithParam<std::tuple<Dialect, UpCase>> {};

TEST_P(ReliabilityConcurrentUp, EveryMigrationAppliedOnceAndOnlyLockFailures) {
  const auto [d, c] = GetParam();
  auto single = migratedDatabase(d);
  const std::string singleSchema = single->schemaSnapshot(), singleRows = rowCounts(*single);
  single.reset();

  ScratchDatabase db(d);
  if (c.recordWrites) recordVersionWrites(db);
  const Outcome o = runAtOnce(db, std::vector<std::vector<std::string>>(kRuns, {"up"}));

  int succeeded = 0;
  for (size_t i = 0; i < o.runs.size(); ++i) {
    ToolRun run = o.runs[i];
    run.err = withoutStartupNotice(db, run.err);
    if (run.status == 0) {
      ++succeeded;
      EXPECT_EQ(run.out, versionReport(kovrin::testing::newestVersion(), false)) << "run " << i;
      EXPECT_EQ(run.err, "") << "run " << i;
    } else {
      EXPECT_TRUE(isLockFailure(run, "up", d)) << "run " << i << ": " << describe(run);
    }
  }
  EXPECT_GE(succeeded, 1);

  if (c.recordWrites) {
    const auto writes = takeVersionWrites(db);
    EXPECT_TRUE(stepsNeverOverlap(writes));
    std::vector<long long> applied;
    for (size_t i = 0; i < writes.size(); i += 2) applied.push_back(writes[i].version);
    EXPECT_EQ(applied, embeddedVersions()) << "the versions in the order their steps ran";
  }
  EXPECT_EQ(versionRow(db), kovrin::testing::newest() + "/false");
  EXPECT_EQ(db.schemaSnapshot(), singleSchema);
  EXPECT_EQ(rowCounts(db), singleRows);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilityConcurrentUp,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kUpCases)),
                         [](const auto& info) {
                           return std::string(kovrin::testing::dialectName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// ---- `up` and `down` at once ---------------------------------------------

class ReliabilityConcurrentUpDown : public ::testing::TestWithParam<Dialect> {};

TEST_P(ReliabilityConcurrentUpDown, EndsCleanAtAVersionWhoseSchemaItHas) {
  const Dialect d = GetParam();
  constexpr int kDowns = kRuns / 2;
  // The schema of each version the runs can leave behind: the newest and the four below it.
  std::map<long long, std::string> schemaAt;
  {
    auto reference = migratedDatabase(d);
    for (long long v = kovrin::testing::newestVersion();; --v) {
      schemaAt[v] = reference->schemaSnapshot();
      if (v == kovrin::testing::newestVersion() - kDowns) break;
      auto down = reference->migrate({"down"});
      ASSERT_EQ(down.status, 0) << down.err;
    }
  }

  auto db = migratedDatabase(d);
  recordVersionWrites(*db);
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kRuns; ++i)
    commands.push_back(i % 2 ? std::vector<std::string>{"down", "1"} : std::vector<std::string>{"up"});
  const Outcome o = runAtOnce(*db, commands);

  int downsApplied = 0;
  for (size_t i = 0; i < o.runs.size(); ++i) {
    ToolRun run = o.runs[i];
    run.err = withoutStartupNotice(*db, run.err);
    if (run.status != 0) {
      EXPECT_TRUE(isLockFailure(run, o.commands[i], d)) << o.commands[i] << " run " << i << ": " << describe(run);
      continue;
    }
    if (o.commands[i] == "down") ++downsApplied;
    EXPECT_EQ(run.err, "") << "run " << i;
    // The report reads the row without the lock, so it may show another run's step in progress.
    bool reportsAVersionInReach = false;
    for (long long v = kovrin::testing::newestVersion() - kDowns; v <= kovrin::testing::newestVersion(); ++v)
      reportsAVersionInReach |= run.out == versionReport(v, false) || run.out == versionReport(v, true);
    EXPECT_TRUE(reportsAVersionInReach) << o.commands[i] << " run " << i << ": " << run.out;
  }

  const auto writes = takeVersionWrites(*db);
  EXPECT_TRUE(stepsNeverOverlap(writes));
  int downSteps = 0;
  for (size_t i = 0; i + 1 < writes.size(); i += 2) {
    const long long from = i == 0 ? kovrin::testing::newestVersion() : writes[i - 1].version;
    if (writes[i].version < from) ++downSteps;
  }
  EXPECT_EQ(downSteps, downsApplied) << "each successful down stepped exactly once";

  const std::string row = versionRow(*db);
  ASSERT_TRUE(row.size() > 6 && row.substr(row.size() - 6) == "/false") << row;
  const long long final = std::stoll(row.substr(0, row.find('/')));
  ASSERT_TRUE(schemaAt.count(final)) << row;
  EXPECT_EQ(db->schemaSnapshot(), schemaAt[final]) << "at version " << final;
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilityConcurrentUpDown, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(kovrin::testing::dialectName(info.param)); });

}  // namespace
}  // namespace reliability
