// The operator's stop: the first SIGINT, SIGTERM, SIGHUP or SIGQUIT is recorded and wakes the
// waits, so the run can end through its failure path; a second one ends the process at once.
#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdlib>

#include "cmd/migrate/signals.h"
#include "engine/stop.h"

namespace {

// Runs in a child process: the signal twice, with a look at the state after the first.
void signalTwice(int signal) {
  static kovrin::Stop stop;
  cli::stopOnSignals(stop);
  std::raise(signal);
  pollfd woken{stop.wakeFd(), POLLIN, 0};
  // The first signal leaves the process running, recorded and with the wake descriptor readable.
  if (stop.signal() != signal || poll(&woken, 1, 0) != 1) std::_Exit(3);
  std::raise(signal);
  std::_Exit(4);  // not reached: the second signal ends the process
}

TEST(StopSignalsDeathTest, TheFirstSignalIsRecordedAndTheSecondEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(kovrin::signalName(signal));
    EXPECT_EXIT(signalTwice(signal), ::testing::ExitedWithCode(128 + signal), "");
  }
}

TEST(Stop, TheFirstRequestWinsAndWakesTheWaits) {
  kovrin::Stop stop;
  pollfd woken{stop.wakeFd(), POLLIN, 0};
  EXPECT_FALSE(stop.requested());
  EXPECT_EQ(poll(&woken, 1, 0), 0);
  EXPECT_TRUE(stop.request(SIGHUP));
  EXPECT_FALSE(stop.request(SIGTERM));
  EXPECT_EQ(stop.signalName(), "SIGHUP");
  EXPECT_EQ(poll(&woken, 1, 0), 1);
  EXPECT_EQ(poll(&woken, 1, 0), 1);  // stays readable for every later wait
}

}  // namespace
