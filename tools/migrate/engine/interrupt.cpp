/*
 * Turns SIGINT and SIGTERM into a recorded number and a byte in a pipe, so that a poll() on the
 * pipe wakes too. The number is stored before the byte is written, so whoever wakes finds it set.
 * Only resetForTest drains the pipe.
 */
#include "engine/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kovrin::interrupt {

namespace {

std::atomic<int> received{0};
int pipeFds[2] = {-1, -1};

void makePipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Non-blocking, so that write() cannot hang the handler and resetForTest's read loop ends once
    // the pipe is empty.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
  });
}

// Makes wakeFd() readable; async-signal-safe.
void wake() {
  if (pipeFds[1] < 0) return;
  char byte = 1;
  ssize_t ignored = write(pipeFds[1], &byte, 1);
  (void)ignored;
}

void onSignal(int signal) {
  int expected = 0;
  // Succeeds only while `received` is 0, so the first number is kept; a following SIGINT exits
  // with 128 + 2 = 130.
  if (!received.compare_exchange_strong(expected, signal)) {
    // The second signal: the operator insists. Leave with the shell's status for it.
    _exit(128 + signal);
  }
  wake();
}

}  // namespace

void install() {
  // Made before the handlers are installed, since a signal finding no pipe would wake nobody.
  makePipe();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int signalNumber() { return received.load(); }
bool requested() { return received.load() != 0; }

int wakeFd() {
  makePipe();
  return pipeFds[0];
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default: {
      static thread_local char text[32];
      std::snprintf(text, sizeof text, "signal %d", signal);
      return text;
    }
  }
}

void raiseForTest(int signal) {
  makePipe();
  int expected = 0;
  if (received.compare_exchange_strong(expected, signal)) wake();
}

void resetForTest() {
  received.store(0);
  if (pipeFds[0] >= 0) {
    char buffer[64];
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
  }
}

}  // namespace kovrin::interrupt
