#include "engine/postgres/pg_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace kovrin::postgres {

namespace {

// A poll() timeout until `until`: -1 for none, never negative, never past what an int holds
// (the caller polls again until the time has come).
int pollTimeout(std::optional<Clock::time_point> until) {
  if (!until) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, std::numeric_limits<int>::max()));
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

Polled pollSocket(int fd, short events, const Stop& stop, bool watchStop, std::optional<Clock::time_point> until) {
  for (;;) {
    if (watchStop && stop.requested()) return Polled::stopped;
    if (until && Clock::now() >= *until) return Polled::timedOut;
    pollfd fds[2] = {{fd, events, 0}, {stop.wakeFd(), POLLIN, 0}};
    const nfds_t watched = watchStop && fds[1].fd >= 0 ? 2 : 1;
    // Without a wake descriptor a stop is still seen, within a second.
    int timeout = pollTimeout(until);
    if (watchStop && fds[1].fd < 0 && (timeout < 0 || timeout > 1000)) timeout = 1000;
    const int n = poll(fds, watched, timeout);
    if (n < 0 && errno != EINTR) return Polled::failed;
    if (n > 0 && fds[0].revents != 0) return Polled::ready;
  }
}

// One cancel request on a thread of its own, which the wait stops waiting for at its limit: the
// client's cancel call connects, sends and waits for the server to close, each without a limit.
// The thread holds its own copy of the request's state, so the wait may be gone when it ends.
class RoundTripWait::CancelRequest {
 public:
  static std::shared_ptr<CancelRequest> send(PGconn* conn) {
    auto request = std::make_shared<CancelRequest>();
    if (pipe2(request->fds_, O_CLOEXEC | O_NONBLOCK) != 0) request->fds_[0] = request->fds_[1] = -1;
    PGcancel* cancel = PQgetCancel(conn);
    if (!cancel) {
      request->finish(false, "no cancel key for this connection");
      return request;
    }
    try {
      std::thread([request, cancel] {
        char why[256] = "";
        const bool sent = PQcancel(cancel, why, sizeof why) == 1;
        PQfreeCancel(cancel);
        request->finish(sent, why);
      }).detach();
    } catch (const std::system_error& e) {
      PQfreeCancel(cancel);
      request->finish(false, e.what());
    }
    return request;
  }

  CancelRequest() = default;
  ~CancelRequest() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  CancelRequest(const CancelRequest&) = delete;
  CancelRequest& operator=(const CancelRequest&) = delete;

  // Readable once the request was sent or failed; -1 without a pipe (then polled by time).
  int doneFd() const { return fds_[0]; }

  // nullopt while the request is under way; otherwise whether it was sent, and why not.
  std::optional<bool> result(std::string& why) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!done_) return std::nullopt;
    why = why_;
    return sent_;
  }

 private:
  void finish(bool sent, std::string why) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
      sent_ = sent;
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      why_ = std::move(why);
    }
    if (fds_[1] >= 0) {
      const char byte = 1;
      ssize_t ignored = write(fds_[1], &byte, 1);
      (void)ignored;
    }
  }

  mutable std::mutex mutex_;
  bool done_ = false;
  bool sent_ = false;
  std::string why_;
  int fds_[2] = {-1, -1};
};

RoundTripWait::RoundTripWait(PGconn* conn, const Stop& stop, const WaitPlan& plan)
    : conn_(conn), stop_(stop), plan_(plan), windingDown_(stop.requested()), deadline_(plan.deadline) {
  if (windingDown_) deadline_ = earliest(deadline_, Clock::now() + kWindDown);
  if (plan_.tick && plan_.firstTick.count() > 0) nextTick_ = Clock::now() + plan_.firstTick;
}

// The server may signal the backend a second time after the statement already ended (once to the
// process, once to its process group); a request still under way could then cancel the next
// statement on this connection. So the round trip ends once the request is through, within the
// cancel's own limit.
RoundTripWait::~RoundTripWait() {
  if (!cancel_) return;
  std::string why;
  while (!cancel_->result(why)) {
    const int timeout = pollTimeout(cutAt_ + kCancelLimit);
    if (timeout == 0) return;
    pollfd done = {cancel_->doneFd(), POLLIN, 0};
    if (done.fd < 0) {
      poll(nullptr, 0, std::min(timeout, 10));
      continue;
    }
    if (poll(&done, 1, timeout) < 0 && errno != EINTR) return;
  }
}

void RoundTripWait::cut(Cutoff why) {
  outcome_.cutoff = why;
  cutAt_ = Clock::now();
  cancel_ = CancelRequest::send(conn_);
}

bool RoundTripWait::ready() {
  for (;;) {
    const int flush = PQflush(conn_);
    if (flush < 0) return false;
    if (flush == 0 && !PQisBusy(conn_)) return true;
    const auto now = Clock::now();
    if (outcome_.cutoff == Cutoff::none) {
      if (!windingDown_ && stop_.requested())
        cut(Cutoff::stop);
      else if (deadline_ && now >= *deadline_)
        cut(windingDown_ ? Cutoff::stop : Cutoff::deadline);
    }
    std::optional<Clock::time_point> until;
    bool cancelUnderWay = false;
    if (outcome_.cutoff != Cutoff::none) {
      std::string why;
      const auto sent = cancel_->result(why);
      cancelUnderWay = !sent;
      if (sent && !*sent) {
        outcome_.abandoned = true;
        outcome_.why = "the cancel request could not be sent" + (why.empty() ? std::string() : " (" + why + ")");
        return false;
      }
      if (now >= cutAt_ + kCancelLimit) {
        outcome_.abandoned = true;
        outcome_.why =
            "the server did not answer the cancel request within " + std::to_string(kCancelLimit.count()) + " seconds";
        return false;
      }
      until = cutAt_ + kCancelLimit;
      // Without the request's pipe its end is seen by time.
      if (cancelUnderWay && cancel_->doneFd() < 0) until = std::min(*until, now + std::chrono::milliseconds(100));
    } else {
      if (nextTick_ && now >= *nextTick_) {
        plan_.tick();
        nextTick_ = Clock::now() + plan_.tickEvery;
        continue;
      }
      until = earliest(deadline_, nextTick_);
    }

    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {PQsocket(conn_), static_cast<short>(POLLIN | (flush == 1 ? POLLOUT : 0)), 0};
    const bool watchStop = outcome_.cutoff == Cutoff::none && !windingDown_;
    if (watchStop && stop_.wakeFd() >= 0) fds[count++] = {stop_.wakeFd(), POLLIN, 0};
    if (cancelUnderWay && cancel_->doneFd() >= 0) fds[count++] = {cancel_->doneFd(), POLLIN, 0};
    int timeout = pollTimeout(until);
    if (watchStop && stop_.wakeFd() < 0 && (timeout < 0 || timeout > 1000)) timeout = 1000;
    if (poll(fds, count, timeout) < 0 && errno != EINTR) return false;
    if (!PQconsumeInput(conn_)) return false;
  }
}

}  // namespace kovrin::postgres
