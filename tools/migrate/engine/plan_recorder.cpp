/*
 * Stands in for a driver while the engine runs: open() takes the database's state once, then calls
 * such as lock() and readVersion() append to the shared plan and answer from tableExists_ and
 * row_. The writes change those two fields, so a readVersion() after writeVersions() returns the
 * planned row, not the stored one.
 */
#include "engine/plan_recorder.h"

namespace kovrin {

Result<std::unique_ptr<PlanRecorder>> PlanRecorder::open(std::unique_ptr<Driver> inspected, std::shared_ptr<Plan> plan,
                                                         Observer& forward) {
  auto before = inspect(*inspected);
  if (!before.ok()) return before.error;
  // Filled in before the plan is moved into the recorder; the local pointer is empty after that.
  plan->before = before.value;
  std::unique_ptr<PlanRecorder> recorder(new PlanRecorder(std::move(inspected), std::move(plan), forward));
  recorder->tableExists_ = before.value.versionTableExists;
  recorder->row_ = before.value.row;
  recorder->record(PlannedKind::opening, recorder->real_->statementsOf(Operation::opening));
  return recorder;
}

void PlanRecorder::record(PlannedKind kind, std::vector<DriverStatement> statements) {
  PlannedOperation operation;
  operation.kind = kind;
  operation.statements = std::move(statements);
  plan_->operations.push_back(std::move(operation));
}

Error PlanRecorder::lock(LockDeadline) {
  record(PlannedKind::lock, real_->statementsOf(Operation::lock));
  return {};
}

Error PlanRecorder::unlock() {
  record(PlannedKind::unlock, real_->statementsOf(Operation::unlock));
  return {};
}

Result<bool> PlanRecorder::versionTableExists() {
  record(PlannedKind::versionTableCheck, real_->statementsOf(Operation::versionTableCheck));
  return tableExists_;
}

Error PlanRecorder::createVersionTable() {
  record(PlannedKind::createVersionTable, real_->statementsOf(Operation::createVersionTable));
  tableExists_ = true;
  return {};
}

Result<VersionState> PlanRecorder::readVersion() {
  record(PlannedKind::readVersion, real_->statementsOf(Operation::readVersion));
  return row_;
}

Error PlanRecorder::writeVersions(const std::vector<VersionMark>& marks) {
  record(PlannedKind::writeVersions, real_->statementsOfWrite(marks));
  plan_->operations.back().marks = marks;
  // Each mark replaces the row left by the one before, so the last decides; a mark without
  // writesRow leaves a default VersionState.
  for (const VersionMark& mark : marks) row_ = mark.writesRow ? mark.state : VersionState{};
  return {};
}

Error PlanRecorder::runText(std::string_view text) {
  record(PlannedKind::runText, real_->statementsOfText(text));
  // The name came from stepStarted(); clearing it keeps a text run without a new step from being
  // listed under the old file.
  plan_->operations.back().file = std::move(nextFile_);
  nextFile_.clear();
  return {};
}

Error PlanRecorder::dropTables() { return Error::make("a drop is not planned"); }

}  // namespace kovrin
