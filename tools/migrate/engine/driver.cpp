#include "engine/driver.h"

namespace kovrin {

VersionMark VersionMark::of(int64_t version, bool dirty) {
  return {{version, dirty}, version >= 0 || (version == -1 && dirty)};
}

// INTERIM: until the drivers build these.
Result<bool> Driver::versionTableExists() { return true; }
Error Driver::createVersionTable() { return {}; }
std::optional<LockHolder> Driver::lockHolder() { return std::nullopt; }
std::vector<DriverStatement> Driver::statementsOf(Operation) const { return {}; }
std::vector<DriverStatement> Driver::statementsOfWrite(const std::vector<VersionMark>&) const { return {}; }
std::vector<DriverStatement> Driver::statementsOfText(std::string_view) const { return {}; }

Result<Inspection> inspect(Driver& driver) {
  Inspection seen;
  auto exists = driver.versionTableExists();
  if (!exists.ok()) return exists.error;
  seen.versionTableExists = exists.value;
  if (seen.versionTableExists) {
    auto row = driver.readVersion();
    if (!row.ok()) return row.error;
    seen.row = row.value;
  }
  seen.lockHolder = driver.lockHolder();
  return seen;
}

Error prepareVersionTable(Driver& driver) {
  if (Error failure = driver.lock()) return failure;
  Error work = [&]() -> Error {
    auto exists = driver.versionTableExists();
    if (!exists.ok()) return exists.error;
    return exists.value ? Error() : driver.createVersionTable();
  }();
  return Error::join(work, driver.unlock());
}

}  // namespace kovrin
