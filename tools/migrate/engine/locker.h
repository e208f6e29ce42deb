// How a driver keeps runs on one database apart: one strategy per way of locking, chosen once
// when the driver opens (a session lock on a direct connection, the same through a pooler that
// pins sessions, a lease in a table, none). The driver's lock() and unlock() are its locker's.
#pragma once

#include "engine/driver.h"
#include "engine/error.h"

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
};

}  // namespace kovrin
