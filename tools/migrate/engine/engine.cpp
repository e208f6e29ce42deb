#include "engine/engine.h"

#include <limits>

#include "engine/failure_kinds.h"
#include "engine/outcomes.h"

namespace kovrin {

Engine::Engine(MigrationIndex index, std::unique_ptr<Driver> driver, const Stop& stop,
               std::chrono::milliseconds lockWait)
    : index_(std::move(index)), driver_(std::move(driver)), stop_(stop), lockWait_(lockWait) {}

Engine::~Engine() = default;

Error Engine::takeLock() {
  if (holdsLock_) return Locked;
  // The driver cancels its own attempt on the server when the limit is reached.
  Error failure = driver_->lock(std::chrono::steady_clock::now() + lockWait_);
  if (!failure) holdsLock_ = true;
  return failure;
}

template <class Work>
Error Engine::locked(Work work) {
  if (Error failure = takeLock()) return failure;
  pendingClean_.reset();
  failedText_.reset();
  Error workFailure = work();
  Error unlockFailure = driver_->unlock();
  // A session lock goes with the lost connection: its unlock has nothing to add.
  if (workFailure.is(ConnectionLost) && unlockFailure.is(ConnectionLost)) unlockFailure = {};
  if (!unlockFailure) holdsLock_ = false;
  return Error::join(workFailure, unlockFailure);
}

// A stop asked for by the operator ends a run between steps even when the statement in
// flight could not be cancelled: the next step is not started.
// `step` names it: "up to version 3", "down from version 3".
Error Engine::stopBefore(const std::string& step) const {
  if (!stop_.requested()) return {};
  return stoppedBefore(step);
}

Error Engine::stoppedBefore(const std::string& step) const {
  return Error::ofKind("stopped by " + stop_.signalName() + " before the step " + step + " started", Stopped);
}

namespace {

// "up to version 3", "down from version 3": how the step is named in messages.
std::string stepName(const StepEvent& event) {
  return event.direction == Direction::up ? "up to version " + std::to_string(event.target)
                                          : "down from version " + std::to_string(event.from);
}

// The failure with a line of advice after it; it still answers is() for the failure's kinds.
Error withAdvice(const Error& failure, const std::string& advice) {
  return Error::ofKind(failure.text() + "\n" + advice, failure);
}

// "version 3", or "no version" for -1.
std::string versionName(int64_t version) { return version < 0 ? "no version" : "version " + std::to_string(version); }

}  // namespace

// A stop caught before the step's text was sent: after the flight that wrote its dirty mark,
// or with that flight canceled. The state before the step is written back, so the row never
// names a step whose text never ran; that state is clean (the step before completed, or the
// walk started from it). A canceled flight committed no dirty mark of this step, but may have
// left the step before without its clean mark; without a step before nothing is left to mend.
Error Engine::stepNotStarted(const Step& step, Flight flight) {
  const Error stopped = stoppedBefore(stepName(step.event));
  if (flight == Flight::canceledAlone) return stopped;
  if (Error back = driver_->writeVersion(VersionMark::of(step.event.from, false))) {
    const std::string from = std::to_string(step.event.from);
    const std::string advice = flight == Flight::canceledWithCleanMark
                                   ? "the version table may show " + versionName(step.event.from) +
                                         ", dirty, although its step completed: force " + from
                                   : "the version table may show " + versionName(step.target) +
                                         ", dirty, although that step did not start: force " + from;
    return Error::join(stopped, Error::join(back, Error::make(advice)));
  }
  return stopped;
}

namespace {

// What the operator is told after a step's text failed, was stopped on the server, or was in
// flight when the connection broke; empty when nothing needs saying. The version table holds
// the step's target, dirty, whatever the text did. After an up step that is the usual case
// (fix the cause, force the version before, run up again); a down step's target is not where
// the database is unless the text took effect, so a down step always gets a line.
std::string adviceAfter(const FailedText& failed, bool connectionLost) {
  using Left = FailedText::Left;
  const StepEvent& step = failed.step;
  const std::string from = std::to_string(step.from);
  const std::string target = std::to_string(step.target);
  const bool down = step.direction == Direction::down;
  if (failed.left == Left::unknown || (connectionLost && !down))
    return "the outcome of the step " + stepName(step) + " is unknown: `version` shows " + target +
           " dirty either way; check the schema, then force " + target + " if the step took effect, or " + from +
           " if it did not";
  if (!down) return "";
  const std::string table = "(the version table reads " + target + ", dirty)";
  if (failed.left == Left::nothing)
    return "the database is still at version " + from + ": the down text of " + from +
           " runs as one transaction and none of it took effect " + table + "; once the cause is fixed, force " + from +
           " and run down again";
  return "the database is between version " + from + " and " + versionName(step.target) +
         ": the statements of the down text of " + from + " before the one that failed took effect " + table +
         "; check by hand which did, finish or undo them, and force the version the database is then at";
}

// After a text that gave up waiting for a table lock at every attempt, on either dialect and in
// either direction: nothing of it took effect, and the database is where the step started.
std::string adviceAfterLockWait(const StepEvent& step) {
  return "nothing of the step " + stepName(step) + " took effect, but `version` shows " + std::to_string(step.target) +
         " dirty: once the table is free, force " + std::to_string(step.from) + " and run again";
}

}  // namespace

// Records what the failed text left behind and puts the advice for it after the failure.
Error Engine::textFailed(const Step& step, const Error& failure) {
  using Left = FailedText::Left;
  const bool connectionLost = failure.is(ConnectionLost);
  const bool lockWaitGivenUp = failure.is(LockWaitGaveUp);
  const Left left = lockWaitGivenUp                       ? Left::nothing
                    : !driver_->failedTextLeavesNothing() ? Left::statementsBefore
                    : connectionLost                      ? Left::unknown
                                                          : Left::nothing;
  failedText_ = FailedText{step.event, left};
  const std::string advice =
      lockWaitGivenUp ? adviceAfterLockWait(step.event) : adviceAfter(*failedText_, connectionLost);
  return advice.empty() ? failure : withAdvice(failure, advice);
}

// The connection broke (or was given up after the stop) with the marks before the step's text
// in flight: the step's text was not sent, and the database is where the step started.
Error Engine::marksOutcomeUnknown(const Step& step, const Error& failure) const {
  return withAdvice(failure, "the version write's outcome is unknown, but the database is at " +
                                 versionName(step.event.from) + " and the step " + stepName(step.event) +
                                 " did not start: if `version` shows a dirty version, force " +
                                 std::to_string(step.event.from));
}

Result<CurrentVersion> Engine::currentVersion() {
  auto state = driver_->readVersion();
  if (!state.ok()) return state.error;
  if (state.value.version == -1) return state.value.dirty ? DirtyNoVersion : NoVersion;
  return CurrentVersion{static_cast<uint64_t>(state.value.version), state.value.dirty};
}

Result<Inspection> Engine::inspect() { return kovrin::inspect(*driver_); }

Error Engine::readCleanState(int64_t& version) {
  auto state = driver_->readVersion();
  if (!state.ok()) return state.error;
  if (state.value.dirty) return dirtyAt(state.value.version);
  version = state.value.version;
  return {};
}

Error Engine::checkIndexed(int64_t version) const {
  if (version < 0) return {};
  auto v = static_cast<uint64_t>(version);
  if (index_.hasUp(v) || index_.hasDown(v)) return {};
  return Error::ofKind("no migration found for version " + std::to_string(version) + ": " +
                           index_.notFound("read down for version " + std::to_string(version)).text(),
                       UnknownVersion);
}

// The dirty protocol, one flight saved per step: a step's clean mark goes out together with
// the next step's dirty mark (the server commits the clean one first, and a failure of either
// stops the walk exactly where the marks written one by one would), or alone when the walk ends.
Error Engine::apply(const Step& step) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<Finishing> finishing = std::move(pendingClean_);
  pendingClean_.reset();
  std::vector<VersionMark> marks;
  if (finishing) marks.push_back(VersionMark::of(finishing->target, false));
  marks.push_back(VersionMark::of(step.target, true));
  // A stop ends the walk where the flight left it: the flight completed, or the stop canceled it.
  if (Error failure = driver_->writeVersions(marks)) {
    if (failure.is(Stopped))
      return stepNotStarted(step, finishing ? Flight::canceledWithCleanMark : Flight::canceledAlone);
    if (failure.is(ConnectionLost)) return marksOutcomeUnknown(step, failure);
    return failure;
  }
  if (finishing) finished(*finishing);
  if (stop_.requested()) return stepNotStarted(step, Flight::written);
  observer_->stepStarted(step.event);
  if (step.body) {
    if (Error failure = driver_->runText(*step.body)) {
      // The stop came as the text was about to go: it never reached the server.
      if (failure.is(NotSent)) return stepNotStarted(step, Flight::written);
      return textFailed(step, failure);
    }
  }
  pendingClean_ = Finishing{step.target, step.event, started};
  return {};
}

