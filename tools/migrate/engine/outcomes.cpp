#include "engine/outcomes.h"

#include <string>

namespace kovrin {

const Error NoChange = Error::make("no change");
const Error NoVersion = Error::make("no migration");
const Error DirtyNoVersion = Error::ofKind("no migration", NoVersion);
const Error Dirty = Error::make("Dirty database version");
const Error LimitShort = Error::make("limit short");
const Error InvalidVersion = Error::make("version must be >= -1");
const Error LockTimeout = Error::make("timeout: can't acquire database lock");
const Error Locked = Error::make("database locked");
const Error UnknownVersion = Error::make("no migration found");

Error dirtyAt(int64_t version) {
  return Error::ofKind("Dirty database version " + std::to_string(version) + ". Fix and force version.", Dirty);
}

Error limitShortBy(uint64_t missingSteps) {
  return Error::ofKind("limit " + std::to_string(missingSteps) + " short", LimitShort);
}

}  // namespace kovrin
