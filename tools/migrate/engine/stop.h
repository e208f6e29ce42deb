// A request to stop a run, in the spirit of std::stop_token: made by the program (its signal
// handlers) or by a test, handed to the engine and to the driver when they are opened, and
// observed by every wait. A wait puts wakeFd() into its poll() beside the connection's socket;
// between waits the engine looks at requested() before it starts the next step.
//
// A part of the run that may have to stop the run's waits for a reason of its own (a driver
// whose lease on the database lock was lost) makes a stop that follows the run's: it is
// requested with the run's stop, and also on its own (requestFor), without the run's stop
// being requested.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace kovrin {

class Stop {
 public:
  Stop();
  // A stop that is requested whenever `outer` is (which must outlive it), and on its own too.
  explicit Stop(const Stop* outer);
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Records the first request (a signal number, which names it in messages) and wakes every
  // wait; later requests change nothing. Returns true for the first one. Async-signal-safe.
  bool request(int signal) noexcept;
  // The same for a request that no signal made; `cause` (a constant text, "the lost database
  // lease") names it in messages in place of the signal. Not for signal handlers.
  bool requestFor(const char* cause) noexcept;

  bool requested() const noexcept { return signal_.load() != 0 || (outer_ && outer_->requested()); }
  // The signal of the first request, or 0 when none was made (or the request named a cause).
  int signal() const noexcept;
  // "SIGTERM", "SIGINT", ...; "signal N" for others; the cause of a request that named one.
  std::string signalName() const;
  // A descriptor that becomes readable, and stays readable, once a stop was requested.
  int wakeFd() const noexcept { return fds_[0]; }
  // Waits until the stop is requested or `until` comes; true when it was requested.
  bool waitUntil(std::chrono::steady_clock::time_point until) const;
  // A pause that a request ends at once: false when the request ended it (or had come before),
  // true at `until`.
  bool sleepUntil(std::chrono::steady_clock::time_point until) const { return !waitUntil(until); }

 private:
  static constexpr int kByCause = -1;  // signal_ of a request that named a cause
  static constexpr int kFollowers = 8;
  void wake() const noexcept;

  std::atomic<int> signal_{0};
  std::atomic<const char*> cause_{nullptr};
  const Stop* outer_ = nullptr;
  int fds_[2] = {-1, -1};
  // The wake descriptors of the stops that follow this one, written when it is requested.
  mutable std::atomic<int> followers_[kFollowers];
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "signal N".
std::string signalName(int signal);

}  // namespace kovrin