void Engine::finished(const Finishing& step) {
  observer_->stepFinished(step.event, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - step.started));
}

// Writes the clean mark still held back, then reports `outcome`.
Error Engine::settle(Error outcome) {
  if (!pendingClean_) return outcome;
  const Finishing step = std::move(*pendingClean_);
  pendingClean_.reset();
  if (Error failure = driver_->writeVersion(VersionMark::of(step.target, false))) {
    if (!failure.is(ConnectionLost)) return failure;
    const std::string target = std::to_string(step.target);
    return withAdvice(failure, "the version write's outcome is unknown, but the step " + stepName(step.event) +
                                   " completed: if `version` shows " + target + " dirty, force " + target);
  }
  finished(step);
  return outcome;
}

// Applies up to maxSteps up steps from `from` (-1: no version), counting them in `applied`.
Error Engine::walkUp(int64_t from, uint64_t maxSteps, uint64_t& applied) {
  applied = 0;
  std::optional<uint64_t> target;
  if (from < 0) {
    target = index_.first();
    if (!target) return index_.notFound("first");
  } else {
    target = index_.next(static_cast<uint64_t>(from));
  }
  while (target && applied < maxSteps) {
    auto body = index_.readUp(*target);
    if (!body.ok()) return settle(body.error);
    const auto version = static_cast<int64_t>(*target);
    if (Error stopped = stopBefore("up to version " + std::to_string(version))) return settle(stopped);
    StepEvent event{from, version, Direction::up, index_.fileName(*target, true)};
    if (Error failure = apply({version, std::move(body.value), std::move(event)})) return failure;
    ++applied;
    from = version;
    target = index_.next(*target);
  }
  return settle({});
}

