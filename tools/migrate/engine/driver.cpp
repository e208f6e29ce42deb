/*
 * Decides which version marks keep a row, reads the database state without taking the lock, and
 * creates a missing version table under it, all through the Driver interface.
 */
#include "engine/driver.h"

namespace kovrin {

VersionMark VersionMark::of(int64_t version, bool dirty) {
  // Version 2131 writes a row whether dirty or clean; -1 writes one only while dirty.
  return {{version, dirty}, version >= 0 || (version == -1 && dirty)};
}

Result<Inspection> inspect(Driver& driver) {
  Inspection seen;
  auto exists = driver.versionTableExists();
  if (!exists.ok()) return exists.error;
  seen.versionTableExists = exists.value;
  // Without the table there is nothing to read, and the row keeps its default of -1, clean.
  if (seen.versionTableExists) {
    auto row = driver.readVersion();
    if (!row.ok()) return row.error;
    seen.row = row.value;
  }
  seen.lockHolder = driver.lockHolder();
  return seen;
}

Error prepareVersionTable(Driver& driver) {
  auto found = driver.versionTableExists();
  if (!found.ok()) return found.error;
  if (found.value) return {};
  if (Error failure = driver.lock()) return failure;
  // The lambda's returns end only the work, so the unlock below runs even when the work fails.
  Error work = [&]() -> Error {
    auto foundNow = driver.versionTableExists();  // another run may have created it meanwhile
    if (!foundNow.ok()) return foundNow.error;
    return foundNow.value ? Error() : driver.createVersionTable();
  }();
  return Error::join(work, driver.unlock());
}

}  // namespace kovrin
