#include "engine/shared/locker_pair.h"

namespace kovrin {

Error LockerPair::lock(LockDeadline deadline) {
  if (Error failure = first_->lock(deadline)) return failure;
  if (Error failure = second_->lock(deadline)) return Error::join(failure, first_->unlock());
  return {};
}

Error LockerPair::unlock() { return Error::join(second_->unlock(), first_->unlock()); }

Error LockerPair::confirmHeld() {
  if (Error failure = first_->confirmHeld()) return failure;
  return second_->confirmHeld();
}

Error LockerPair::whileHeld(Error failure) const { return second_->whileHeld(first_->whileHeld(std::move(failure))); }

}  // namespace kovrin
