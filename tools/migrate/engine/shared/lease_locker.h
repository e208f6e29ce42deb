// The database lock as a lease (engine/shared/lease.h), a lock strategy (engine/locker.h) of
// either dialect: the wait that takes it, naming the holder as the session lock's wait does;
// the renewal while it is held; its loss, which stops the run; the proof in each version write;
// the release by its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/locker.h"
#include "engine/observer.h"
#include "engine/shared/lease.h"
#include "engine/shared/lease_renewer.h"
#include "engine/stop.h"

namespace kovrin {

class LeaseLocker : public Locker {
 public:
  // `stop` is the driver's own stop, which every wait of the driver watches and which follows
  // the run's: the locker requests it when the lease is lost, so that the work under way ends.
  // `serverWait` bounds every wait as the dialect's own lock statement bounds it (MySQL's 10
  // seconds), which then gives up with "can't acquire lock"; none: a wait ends at its deadline,
  // and one without a deadline lasts as long as it takes.
  LeaseLocker(LeaseStatements& statements, LeaseClaim claim, Observer& observer, Stop& stop,
              std::optional<std::chrono::seconds> serverWait);
  ~LeaseLocker() override;

  Error lock(LockDeadline deadline) override;
  Error unlock() override;
  Error confirmHeld() override;
  Error whileHeld(Error failure) const override;
  // The holder of a lease that has not expired.
  std::optional<LockHolder> holder() const override;
  std::vector<DriverStatement> lockStatements() const override { return statements_.takeStatements(claim_); }
  std::vector<DriverStatement> unlockStatements() const override { return statements_.releaseStatements(claim_); }
  std::vector<DriverStatement> confirmStatements() const override { return statements_.confirmStatements(claim_); }

  const std::string& table() const { return statements_.table(); }
  // The next release drops the lock table instead of deleting the row: drop leaves none behind.
  void dropTableOnRelease() { dropTable_ = true; }

 private:
  // Records the loss (the first cause counts) and stops the driver's waits; any thread.
  void lose(const std::string& cause);
  Error lostFailure() const;
  Error timedOut(bool byServerWait, const std::optional<LockHolder>& holder) const;
  Error stoppedWaiting() const;
  Error release();

  LeaseStatements& statements_;
  const LeaseClaim claim_;
  Observer& observer_;
  Stop& stop_;
  const std::optional<std::chrono::seconds> serverWait_;
  bool held_ = false;
  bool dropTable_ = false;
  std::unique_ptr<LeaseRenewer> renewer_;
  std::atomic<bool> lost_{false};
  mutable std::mutex mutex_;
  std::string lostCause_;
};

}  // namespace kovrin
