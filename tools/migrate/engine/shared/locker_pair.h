// Two lock strategies held together, taken in order and released in the other: a session lock
// with a lease on a direct connection, so that runs without the lease are kept apart from runs
// with it, and the lease still holds where the session lock cannot (another node of a cluster).
#pragma once

#include <memory>

#include "engine/locker.h"

namespace kovrin {

class LockerPair : public Locker {
 public:
  LockerPair(std::unique_ptr<Locker> first, std::unique_ptr<Locker> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  // Both within the one deadline; a second that is not taken releases the first again.
  Error lock(LockDeadline deadline) override;
  // Both, the second first, whatever either answers.
  Error unlock() override;
  Error confirmHeld() override;
  Error whileHeld(Error failure) const override;
  // The second's holder, or else the first's: the lease, taken after the session lock, tells more
  // of its holder (its host and its expiry), and stays after a killed holder's session is gone.
  std::optional<LockHolder> holder() const override;
  std::vector<DriverStatement> lockStatements() const override;
  std::vector<DriverStatement> unlockStatements() const override;
  std::vector<DriverStatement> confirmStatements() const override;

 private:
  std::unique_ptr<Locker> first_;
  std::unique_ptr<Locker> second_;
};

}  // namespace kovrin
