/*
 * Presents two lockers as one by passing each call on to both and merging their errors or
 * statements. It keeps no state of its own: whether a lock is held is known only to the two
 * lockers.
 */
#include "engine/shared/locker_pair.h"

namespace kovrin {

Error LockerPair::lock(LockDeadline deadline) {
  if (Error failure = first_->lock(deadline)) return failure;
  // The second wait gets only what the first left of the deadline. If releasing the first fails
  // too, both errors are reported.
  if (Error failure = second_->lock(deadline)) return Error::join(failure, first_->unlock());
  return {};
}

Error LockerPair::unlock() { return Error::join(second_->unlock(), first_->unlock()); }

Error LockerPair::confirmHeld() {
  if (Error failure = first_->confirmHeld()) return failure;
  return second_->confirmHeld();
}

// The second judges what the first made of the failure, so either can mark it as a lost lock.
Error LockerPair::whileHeld(Error failure) const { return second_->whileHeld(first_->whileHeld(std::move(failure))); }

std::optional<LockHolder> LockerPair::holder() const {
  if (auto second = second_->holder()) return second;
  return first_->holder();
}

namespace {

std::vector<DriverStatement> inOrder(std::vector<DriverStatement> first, const std::vector<DriverStatement>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

std::vector<DriverStatement> LockerPair::lockStatements() const {
  return inOrder(first_->lockStatements(), second_->lockStatements());
}

std::vector<DriverStatement> LockerPair::unlockStatements() const {
  return inOrder(second_->unlockStatements(), first_->unlockStatements());
}

std::vector<DriverStatement> LockerPair::confirmStatements() const {
  return inOrder(first_->confirmStatements(), second_->confirmStatements());
}

}  // namespace kovrin
