// The renewal of a held lease, every third of its length, on a thread and a connection of its
// own. A thread, because the run's own connection is busy for as long as a migration text runs
// (one statement, minutes perhaps), and the renewal must go out meanwhile whatever that
// connection waits for; beside it the run's code stays as it is without the lease. The thread
// touches nothing of the run but its renewal and the callback that reports a loss.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/shared/lease.h"
#include "engine/stop.h"

namespace kovrin {

class LeaseRenewer {
 public:
  // Called once, from the renewer's thread, with the cause of the loss ("it was taken over by ...").
  using Lost = std::function<void(const std::string& cause)>;

  // Starts renewing the lease that `claim` took with the attempt sent at `takenAt`.
  LeaseRenewer(const LeaseStatements& statements, const LeaseClaim& claim,
               std::chrono::steady_clock::time_point takenAt, Lost lost);
  // Ends the renewal in flight, if any, and waits for the thread.
  ~LeaseRenewer();
  LeaseRenewer(const LeaseRenewer&) = delete;
  LeaseRenewer& operator=(const LeaseRenewer&) = delete;

 private:
  void run(std::chrono::steady_clock::time_point takenAt);

  const LeaseClaim& claim_;
  Lost lost_;
  Stop quit_;
  std::unique_ptr<LeaseRenewal> renewal_;
  std::thread thread_;
};

}  // namespace kovrin
