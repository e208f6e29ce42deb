// The table-lock wait limit without a server: how its options are read, how long the pauses
// between attempts are, when the attempts end, and what the operator sees of them.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <thread>

#include "cmd/migrate/logger.h"
#include "cmd/migrate/progress.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/shared/engine_options.h"
#include "engine/shared/lock_retries.h"

namespace {

using std::chrono::milliseconds;

// One set of options with either the values read from it or the beginning of its refusal. When
// refusal is set, the three numbers are not compared, so the zeros in those rows say nothing.
struct OptionCase {
  std::vector<kovrin::codec::QueryParam> given;
  int64_t limitMs, retries, totalMs;  // what is read
  const char* refusal;                // or the refusal
};

TEST(TableLockWaitOptions, ReadDurationsWithTheirUnitsAndRefuseTheRest) {
  // The expected retries and total come from a default-constructed TableLockWait, so a change of
  // those defaults needs no edit in the table. The default limit is written out as 0 in the rows.
  const kovrin::TableLockWait byDefault;
  const int64_t retries = byDefault.retries, total = byDefault.total.count();
  // The two rows in hours sit on either side of the upper bound: 596 h is 2145600000 ms and fits
  // below 2147483647, while 597 h is 2149200000 ms and is refused.
  const std::vector<OptionCase> cases = {
      {{}, 0, retries, total, nullptr},
      {{{"x-table-lock-wait", "200ms"}}, 200, retries, total, nullptr},
      {{{"x-table-lock-wait", "1.5s"}, {"x-table-lock-retries", "3"}, {"x-table-lock-total", "1m30s"}},
       1500,
       3,
       90000,
       nullptr},
      {{{"x-table-lock-wait", "1us"}}, 1, retries, total, nullptr},  // a part of a millisecond counts as one
      {{{"x-table-lock-wait", "0"}}, 0, retries, total, nullptr},    // none, as without the option
      {{{"x-table-lock-wait", "2s"}, {"x-table-lock-wait", ""}}, 0, retries, total, nullptr},  // the last counts
      {{{"x-table-lock-wait", "596h"}}, 2145600000, retries, total, nullptr},
      {{{"x-table-lock-retries", "0"}, {"x-table-lock-total", "0"}}, 0, 0, 0, nullptr},
      {{{"x-table-lock-wait", "200"}},
       0,
       0,
       0,
       "x-table-lock-wait accepts a duration with its unit (200ms, 2s, 1m30s) up to 2147483647 milliseconds, current "
       "value is: 200"},
      {{{"x-table-lock-wait", "-1s"}}, 0, 0, 0, "x-table-lock-wait accepts a duration with its unit"},
      {{{"x-table-lock-wait", "597h"}}, 0, 0, 0, "x-table-lock-wait accepts a duration with its unit"},
      {{{"x-table-lock-total", "soon"}}, 0, 0, 0, "x-table-lock-total accepts a duration with its unit"},
      {{{"x-table-lock-retries", "-1"}}, 0, 0, 0, "x-table-lock-retries out of range: -1 (0 to 10000)"},
      {{{"x-table-lock-retries", "10001"}}, 0, 0, 0, "x-table-lock-retries out of range: 10001 (0 to 10000)"},
      {{{"x-table-lock-retries", "many"}}, 0, 0, 0, "parsing \"many\" as an integer: invalid syntax"},
  };
  for (const OptionCase& c : cases) {
    // A fresh object for each case, so that a value read for one row can't satisfy the next.
    kovrin::EngineOptions read;
    kovrin::Error refused = kovrin::readEngineOptions(c.given, kovrin::postgres::dialect(), read);
    const std::string name = c.given.empty() ? "(none)" : c.given.front().key + "=" + c.given.front().value;
    if (c.refusal) {
      ASSERT_TRUE(refused) << name;
      // rfind from position 0 finds the text at the very start or not at all, which makes this a
      // prefix test: a row may give just the beginning of a long refusal.
      EXPECT_EQ(refused.text().rfind(c.refusal, 0), 0u) << refused.text();
      continue;
    }
    ASSERT_FALSE(refused) << name << ": " << refused.text();
    EXPECT_EQ(read.tableLockWait.limit.count(), c.limitMs) << name;
    EXPECT_EQ(read.tableLockWait.retries, c.retries) << name;
    EXPECT_EQ(read.tableLockWait.total.count(), c.totalMs) << name;
  }
}

// The rows follow one rule: the limit doubled once per retry, capped at 30000 ms, then its half
// plus random times the other half. For 200 ms and retry 2 that is 800, so 400 at random 0.0 and
// 600 at 0.5. Retry 8 would be 51200, is capped at 30000 and gives 15000; fractions of a
// millisecond are cut off (399.8 becomes 399).
TEST(TableLockWaitPauses, DoubleWithEachRetryFromTwiceTheLimitUpToTheLongestAndKeepToTheirUpperHalf) {
  struct Case {
    int64_t limitMs, retry;
    double random;
    int64_t pauseMs;
  } cases[] = {
      {200, 1, 0.0, 200},    {200, 1, 0.999, 399},   {200, 2, 0.0, 400},   {200, 2, 0.5, 600},
      {200, 3, 0.0, 800},    {200, 7, 0.0, 12800},   {200, 8, 0.0, 15000}, {200, 8, 0.999, 29985},
      {200, 40, 0.5, 22500}, {20000, 1, 0.0, 15000}, {1, 1, 0.0, 1},       {1, 60, 0.0, 15000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kovrin::retryPause(milliseconds(c.limitMs), c.retry, c.random).count(), c.pauseMs)
        << c.limitMs << " ms, retry " << c.retry << ", random " << c.random;
}

// An observer that keeps what the retries tell it.
struct Told : kovrin::Observer {
  std::vector<std::string> notices;
  std::vector<std::string> attempts;
  void notice(const std::string& line) override { notices.push_back(line); }
  // The total counts the first attempt too, so two retries are told as "2/3" and "3/3".
  void attemptStarted(int64_t attempt, int64_t of) override {
    attempts.push_back(std::to_string(attempt) + "/" + std::to_string(of));
  }
};

// The default total of five minutes is far longer than the pauses in these tests, so it ends the
// attempts in none of them; the test of the total passes its own.
kovrin::TableLockWait limit(int64_t ms, int64_t retries, milliseconds total = std::chrono::minutes(5)) {
  kovrin::TableLockWait wait;
  wait.limit = milliseconds(ms);
  wait.retries = retries;
  wait.total = total;
  return wait;
}

// The holder fields left empty here have no place in the expected texts, which name just the
// process, the application and the state.
const kovrin::LockedOut kServers{
    "servers", kovrin::LockHolder{"server process 4711", "report", "", "", "idle in transaction", ""}};

TEST(TableLockRetries, EndWhenTheAttemptsRunOutAndNameTheHolderAtEachRetry) {
  Told told;
  const kovrin::Stop stop;
  // Two retries make three attempts. The random source is fixed at 0.0, so each pause is the lower
  // end of its range: 10 ms, then 20 ms.
  kovrin::LockRetries retries(limit(10, 2), told, stop, [] { return 0.0; });
  // Taken before the first call because the pause runs inside afterLockedOut, which returns when
  // the next attempt may begin.
  const auto started = kovrin::LockRetries::Clock::now();
  EXPECT_EQ(retries.afterLockedOut(kServers), kovrin::LockRetries::Next::again);
  // An empty LockedOut stands for a wait whose holder was not found, which gives the second notice
  // its "its holder was not seen".
  EXPECT_EQ(retries.afterLockedOut({}), kovrin::LockRetries::Next::again);
  EXPECT_EQ(retries.afterLockedOut(kServers), kovrin::LockRetries::Next::exhausted);
  // The pauses passed: 10 ms, then 20 ms.
  EXPECT_GE(kovrin::LockRetries::Clock::now() - started, milliseconds(30));
  EXPECT_EQ(retries.attempt(), 3);
  // The first attempt is not announced, since the observer hears of an attempt when a retry
  // begins.
  EXPECT_EQ(told.attempts, (std::vector<std::string>{"2/3", "3/3"}));
  // An ASSERT, because the lines below index the vector and must not run on a shorter one.
  ASSERT_EQ(told.notices.size(), 2u);
  EXPECT_EQ(told.notices[0],
            "table servers, locked by server process 4711 (application report, state idle in transaction): the "
            "migration text gave up its wait after 10 ms with nothing applied; attempt 2 of 3 in 10 ms");
  EXPECT_EQ(told.notices[1],
            "a table lock (its holder was not seen): the migration text gave up its wait after 10 ms with nothing "
            "applied; attempt 3 of 3 in 20 ms");
  EXPECT_EQ(retries.whyGivenUp(), "after 3 attempts of 10 ms (x-table-lock-retries=2)");
}

TEST(TableLockRetries, AFailureNamesTheBlockerAnEarlierAttemptSawWhenTheLastSawNone) {
  Told told;
  const kovrin::Stop stop;
  kovrin::LockRetries retries(limit(10, 1), told, stop, [] { return 0.0; });
  EXPECT_EQ(retries.afterLockedOut(kServers), kovrin::LockRetries::Next::again);
  // The last wait ended before the look-up of its holder answered.
  EXPECT_EQ(retries.afterLockedOut({}), kovrin::LockRetries::Next::exhausted);
  // The argument names no holder, yet the text does: the retries kept the one from the first call.
  EXPECT_EQ(retries.gaveUpWords({}),
            "; table servers, locked by server process 4711 (application report, state idle in transaction): gave "
            "up after 2 attempts of 10 ms (x-table-lock-retries=1); nothing of the text was applied");
}

TEST(TableLockRetries, StartNoAttemptPastTheTotalAndNoneWithoutRetries) {
  Told told;
  const kovrin::Stop stop;
  // The pauses: 19 ms, then 39 ms, which would end about 58 ms after the first attempt.
  kovrin::LockRetries bounded(limit(10, 10, milliseconds(50)), told, stop, [] { return 0.999; });
  EXPECT_EQ(bounded.afterLockedOut(kServers), kovrin::LockRetries::Next::again);
  // The total is checked before the pause is begun: 19 ms plus 39 ms is past 50 ms, so the answer
  // is exhausted although ten retries were allowed.
  EXPECT_EQ(bounded.afterLockedOut(kServers), kovrin::LockRetries::Next::exhausted);
  EXPECT_EQ(bounded.whyGivenUp(),
            "after 2 attempts of 10 ms (the next would have started more than 50 ms after the first: "
            "x-table-lock-total)");
  // Giving up adds no notice; the one here belongs to the retry that did take place.
  EXPECT_EQ(told.notices.size(), 1u);

  kovrin::LockRetries once(limit(100, 0), told, stop, [] { return 0.0; });
  EXPECT_EQ(once.afterLockedOut(kServers), kovrin::LockRetries::Next::exhausted);
  EXPECT_EQ(once.whyGivenUp(), "after 1 attempt of 100 ms (x-table-lock-retries=0)");
}

TEST(TableLockRetries, AStopEndsThePauseAtOnceAndStartsNoFurtherAttempt) {
  Told told;
  kovrin::Stop stop;
  kovrin::LockRetries retries(limit(60000, 5), told, stop, [] { return 0.0; });
  // The request has to come from another thread, as afterLockedOut blocks this one for the length
  // of its pause.
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request(SIGTERM);
  });
  const auto started = kovrin::LockRetries::Clock::now();
  EXPECT_EQ(retries.afterLockedOut(kServers), kovrin::LockRetries::Next::stopped);  // a pause of 30 s
  stopper.join();
  // The bound must stay below the uninterrupted pause, or the test would pass without the stop
  // having any effect. By the rule of the pauses, 60000 ms at random 0.0 gives 15 s.
  EXPECT_LT(kovrin::LockRetries::Clock::now() - started, std::chrono::seconds(10));  // a generous bound
  EXPECT_EQ(retries.attempt(), 1);
  EXPECT_TRUE(told.attempts.empty());
}

