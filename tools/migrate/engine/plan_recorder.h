// A command's plan: the engine runs its own algorithm over this driver, which records each
// operation with the statements the real driver builds for it instead of sending them. Only
// the real driver's reads reach the database (the version row and whether the version table
// exists, each read once); what the writes would leave is kept here, so later reads answer
// as the database would then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/observer.h"

namespace kovrin {

enum class PlannedKind {
  opening,  // what the real driver sent to open (the database's facts), before the rest
  versionTableCheck,
  createVersionTable,
  lock,
  unlock,
  readVersion,
  writeVersions,
  runText,
};

struct PlannedOperation {
  PlannedKind kind = PlannedKind::opening;
  std::vector<VersionMark> marks;  // writeVersions: the marks, in order
  std::string file;                // runText: the migration file whose text it is
  std::vector<DriverStatement> statements;
};

struct Plan {
  Inspection before;                         // the database as the plan found it
  std::vector<PlannedOperation> operations;  // in the order the engine asked for them
};

// Also the engine's observer: it learns each step's file as the engine announces the step,
// and hands notices on to `forward`; progress it keeps to itself.
class PlanRecorder : public Driver, public Observer {
 public:
  // `inspected` was opened without preparing anything: the recorder looks at the database
  // through it (Plan::before), then records what its opening sent.
  static Result<std::unique_ptr<PlanRecorder>> open(std::unique_ptr<Driver> inspected, std::shared_ptr<Plan> plan,
                                                    Observer& forward);

  using Driver::lock;
  Error lock(LockDeadline deadline) override;
  Error unlock() override;
  Result<VersionState> readVersion() override;
  Error writeVersions(const std::vector<VersionMark>& marks) override;
  Error runText(std::string_view text) override;
  Error dropTables() override;
  Result<bool> versionTableExists() override;
  Error createVersionTable() override;
  std::optional<LockHolder> lockHolder() override { return real_->lockHolder(); }
  std::string versionTableName() const override { return real_->versionTableName(); }
  bool failedTextLeavesNothing() const override { return real_->failedTextLeavesNothing(); }
  std::vector<DriverStatement> statementsOf(Operation operation) const override {
    return real_->statementsOf(operation);
  }
  std::vector<DriverStatement> statementsOfWrite(const std::vector<VersionMark>& marks) const override {
    return real_->statementsOfWrite(marks);
  }
  std::vector<DriverStatement> statementsOfText(std::string_view text) const override {
    return real_->statementsOfText(text);
  }

  void notice(const std::string& line) override { forward_.notice(line); }
  void stepStarted(const StepEvent& step) override { nextFile_ = step.file; }

 private:
  PlanRecorder(std::unique_ptr<Driver> inspected, std::shared_ptr<Plan> plan, Observer& forward)
      : real_(std::move(inspected)), plan_(std::move(plan)), forward_(forward) {}
  void record(PlannedKind kind, std::vector<DriverStatement> statements);

  std::unique_ptr<Driver> real_;
  std::shared_ptr<Plan> plan_;
  Observer& forward_;
  bool tableExists_ = false;  // as the plan has left it
  VersionState row_;          // as the plan has left it
  std::string nextFile_;
};

}  // namespace kovrin
