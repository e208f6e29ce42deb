/*
 * Watches one blocking call from a second thread and, on the time limit or the stop, kills the
 * statement over a connection of its own until the call returns. The constructor starts the
 * thread; finish(), called once the call is back, signals the eventfd, joins and hands over the
 * reason. The thread alone writes reason_ and it is read after the join, so it needs no lock.
 */
#include "engine/mysql/my_watchdog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_queries.h"

namespace kovrin::mysql {

namespace {

// A KILL QUERY that reaches the server before the statement starts stops nothing, so
// it is repeated at this pace until the call returns.
constexpr int kRepeatMs = 500;

}  // namespace

StatementWatchdog::StatementWatchdog(const ClientConfig& client, unsigned long threadId, const Stop& stop,
                                     int64_t limitMs, Waiting waiting)
    : client_(client), target_(threadId), stop_(stop), limitMs_(limitMs), waiting_(std::move(waiting)) {
  done_ = eventfd(0, EFD_CLOEXEC);
  // Without the descriptor the watch could never be ended: the call runs unwatched.
  if (done_ >= 0) thread_ = std::thread([this] { watch(); });
}

StatementWatchdog::~StatementWatchdog() {
  if (thread_.joinable()) finish();
  if (done_ >= 0) close(done_);
}

std::string StatementWatchdog::finish() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable and ends the watch whether the thread is in
    // watch() or already repeating the kill.
    ssize_t ignored = write(done_, &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  return reason_;
}

std::string StatementWatchdog::stopRequested(const Stop& stop) {
  if (!stop.requested()) return {};
  return "canceled by " + stop.signalName();
}

bool StatementWatchdog::waitDone(int timeoutMs) {
  pollfd fd{done_, POLLIN, 0};
  return poll(&fd, 1, timeoutMs) > 0;
}

void StatementWatchdog::watch() {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int timeoutMs = -1;
    if (limitMs_ > 0) {
      const int64_t elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (elapsed >= limitMs_) {
        reason_ = "canceled after exceeding the statement time limit of " + std::to_string(limitMs_) + " ms";
        break;
      }
      timeoutMs = static_cast<int>(std::min<int64_t>(limitMs_ - elapsed, INT_MAX));
    }
    // A callback caps the sleep at one second: with 2500 ms left, poll() waits 1000. With neither
    // limit nor callback, -1 sleeps until a descriptor is ready.
    if (waiting_) timeoutMs = timeoutMs < 0 ? 1000 : std::min(timeoutMs, 1000);
    pollfd fds[2] = {{done_, POLLIN, 0}, {stop_.wakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) continue;  // interrupted by a signal: look again
    if (ready == 0 && waiting_)
      waiting_(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start));
    // The end of the call is tested before the stop, so a call that has already returned is not
    // killed when both are ready.
    if (fds[0].revents) return;
    if (fds[1].revents) {
      reason_ = stopRequested(stop_);
      break;
    }
  }
  cancelUntilDone();
}

// Kills once before first looking at done_. A connection that fails to open is tried again next
// round, and an open one is reused.
void StatementWatchdog::cancelUntilDone() {
  std::unique_ptr<Connection> killer;
  do {
    if (!killer) {
      auto opened = Connection::open(client_);
      if (opened.ok()) killer = std::move(opened.value);
    }
    if (killer) killer->run(sql::killQuery(target_));
  } while (!waitDone(kRepeatMs));
}

}  // namespace kovrin::mysql
