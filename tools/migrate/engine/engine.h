// The migration engine: applies one dialect's migration files to one database in
// version order, recording progress in the version table under the database lock.
// It never prints; every outcome is an Error value (see outcomes.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/file_tree.h"
#include "engine/migration_index.h"
#include "engine/observer.h"
#include "engine/stop.h"

namespace kovrin {

struct CurrentVersion {
  uint64_t version = 0;
  bool dirty = false;
};

// A step whose migration text failed (or was stopped, or was in flight when the connection
// broke), and what the text left behind.
struct FailedText {
  enum class Left {
    nothing,           // it ran as one transaction, which was rolled back
    statementsBefore,  // the statements before the failing one took effect
    unknown,           // the connection broke: the text as one transaction may have committed
  };
  StepEvent step;
  Left left = Left::statementsBefore;
};

class Engine {
 public:
  static constexpr std::chrono::milliseconds kLockWait{15000};

  // `stop` (which must outlive the engine) ends a run before its next step; the driver watches
  // the same stop inside its own waits.
  Engine(MigrationIndex index, std::unique_ptr<Driver> driver, const Stop& stop,
         std::chrono::milliseconds lockWait = kLockWait);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Progress events of the steps go to `observer` (which must outlive the engine).
  void observe(Observer& observer) { observer_ = &observer; }

  // The recorded version without taking the lock; NoVersion when there is none (DirtyNoVersion
  // when a step below the first version did not complete).
  Result<CurrentVersion> currentVersion();
  Error upAll();
  Error stepBy(int64_t n);
  Error forceVersion(int64_t version);
  Error dropAll();
  // What the driver knows of what may have caused `failure`, a line of its own; empty: nothing.
  std::string adviceFor(const Error& failure) const { return driver_->adviceFor(failure); }

  // The version table as reports name it.
  std::string versionTableName() const { return driver_->versionTableName(); }
  // The step of the last operation whose text failed, if one did.
  const std::optional<FailedText>& failedText() const { return failedText_; }
  // The row as the version table holds it (-1 for none, dirty or not), without the lock.
  Result<VersionState> versionRow() { return driver_->readVersion(); }
  // The version table and the lock as they are, without taking the lock or waiting for it.
  Result<Inspection> inspect();
  const MigrationIndex& index() const { return index_; }

 private:
  struct Step {
    int64_t target;
    std::optional<std::string> body;
    StepEvent event;  // what the observer is told about the step
  };
  // A step whose text has run and whose clean mark is not yet sent.
  struct Finishing {
    int64_t target;
    StepEvent event;
    std::chrono::steady_clock::time_point started;
  };

  template <class Work>
  Error locked(Work work);
  Error takeLock();
  Error readCleanState(int64_t& version);  // fails with the dirty outcome
  Error checkIndexed(int64_t version) const;
  Error walkUp(int64_t from, uint64_t maxSteps, uint64_t& applied);
  Error apply(const Step& step);
  Error settle(Error outcome);
  Error stopBefore(const std::string& step) const;  // none unless the stop was requested
  Error stoppedBefore(const std::string& step) const;
  Error stopBeforeWork(const std::string& work) const;
  // What the flight of marks before a step left when the stop came.
  enum class Flight {
    written,                // every mark committed: the step's dirty mark is in the row
    canceledWithCleanMark,  // canceled; the step before's clean mark may be missing
    canceledAlone,          // canceled, with no mark of a step before: the row is as it was
  };
  Error stepNotStarted(const Step& step, Flight flight);
  // A step's text failed: recorded in failedText_, and the failure carries what to do next.
  Error textFailed(const Step& step, const Error& failure);
  Error marksOutcomeUnknown(const Step& step, const Error& failure) const;
  void finished(const Finishing& step);

  MigrationIndex index_;
  std::unique_ptr<Driver> driver_;
  const Stop& stop_;
  std::chrono::milliseconds lockWait_;
  bool holdsLock_ = false;
  std::optional<Finishing> pendingClean_;
  std::optional<FailedText> failedText_;
  Observer* observer_ = &Observer::none();
};

}  // namespace kovrin