Error Engine::upAll() {
  return locked([&]() -> Error {
    int64_t version = -1;
    if (Error failure = readCleanState(version)) return failure;
    if (Error failure = checkIndexed(version)) return failure;
    uint64_t applied = 0;
    if (Error failure = walkUp(version, std::numeric_limits<uint64_t>::max(), applied)) return failure;
    return applied == 0 ? NoChange : Error();
  });
}

Error Engine::stepBy(int64_t n) {
  if (n == 0) return NoChange;
  if (n > 0) {
    return locked([&]() -> Error {
      int64_t version = -1;
      if (Error failure = readCleanState(version)) return failure;
      if (Error failure = checkIndexed(version)) return failure;
      uint64_t applied = 0;
      auto wanted = static_cast<uint64_t>(n);
      if (Error failure = walkUp(version, wanted, applied)) return failure;
      if (applied == wanted) return {};
      if (applied == 0) return Error::make("file does not exist");
      return limitShortBy(wanted - applied);
    });
  }
  // -n overflows for the smallest int64; the step count is unsigned from here on.
  uint64_t wanted = static_cast<uint64_t>(-(n + 1)) + 1;
  return locked([&]() -> Error {
    int64_t version = -1;
    if (Error failure = readCleanState(version)) return failure;
    if (version < 0) return Error::ofKind("file does not exist", NoVersion);  // nothing to roll back
    if (Error failure = checkIndexed(version)) return failure;
    uint64_t applied = 0;
    std::optional<uint64_t> from = static_cast<uint64_t>(version);
    while (from && applied < wanted) {
      auto body = index_.readDown(*from);
      if (!body.ok()) return settle(body.error);
      std::optional<uint64_t> target = index_.prev(*from);
      int64_t recorded = target ? static_cast<int64_t>(*target) : -1;
      if (Error stopped = stopBefore("down from version " + std::to_string(*from))) return settle(stopped);
      StepEvent event{static_cast<int64_t>(*from), recorded, Direction::down, index_.fileName(*from, false)};
      if (Error failure = apply({recorded, std::move(body.value), std::move(event)})) return failure;
      ++applied;
      from = target;
    }
    if (Error failure = settle({})) return failure;
    if (applied < wanted) return limitShortBy(wanted - applied);
    return {};
  });
}

// Work that a stop keeps from starting, once the lock is held.
Error Engine::stopBeforeWork(const std::string& work) const {
  if (!stop_.requested()) return {};
  return Error::ofKind("stopped by " + stop_.signalName() + " before " + work, Stopped);
}

// A version the set does not hold is refused: the next `up` could neither start from it nor
// step down from it. The table is read first, so that one holding more than its one row is
// refused as by every other command (a write would replace only one of the rows).
Error Engine::forceVersion(int64_t version) {
  if (version < -1) return InvalidVersion;
  if (version >= 0 && !index_.contains(static_cast<uint64_t>(version))) {
    const auto v = static_cast<uint64_t>(version);
    return notInSet(version, index_.nearestBelow(v), index_.nearestAbove(v));
  }
  return locked([&]() -> Error {
    if (auto state = driver_->readVersion(); !state.ok()) return state.error;
    if (Error stopped = stopBeforeWork("the version was written")) return stopped;
    return driver_->writeVersion(VersionMark::of(version, false));
  });
}

Error Engine::dropAll() {
  return locked([&]() -> Error {
    if (Error stopped = stopBeforeWork("anything was dropped")) return stopped;
    return driver_->dropTables();
  });
}

}  // namespace kovrin