// Cuts the date and time from the front of each log line, so that the text can be compared
// exactly. The line start it matched is put back through $1, which keeps the line breaks.
std::string withoutStamps(const std::string& text) {
  return std::regex_replace(text, std::regex("(^|\n)[0-9/]+ [0-9:.]+ "), "$1");
}

TEST(Progress, ShowsEachAttemptOfAStepOnATerminalOnly) {
  const kovrin::StepEvent step{2130, 2131, kovrin::Direction::up, "02131_x.up.sql"};
  for (bool terminal : {true, false}) {
    std::ostringstream sink;
    cli::Logger log(sink);
    cli::RunObserver observer(log, terminal);
    observer.stepStarted(step);
    observer.attemptStarted(2, 4);
    observer.attemptStarted(3, 4);
    observer.stepFinished(step, milliseconds(1500));
    // A second step on the same observer shows that the attempt count starts anew: its closing
    // line has no "after 3 attempts".
    observer.stepStarted({2131, 2132, kovrin::Direction::up, "02132_y.up.sql"});
    observer.stepFinished({2131, 2132, kovrin::Direction::up, "02132_y.up.sql"}, milliseconds(5));
    EXPECT_EQ(withoutStamps(sink.str()), terminal ? "up 2131 02131_x.up.sql: started\n"
                                                    "up 2131 02131_x.up.sql: attempt 2 of 4\n"
                                                    "up 2131 02131_x.up.sql: attempt 3 of 4\n"
                                                    "up 2131 02131_x.up.sql: done in 1.500s after 3 attempts\n"
                                                    "up 2132 02132_y.up.sql: started\n"
                                                    "up 2132 02132_y.up.sql: done in 0.005s\n"
                                                  : "");
  }
}

}  // namespace
