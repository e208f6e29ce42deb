/*
 * Drives one non-blocking library call to its end from a single poll() loop. Each round checks
 * whether the stop, the deadline or the clean-up limit cuts the call, sends or repeats the cancel
 * if so, and then sleeps until the nearest pending time or an event. The cut is recorded once in
 * cut_, which ends the ticks and starts the give-up time; when that passes, the socket is shut
 * down under the call. describeInterruption() turns the recorded cut into words.
 */
#include "engine/mysql/my_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace kovrin::mysql {

namespace {

constexpr std::chrono::seconds kTickEvery{1};
// Answers to a closed connection that the library may still ask for before it gives up.
constexpr int kResumesAfterClose = 100;

// The library's timeout bit has no poll event; drive() handles it by the clock.
short pollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

int readyStatus(short revents) {
  int ready = 0;
  // A hang-up or an error is for the library to read: it then fails the call with its own text.
  if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
  if (revents & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
  return ready;
}

// Rounds up so that poll() does not wake just short of the time and spin: 1.2 ms left gives 2. A
// time already reached gives 0, and the cap keeps a distant one within int.
int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

void earliest(std::optional<Clock::time_point>& wake, std::optional<Clock::time_point> when) {
  if (when && (!wake || *when < *wake)) wake = when;
}

}  // namespace

// An empty cancel_ is what tells drive() to close the connection at once, so the callback is
// dropped when the plan wants no cancel on the server. The plan and the stop are held by reference
// and must outlive the wait.
Wait::Wait(MYSQL* handle, const WaitPlan& plan, const Stop& stop, CancelCall cancel)
    : handle_(handle),
      plan_(plan),
      stop_(stop),
      cancel_(plan.cancelOnServer ? std::move(cancel) : CancelCall()),
      started_(Clock::now()),
      cleanUp_(stop.requested()),
      nextTick_(started_ + kTickEvery) {}

void Wait::checkCutoff(Clock::time_point now) {
  if (cut_) return;
  // A call begun after the stop would be cut at once by this test, so it is exempt and gets
  // kCleanUpLimit from its start, or its own deadline if that comes first.
  if (!cleanUp_ && stop_.requested()) {
    cut_.by = Cutoff::stop;
  } else if (plan_.deadline && now >= *plan_.deadline) {
    cut_.by = Cutoff::deadline;
  } else if (cleanUp_ && now >= started_ + kCleanUpLimit) {
    cut_.by = Cutoff::stop;
  } else {
    return;
  }
  // The first cancel is due in the same round. A cut at 10 s cancels at 10 s and gives up at 15 s.
  giveUp_ = now + kCancelLimit;
  nextCancel_ = now;
}

// Until the cut, the tick, the deadline and the clean-up limit count; after it, the next cancel
// and the give-up time replace them. No value lets poll() sleep until a descriptor wakes it.
std::optional<Clock::time_point> Wait::nextWake(Clock::time_point now, std::optional<Clock::time_point> library) const {
  std::optional<Clock::time_point> wake = library;
  if (plan_.tick && !cut_) earliest(wake, nextTick_);
  if (!cut_) {
    earliest(wake, plan_.deadline);
    if (cleanUp_) earliest(wake, started_ + kCleanUpLimit);
  } else {
    earliest(wake, cancel_ ? std::min(nextCancel_, giveUp_) : giveUp_);
  }
  if (wake && *wake < now) wake = now;
  return wake;
}

bool Wait::drive(int status, const std::function<int(int)>& resume) {
  std::optional<Clock::time_point> libraryTimeout;
  auto noteStatus = [&] {
    libraryTimeout.reset();
    if (status & MYSQL_WAIT_TIMEOUT)
      libraryTimeout = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(handle_));
  };
  noteStatus();
  while (status != 0) {
    auto now = Clock::now();
    checkCutoff(now);
    if (cut_) {
      if (cancel_ && now >= nextCancel_ && now < giveUp_) {
        std::string why;
        // Acceptance, once gained, is kept: a repeat that fails later neither clears it nor
        // records a reason.
        if (cancel_(giveUp_, why)) {
          cut_.accepted = true;
          cut_.notSent.clear();
        } else if (!cut_.accepted) {
          cut_.notSent = why;
        }
        // The cancel itself may take a while, so the clock is read again before the give-up test
        // and the repeat is counted from its end.
        now = Clock::now();
        nextCancel_ = now + kCancelRepeat;
      }
      if (now >= giveUp_ || !cancel_) {
        // The server did not answer in time, or there is nothing to cancel there: the connection
        // is closed under the call, which then comes back at once with the client's own failure.
        const int fd = static_cast<int>(mysql_get_socket(handle_));
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        cut_.closed = true;
        // The library must still finish its call, so it is resumed with all three events until it
        // is done, but for a bounded number of rounds.
        for (int i = 0; status != 0 && i < kResumesAfterClose; ++i)
          status = resume(MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_TIMEOUT);
        return false;
      }
    }

    const auto wake = nextWake(now, libraryTimeout);
    pollfd fds[2] = {{static_cast<int>(mysql_get_socket(handle_)), pollEvents(status), 0}, {stop_.wakeFd(), POLLIN, 0}};
    // Once the call is cut, or if it began after the stop, the stop descriptor is left out: were
    // it still readable, poll() would return at once every round.
    const bool watchStop = !cut_ && !cleanUp_ && stop_.wakeFd() >= 0;
    const int ready = poll(fds, watchStop ? 2 : 1, wake ? millisecondsUntil(*wake, now) : -1);
    if (ready < 0) continue;  // interrupted by a signal: look again
    now = Clock::now();
    // A late wake gives one tick, not several: at 3.4 s the tick runs once and the next is due at
    // 4 s.
    if (plan_.tick && !cut_ && now >= nextTick_) {
      plan_.tick(std::chrono::duration_cast<std::chrono::seconds>(now - started_));
      while (nextTick_ <= now) nextTick_ += kTickEvery;
    }
    int events = readyStatus(fds[0].revents);
    // Socket events go first; the library hears of its timeout only when nothing arrived.
    if (!events && libraryTimeout && now >= *libraryTimeout) events = MYSQL_WAIT_TIMEOUT;
    if (events) {
      status = resume(events);
      noteStatus();
    }
  }
  return true;
}

std::string describeInterruption(const Interruption& cut, const Stop& stop, const std::string& deadline) {
  const bool byStop = cut.by == Cutoff::stop;
  if (cut.canceled()) return byStop ? "canceled by " + stop.signalName() : "canceled after exceeding " + deadline;
  std::string text = byStop ? "stopped by " + stop.signalName() : deadline + " passed";
  const std::string limit = std::to_string(kCancelLimit.count()) + " s";
  if (cut.accepted) {
    text += ", and the server accepted KILL QUERY but did not end the statement within " + limit;
  } else if (!cut.notSent.empty()) {
    text += ", but the statement could not be canceled: " + cut.notSent;
  } else {
    text += ", and the server did not answer within " + limit;
  }
  return text + "; the connection was closed, and the statement may still complete on the server";
}

}  // namespace kovrin::mysql
