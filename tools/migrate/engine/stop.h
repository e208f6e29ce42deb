// A request to stop a run, in the spirit of std::stop_token: made by the program (its signal
// handlers) or by a test, handed to the engine and to the driver when they are opened, and
// observed by every wait. A wait puts wakeFd() into its poll() beside the connection's socket;
// between waits the engine looks at requested() before it starts the next step.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace kovrin {

class Stop {
 public:
  Stop();
  ~Stop();
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Records the first request (a signal number, which names it in messages) and wakes every
  // wait; later requests change nothing. Returns true for the first one. Async-signal-safe.
  bool request(int signal) noexcept;

  bool requested() const noexcept { return signal_.load() != 0; }
  // The signal of the first request, or 0 when none was made.
  int signal() const noexcept { return signal_.load(); }
  // "SIGTERM", "SIGINT", ...; "signal N" for others.
  std::string signalName() const;
  // A descriptor that becomes readable, and stays readable, once a stop was requested.
  int wakeFd() const noexcept { return fds_[0]; }
  // A pause that a request ends at once, watching the descriptor the waits watch: false when
  // the request ended it (or had come before), true at `until`.
  bool sleepUntil(std::chrono::steady_clock::time_point until) const;

 private:
  std::atomic<int> signal_{0};
  int fds_[2] = {-1, -1};
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", or "signal N".
std::string signalName(int signal);

}  // namespace kovrin
