#include "engine.h"

#include <future>
#include <limits>
#include <thread>

#include "outcomes.h"

namespace kovrin {

Result<std::unique_ptr<Engine>> Engine::open(const FileTree& tree, const std::string& dir, const std::string& url,
                                             Observer& observer) {
  auto index = MigrationIndex::build(tree, dir);
  if (!index.ok()) return index.error;
  auto driver = openDriver(url, observer);
  if (!driver.ok()) return driver.error;
  auto engine = std::make_unique<Engine>(std::move(index.value), std::move(driver.value));
  engine->observe(observer);
  return engine;
}

Engine::Engine(MigrationIndex index, std::unique_ptr<Driver> driver, std::chrono::milliseconds lockWait)
    : index_(std::move(index)), driver_(std::move(driver)), lockWait_(lockWait) {}

Engine::~Engine() = default;

Error Engine::takeLock() {
  if (holdsLock_) return Locked;
  // The attempt runs on its own thread so that a lock the server never grants
  // cannot hold the process: after the limit the attempt is abandoned, not joined.
  auto answer = std::make_shared<std::promise<Error>>();
  std::future<Error> reply = answer->get_future();
  std::thread([driver = driver_, answer] { answer->set_value(driver->lock()); }).detach();
  if (reply.wait_for(lockWait_) != std::future_status::ready) {
    driver_.reset();  // the abandoned attempt owns the connection from now on
    return LockTimeout;
  }
  Error failure = reply.get();
  if (!failure) holdsLock_ = true;
  return failure;
}

template <class Work>
Error Engine::locked(Work work) {
  if (!driver_) return LockTimeout;
  if (Error failure = takeLock()) return failure;
  pendingClean_.reset();
  Error workFailure = work();
  Error unlockFailure = driver_->unlock();
  if (!unlockFailure) holdsLock_ = false;
  return Error::join(workFailure, unlockFailure);
}

Result<CurrentVersion> Engine::currentVersion() {
  if (!driver_) return LockTimeout;
  auto state = driver_->readVersion();
  if (!state.ok()) return state.error;
  if (state.value.version == -1) return NoVersion;
  return CurrentVersion{static_cast<uint64_t>(state.value.version), state.value.dirty};
}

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
  return Error::wrap("no migration found for version " + std::to_string(version) + ": ",
                     index_.notFound("read down for version " + std::to_string(version)));
}

// The dirty protocol, one flight saved per step: a step's clean mark goes out together with
// the next step's dirty mark (the server commits the clean one first, and a failure of either
// stops the walk exactly where the marks written one by one would), or alone when the walk ends.
Error Engine::apply(const Step& step) {
  std::vector<VersionState> marks;
  if (pendingClean_) marks.push_back({*pendingClean_, false});
  pendingClean_.reset();
  marks.push_back({step.target, true});
  if (Error failure = driver_->writeVersions(marks)) return failure;
  if (step.body)
    if (Error failure = driver_->runText(*step.body)) return failure;
  pendingClean_ = step.target;
  return {};
}

// Writes the clean mark still held back, then reports `outcome`.
Error Engine::settle(Error outcome) {
  if (!pendingClean_) return outcome;
  const int64_t version = *pendingClean_;
  pendingClean_.reset();
  if (Error failure = driver_->writeVersion(version, false)) return failure;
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
    if (Error failure = apply({static_cast<int64_t>(*target), std::move(body.value)})) return failure;
    ++applied;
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
    if (version < 0) return Error::make("file does not exist");
    if (Error failure = checkIndexed(version)) return failure;
    uint64_t applied = 0;
    std::optional<uint64_t> from = static_cast<uint64_t>(version);
    while (from && applied < wanted) {
      auto body = index_.readDown(*from);
      if (!body.ok()) return settle(body.error);
      std::optional<uint64_t> target = index_.prev(*from);
      int64_t recorded = target ? static_cast<int64_t>(*target) : -1;
      if (Error failure = apply({recorded, std::move(body.value)})) return failure;
      ++applied;
      from = target;
    }
    if (Error failure = settle({})) return failure;
    if (applied < wanted) return limitShortBy(wanted - applied);
    return {};
  });
}

Error Engine::forceVersion(int64_t version) {
  if (version < -1) return InvalidVersion;
  return locked([&] { return driver_->writeVersion(version, false); });
}

Error Engine::dropAll() {
  return locked([&] { return driver_->dropTables(); });
}

}  // namespace kovrin
