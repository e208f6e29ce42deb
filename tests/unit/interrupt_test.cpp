// The operator's stop: the first SIGINT or SIGTERM is recorded and wakes the waits, so the run
// can end through its failure path; a second one ends the process at once.
#include "engine/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <csignal>
#include <cstdlib>

namespace {

// Runs in a child process: the signal twice, with a look at the state after the first.
void signalTwice(int signal) {
  kovrin::interrupt::install();
  std::raise(signal);
  pollfd woken{kovrin::interrupt::wakeFd(), POLLIN, 0};
  // The first signal leaves the process running, recorded and with the wake descriptor readable.
  if (kovrin::interrupt::signalNumber() != signal || poll(&woken, 1, 0) != 1) std::_Exit(3);
  std::raise(signal);
  std::_Exit(4);  // not reached: the second signal ends the process
}

TEST(InterruptDeathTest, TheFirstSignalIsRecordedAndTheSecondEndsTheProcess) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(kovrin::interrupt::signalName(signal));
    EXPECT_EXIT(signalTwice(signal), ::testing::ExitedWithCode(128 + signal), "");
  }
}

}  // namespace
