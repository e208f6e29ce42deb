#include "engine/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kovrin {

Stop::Stop() {
  // Without the pipe a wait can still see requested() between polls, but nothing wakes it.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Stop::~Stop() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

bool Stop::request(int signal) noexcept {
  int none = 0;
  if (!signal_.compare_exchange_strong(none, signal)) return false;
  if (fds_[1] >= 0) {
    const char byte = 1;
    ssize_t ignored = write(fds_[1], &byte, 1);
    (void)ignored;
  }
  return true;
}

bool Stop::sleepUntil(std::chrono::steady_clock::time_point until) const {
  using namespace std::chrono;
  for (;;) {
    if (requested()) return false;
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    if (left <= 0) return true;
    // Without the pipe a request is still seen, within a second.
    const int timeout = static_cast<int>(std::min<int64_t>(left + 1, fds_[0] >= 0 ? 1 << 30 : 1000));
    pollfd wake{fds_[0], POLLIN, 0};
    if (poll(&wake, fds_[0] >= 0 ? 1 : 0, timeout) < 0 && errno != EINTR) return !requested();
  }
}

std::string Stop::signalName() const { return kovrin::signalName(signal()); }

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace kovrin
