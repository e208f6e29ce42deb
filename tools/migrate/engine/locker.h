// How a driver keeps runs on one database apart: one strategy per way of locking, chosen once
// when the driver opens (a session lock on a direct connection, the same through a pooler that
// pins sessions, a lease in a table, none). The driver's lock() and unlock() are its locker's.
#pragma once

#include <optional>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/lock_holder.h"

namespace kovrin {

class Locker {
 public:
  virtual ~Locker() = default;
  // Takes the lock; a wait that reaches `deadline` gives up with the LockTimeout outcome, and
  // the driver's stop ends it too. Nothing is left waiting on the server either way.
  virtual Error lock(LockDeadline deadline) = 0;
  virtual Error unlock() = 0;
  // Called inside each version write's transaction before anything is written: fails when this
  // run can no longer prove that it holds the lock there, and the write then changes nothing.
  virtual Error confirmHeld() { return {}; }
  // The failure of work done under the lock, told as the lock's loss when the lock was lost
  // meanwhile (the loss stopped the work): a failure of the LockLost kind then. A lock that
  // cannot be lost while held returns the failure as it is.
  virtual Error whileHeld(Error failure) const { return failure; }

  // Who holds the lock now, asked without taking it or waiting for it; none when it is free,
  // when the holder cannot be found, or when the strategy takes no lock.
  virtual std::optional<LockHolder> holder() const = 0;
  // What lock(), unlock() and confirmHeld() send, in order, as they build it.
  virtual std::vector<DriverStatement> lockStatements() const = 0;
  virtual std::vector<DriverStatement> unlockStatements() const = 0;
  virtual std::vector<DriverStatement> confirmStatements() const { return {}; }
};

}  // namespace kovrin
