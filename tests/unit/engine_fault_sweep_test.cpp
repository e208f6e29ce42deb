// Every driver call of every command fails once: for each command, the run is repeated with
// its k-th call failing, for every k. After each run the version row must be the one the dirty
// protocol leaves at that point, the lock must be released (or the failure must say it was
// not), and the outcome must be the failing call's text. This covers every stop point of the
// protocol; the kill-point matrix against real servers keeps a few representative ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>

#include "engine/engine.h"
#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "fake_driver.h"

namespace {

using kovrin::Engine;
using kovrin::Error;
using kovrin::VersionState;
using Calls = std::vector<std::string>;

std::map<std::string, std::string> threeVersions() {
  return {{"sql/pg/1_one.up.sql", "up1"},     {"sql/pg/1_one.down.sql", "down1"}, {"sql/pg/2_two.up.sql", "up2"},
          {"sql/pg/2_two.down.sql", "down2"}, {"sql/pg/3_three.up.sql", "up3"},   {"sql/pg/3_three.down.sql", "down3"}};
}

struct Rig {
  Rig() : tree(threeVersions()), script(std::make_shared<fake::DriverScript>()) {
    auto index = kovrin::MigrationIndex::build(tree, "sql/pg");
    EXPECT_TRUE(index.ok()) << index.error.text();
    engine = std::make_unique<Engine>(std::move(index.value), std::make_unique<fake::Driver>(script), stop);
    script->stop = &stop;
  }
  fake::Tree tree;
  std::shared_ptr<fake::DriverScript> script;
  kovrin::Stop stop;
  std::unique_ptr<Engine> engine;
};

struct Command {
  const char* name;
  VersionState start;
  std::function<Error(Engine&)> run;
  std::string outcome;  // the text of the run without failures; empty: success
  Calls calls;          // the calls of the run without failures
};

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"UpFromNothing",
       {-1, false},
       [](Engine& e) { return e.upAll(); },
       "",
       {"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true", "run up2", "write 2 false",
        "write 3 true", "run up3", "write 3 false", "unlock"}},
      {"UpFromTheMiddle",
       {1, false},
       [](Engine& e) { return e.upAll(); },
       "",
       {"lock", "read", "write 2 true", "run up2", "write 2 false", "write 3 true", "run up3", "write 3 false",
        "unlock"}},
      {"UpTwoSteps",
       {-1, false},
       [](Engine& e) { return e.stepBy(2); },
       "",
       {"lock", "read", "write 1 true", "run up1", "write 1 false", "write 2 true", "run up2", "write 2 false",
        "unlock"}},
      {"UpAtTheLast", {3, false}, [](Engine& e) { return e.upAll(); }, "no change", {"lock", "read", "unlock"}},
      {"UpWhenDirty",
       {2, true},
       [](Engine& e) { return e.upAll(); },
       "Dirty database version 2. Fix and force version.",
       {"lock", "read", "unlock"}},
      {"DownTwo",
       {3, false},
       [](Engine& e) { return e.stepBy(-2); },
       "",
       {"lock", "read", "write 2 true", "run down3", "write 2 false", "write 1 true", "run down2", "write 1 false",
        "unlock"}},
      {"DownPastTheFirst",
       {1, false},
       [](Engine& e) { return e.stepBy(-2); },
       "limit 1 short",
       {"lock", "read", "write -1 true", "run down1", "write -1 false", "unlock"}},
      {"Force",
       {2, true},
       [](Engine& e) { return e.forceVersion(1); },
       "",
       {"lock", "read", "write 1 false", "unlock"}},
      {"Drop", {3, false}, [](Engine& e) { return e.dropAll(); }, "", {"lock", "drop", "unlock"}},
  };
  return all;
}

std::string op(const std::string& call) { return call.substr(0, call.find(' ')); }

