/*
 * Defines the errors the engine reports by kind, and the functions that put numbers into their
 * texts. Each function hands one of these constants to ofKind(), so is() still matches however the
 * text is worded.
 */
#include "engine/outcomes.h"

#include <string>

namespace kovrin {

const Error NoChange = Error::make("no change");
const Error NoVersion = Error::make("no migration");
// Must stay below NoVersion: objects in one file are initialized in the order of their
// definitions.
const Error DirtyNoVersion = Error::ofKind("no migration", NoVersion);
const Error Dirty = Error::make("Dirty database version");
const Error LimitShort = Error::make("limit short");
const Error InvalidVersion = Error::make("version must be >= -1");
const Error NotInSet = Error::make("version is not in the migration set");
const Error LockTimeout = Error::make("timeout: can't acquire database lock");
const Error Locked = Error::make("database locked");
const Error UnknownVersion = Error::make("no migration found");

Error dirtyAt(int64_t version) {
  return Error::ofKind("Dirty database version " + std::to_string(version) + ". Fix and force version.", Dirty);
}

Error limitShortBy(uint64_t missingSteps) {
  return Error::ofKind("limit " + std::to_string(missingSteps) + " short", LimitShort);
}

// Version 5 with 3 below and 8 above reads "(nearest: 3 below, 8 above)"; with neither neighbour
// the parentheses are left out.
Error notInSet(int64_t version, std::optional<uint64_t> below, std::optional<uint64_t> above) {
  std::string nearest;
  if (below) nearest = std::to_string(*below) + " below";
  if (above) nearest += (nearest.empty() ? "" : ", ") + std::to_string(*above) + " above";
  std::string text = "version " + std::to_string(version) + " is not in the migration set";
  if (!nearest.empty()) text += " (nearest: " + nearest + ")";
  return Error::ofKind(text + "; nothing was written", NotInSet);
}

}  // namespace kovrin
