#include "engine/shared/lease_locker.h"

#include <algorithm>

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/duration.h"

namespace kovrin {

namespace {

using Clock = std::chrono::steady_clock;

// The cause a lost lease names in the messages of the waits it ends.
constexpr const char* kLossOfTheLease = "the loss of the database lease";

// How long a run waits between two attempts to take a lease that another run holds.
std::chrono::milliseconds retryPause(const LeaseClaim& claim) {
  return std::min(std::chrono::milliseconds(500), claim.length / 4);
}

}  // namespace

LeaseLocker::LeaseLocker(LeaseStatements& statements, LeaseClaim claim, Observer& observer, Stop& stop,
                         std::optional<std::chrono::seconds> serverWait)
    : statements_(statements), claim_(std::move(claim)), observer_(observer), stop_(stop), serverWait_(serverWait) {}

LeaseLocker::~LeaseLocker() { renewer_.reset(); }

Error LeaseLocker::stoppedWaiting() const {
  return Error::ofKind("interrupted by " + stop_.signalName() + " while waiting for the database lock (the lease in " +
                           table() + "): it was not taken",
                       Stopped);
}

Error LeaseLocker::timedOut(bool byServerWait, const std::optional<LockHolder>& holder) const {
  const Error& outcome = byServerWait ? CantAcquireLock : LockTimeout;
  if (!holder) return outcome;
  return Error::ofKind(outcome.text() + "\n" + describeLockHolder(*holder), outcome);
}

// The wait of the session lock, with the lease's attempts in place of the server's wait: the
// holder is named after a few seconds and again now and then, and with the timeout.
Error LeaseLocker::lock(LockDeadline deadline) {
  using std::chrono::seconds;
  if (held_) return CantAcquireLock;
  const auto started = Clock::now();
  LockDeadline giveUp = deadline;
  bool byServerWait = false;
  if (serverWait_ && (!giveUp || started + *serverWait_ < *giveUp)) {
    giveUp = started + *serverWait_;
    byServerWait = true;
  }
  auto nextTick = started + seconds(1);
  auto nextNotice = started + kFirstHolderNotice;
  std::optional<LockHolder> holder;
  for (;;) {
    if (stop_.requested()) return stoppedWaiting();
    const auto sent = Clock::now();
    auto attempt = statements_.take(claim_, giveUp);
    if (!attempt.ok()) return attempt.error.is(LockTimeout) ? timedOut(byServerWait, holder) : attempt.error;
    if (attempt.value.taken) {
      held_ = true;
      if (stop_.requested()) {
        Error released = release();
        held_ = false;
        return Error::join(Error::ofKind("interrupted by " + stop_.signalName() +
                                             ": the lock was granted as the run stopped and is released again",
                                         Stopped),
                           released);
      }
      lost_ = false;
      // A row that had not expired was released as the attempt went out: taken fresh.
      if (attempt.value.before && attempt.value.before->msLeft <= 0)
        observer_.notice("took over the database lock from " + describeSession(leaseHolder(*attempt.value.before)) +
                         ", whose lease in " + table() + " had expired");
      renewer_ =
          std::make_unique<LeaseRenewer>(statements_, claim_, sent, [this](const std::string& cause) { lose(cause); });
      return {};
    }
    if (attempt.value.before) holder = leaseHolder(*attempt.value.before);
    const auto retryAt = Clock::now() + retryPause(claim_);
    for (auto now = Clock::now(); now < retryAt; now = Clock::now()) {
      if (giveUp && now >= *giveUp) return timedOut(byServerWait, holder);
      if (now >= nextTick) {
        observer_.waiting("the database lock", std::chrono::duration_cast<seconds>(now - started));
        nextTick = now + seconds(1);
      }
      // Say who is waited for, now and then, also within a deadline: a lease may be held by a
      // run that was killed, until it expires.
      if (holder && now >= nextNotice) {
        observer_.notice("waiting for the " + describeLockHolder(*holder));
        nextNotice = now + kHolderNoticeEvery;
      }
      auto until = std::min(retryAt, nextTick);
      if (giveUp) until = std::min(until, *giveUp);
      if (stop_.waitUntil(until)) return stoppedWaiting();
    }
    if (giveUp && Clock::now() >= *giveUp) return timedOut(byServerWait, holder);
  }
}

Error LeaseLocker::release() {
  Error failure = dropTable_ ? statements_.dropTable() : statements_.release(claim_);
  if (!failure) return {};
  return Error::make("can't release the database lock: the lease in " + table() + " stays until it expires (within " +
                     durationText(claim_.length) + "): " + failure.text());
}

Error LeaseLocker::unlock() {
  if (!held_) return NotLocked;
  renewer_.reset();
  held_ = false;
  Error failure = release();
  // A lost lease is the run's failure already; its release, qualified by the token, only
  // spares the next run the wait where the row is still this run's.
  return lost_ ? Error() : failure;
}

void LeaseLocker::lose(const std::string& cause) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lost_) return;
    lostCause_ = cause;
    lost_ = true;
  }
  stop_.requestFor(kLossOfTheLease);
}

Error LeaseLocker::lostFailure() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lostLease(table(), lostCause_);
}

// A write whose transaction cannot prove the lease writes nothing; once the lease was lost,
// no proof is even asked for.
Error LeaseLocker::confirmHeld() {
  if (lost_) return lostFailure();
  auto check = statements_.confirm(claim_);
  if (!check.ok()) return check.error;
  if (check.value.held) return {};
  lose(lostCause(check.value));
  return lostFailure();
}

std::optional<LockHolder> LeaseLocker::holder() const {
  auto row = statements_.current(claim_);
  if (!row || row->msLeft <= 0) return std::nullopt;
  return leaseHolder(*row);
}

Error LeaseLocker::whileHeld(Error failure) const {
  if (!failure || !lost_ || failure.is(LockLost)) return failure;
  return Error::ofKind(lostFailure().text() + "\n" + failure.text(), LockLost);
}

}  // namespace kovrin