// The row once the given calls have all succeeded: the last mark written, or where it started.
VersionState rowAfter(const VersionState& start, const Calls& calls) {
  VersionState row = start;
  for (const auto& call : calls) {
    if (op(call) != "write") continue;
    std::istringstream in(call.substr(6));
    std::string dirty;
    in >> row.version >> dirty;
    row.dirty = dirty == "true";
    if (row.version == -1 && !row.dirty) row = {-1, false};  // "no version" is no row
  }
  return row;
}

class FaultSweep : public ::testing::TestWithParam<Command> {};

TEST_P(FaultSweep, TheRunWithoutFailuresIsTheReference) {
  const Command& c = GetParam();
  Rig rig;
  rig.script->row = c.start;
  EXPECT_EQ(c.run(*rig.engine).text(), c.outcome);
  EXPECT_EQ(rig.script->calls, c.calls);
}

TEST_P(FaultSweep, EachFailingCallLeavesTheProtocolsRowAndReleasesTheLock) {
  const Command& c = GetParam();
  const VersionState finished = rowAfter(c.start, c.calls);
  for (size_t k = 1; k <= c.calls.size(); ++k) {
    const std::string& failing = c.calls[k - 1];
    SCOPED_TRACE("call " + std::to_string(k) + " fails: " + failing);
    Rig rig;
    rig.script->row = c.start;
    rig.script->failOnAnyCall = static_cast<int>(k);
    const Error failure = c.run(*rig.engine);
    ASSERT_TRUE(failure) << "a failed driver call reported as success";
    EXPECT_FALSE(failure.is(kovrin::NoChange));
    const Calls before(c.calls.begin(), c.calls.begin() + static_cast<long>(k) - 1);
    const VersionState row = {rig.script->row.version, rig.script->row.dirty};

    if (op(failing) == "lock") {
      // Nothing was held, so nothing is sent after the failed attempt.
      EXPECT_EQ(failure.text(), "lock failed");
      EXPECT_EQ(rig.script->calls, (Calls{"lock"}));
      EXPECT_EQ(row.version, c.start.version);
      EXPECT_EQ(row.dirty, c.start.dirty);
    } else if (op(failing) == "unlock") {
      // All work done; the failure says the lock may still be held.
      EXPECT_EQ(failure.text(), c.outcome.empty() ? "unlock failed" : c.outcome + "\nunlock failed");
      EXPECT_EQ(rig.script->calls, c.calls);
      EXPECT_EQ(row.version, finished.version);
      EXPECT_EQ(row.dirty, finished.dirty);
    } else {
      // The work stops at the failing call, its text is the outcome, and the lock is released.
      // A failed down text is followed by the line that says where the database is.
      const bool downText = failing.rfind("run down", 0) == 0;
      const std::string text = failure.text();
      EXPECT_EQ(text.substr(0, text.find('\n')), op(failing) + " failed");
      EXPECT_EQ(text.find("\nthe database is still at version "), downText ? op(failing).size() + 7 : std::string::npos)
          << text;
      Calls expected = before;
      expected.push_back(failing);
      expected.push_back("unlock");
      EXPECT_EQ(rig.script->calls, expected);
      const VersionState predicted = rowAfter(c.start, before);
      EXPECT_EQ(row.version, predicted.version);
      EXPECT_EQ(row.dirty, predicted.dirty);
      // A text or a clean mark that failed leaves its target marked dirty.
      if (op(failing) == "run" ||
          (op(failing) == "write" && failing.substr(failing.size() - 5) == "false" && op(before.back()) != "lock")) {
        EXPECT_TRUE(row.dirty);
      }
      // A failed dirty mark leaves the row as the last finished step left it: never dirty.
      if (op(failing) == "write" && failing.substr(failing.size() - 4) == "true") {
        EXPECT_FALSE(row.dirty);
      }
    }

    // The engine holds no lock any more (unless its release failed): a further run takes it.
    if (op(failing) == "unlock") continue;
    rig.script->failOnAnyCall = 0;
    rig.script->calls.clear();
    const Error next = rig.engine->upAll();
    ASSERT_FALSE(rig.script->calls.empty());
    EXPECT_EQ(rig.script->calls.front(), "lock");
    EXPECT_EQ(rig.script->calls.back(), "unlock");
    if (row.dirty) {
      EXPECT_EQ(next.text(), "Dirty database version " + std::to_string(row.version) + ". Fix and force version.");
    } else {
      EXPECT_TRUE(!next || next.is(kovrin::NoChange)) << next.text();
    }
  }
}

