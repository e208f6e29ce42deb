// The engine's outcomes. Callers compare with Error::is(), never by text.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/error.h"

namespace kovrin {

extern const Error NoChange;   // "no change": nothing to apply, a success for the tool
extern const Error NoVersion;  // "no migration": the version table holds no version
// "no migration" too, and NoVersion for is(): the mark (-1, dirty) of a step below the first
// version that did not complete.
extern const Error DirtyNoVersion;
extern const Error Dirty;           // "Dirty database version %v. Fix and force version."
extern const Error LimitShort;      // "limit %v short"
extern const Error InvalidVersion;  // "version must be >= -1"
extern const Error NotInSet;        // "version %d is not in the migration set (...)": not to be forced
extern const Error LockTimeout;     // "timeout: can't acquire database lock"
extern const Error Locked;          // "database locked"
// "no migration found for version %d: ...": the recorded version is not in the migration set.
extern const Error UnknownVersion;

Error dirtyAt(int64_t version);
Error limitShortBy(uint64_t missingSteps);
// NotInSet for `version`, naming the set's nearest versions on either side (when there are).
Error notInSet(int64_t version, std::optional<uint64_t> below, std::optional<uint64_t> above);

}  // namespace kovrin
