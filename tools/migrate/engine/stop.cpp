#include "engine/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kovrin {

namespace {

void writeByte(int fd) noexcept {
  if (fd < 0) return;
  const char byte = 1;
  ssize_t ignored = write(fd, &byte, 1);
  (void)ignored;
}

}  // namespace

Stop::Stop() {
  for (auto& follower : followers_) follower.store(-1);
  // Without the pipe a wait can still see requested() between polls, but nothing wakes it.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Stop::Stop(const Stop* outer) : Stop() {
  outer_ = outer;
  if (!outer_ || fds_[1] < 0) return;
  for (auto& slot : outer_->followers_) {
    int none = -1;
    if (slot.compare_exchange_strong(none, fds_[1])) break;
  }
  // A request that came before the registration woke no follower yet.
  if (outer_->requested()) writeByte(fds_[1]);
}

Stop::~Stop() {
  if (outer_ && fds_[1] >= 0)
    for (auto& slot : outer_->followers_) {
      int mine = fds_[1];
      slot.compare_exchange_strong(mine, -1);
    }
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

void Stop::wake() const noexcept {
  writeByte(fds_[1]);
  for (const auto& slot : followers_) writeByte(slot.load());
}

bool Stop::request(int signal) noexcept {
  int none = 0;
  if (!signal_.compare_exchange_strong(none, signal)) return false;
  wake();
  return true;
}

bool Stop::requestFor(const char* cause) noexcept {
  int none = 0;
  const char* noCause = nullptr;
  if (!cause_.compare_exchange_strong(noCause, cause)) return false;
  if (!signal_.compare_exchange_strong(none, kByCause)) return false;
  wake();
  return true;
}

int Stop::signal() const noexcept {
  const int own = signal_.load();
  if (own > 0) return own;
  if (own == 0 && outer_) return outer_->signal();
  return 0;
}

std::string Stop::signalName() const {
  const int own = signal_.load();
  if (own == kByCause) return cause_.load();
  if (own == 0 && outer_) return outer_->signalName();
  return kovrin::signalName(own);
}

bool Stop::waitUntil(std::chrono::steady_clock::time_point until) const {
  using namespace std::chrono;
  for (;;) {
    if (requested()) return true;
    const auto now = steady_clock::now();
    if (now >= until) return false;
    auto left = duration_cast<milliseconds>(until - now).count() + 1;
    // Without a wake descriptor a request is still seen, within a tenth of a second.
    if (fds_[0] < 0) left = std::min<int64_t>(left, 100);
    pollfd fd{fds_[0], POLLIN, 0};
    const int timeout = static_cast<int>(std::min<int64_t>(left, std::numeric_limits<int>::max()));
    if (poll(&fd, fds_[0] < 0 ? 0 : 1, timeout) < 0 && errno != EINTR) return requested();
  }
}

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