bool sentText(const std::string& call) { return op(call) == "run" && call.find("(not sent)") == std::string::npos; }
bool dirtyMark(const std::string& call) { return op(call) == "write" && call.substr(call.size() - 4) == "true"; }

// The stop comes at each call of each command: while the call is under way (it completes), or
// canceling it (it fails with the Stopped kind). Wherever it comes, no text is sent and no dirty
// mark written after it, the row never names a dirty step whose text was not sent, and the
// lock is released.
TEST_P(FaultSweep, AStopAtEachCallStartsNothingNewAndLeavesNoStepMarkedThatDidNotRun) {
  const Command& c = GetParam();
  for (bool canceled : {false, true}) {
    for (size_t k = 1; k <= c.calls.size(); ++k) {
      SCOPED_TRACE(std::string(canceled ? "canceled" : "completed") + " call " + std::to_string(k) + ": " +
                   c.calls[k - 1]);
      Rig rig;
      rig.script->row = c.start;
      rig.script->onCall = [&rig, k, seen = size_t{0}](const std::string&) mutable {
        if (++seen == k) rig.stop.request(SIGTERM);
      };
      if (canceled) {
        rig.script->failOnAnyCall = static_cast<int>(k);
        for (const char* name : {"lock", "unlock", "read", "write", "run", "drop"}) {
          rig.script->failureIs[name] = kovrin::Stopped;
          rig.script->failureText[name] = "interrupted by SIGTERM: canceled";
        }
      }
      const Error outcome = c.run(*rig.engine);
      const Calls& calls = rig.script->calls;
      ASSERT_GE(calls.size(), k);
      // The fake writes the marks of one flight one by one: a clean mark and the dirty mark after
      // it are one round trip, under way together when the stop came.
      size_t after = k;
      if (op(calls[k - 1]) == "write" && !dirtyMark(calls[k - 1]) && k < calls.size() && dirtyMark(calls[k])) ++after;
      for (size_t i = after; i < calls.size(); ++i) {
        EXPECT_FALSE(sentText(calls[i])) << "sent after the stop: " << calls[i];
        EXPECT_FALSE(dirtyMark(calls[i])) << "written after the stop: " << calls[i];
      }
      const VersionState& row = rig.script->row;
      if (row.dirty) {
        // A dirty row that this run wrote is followed by its step's text; one it found stays.
        const std::string mark = "write " + std::to_string(row.version) + " true";
        auto last = std::find(calls.rbegin(), calls.rend(), mark);
        if (last == calls.rend()) {
          EXPECT_TRUE(c.start.dirty && c.start.version == row.version);
        } else {
          EXPECT_TRUE(std::any_of(calls.rbegin(), last, sentText)) << "dirty at " << row.version << " without its text";
        }
      }
      const bool lockFailed = canceled && op(c.calls[k - 1]) == "lock";
      const bool unlockFailed = canceled && op(c.calls[k - 1]) == "unlock";
      if (!lockFailed && !unlockFailed) {
        EXPECT_EQ(calls.back(), "unlock");
      }
      if (outcome && !outcome.is(kovrin::NoChange) && c.outcome.empty()) {
        EXPECT_NE(outcome.text().find("SIGTERM"), std::string::npos) << outcome.text();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FaultSweep, ::testing::ValuesIn(commands()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
