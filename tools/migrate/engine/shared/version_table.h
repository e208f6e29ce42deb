// How opening makes sure that the version table exists, the same for both dialects.
#pragma once

#include <functional>
#include <optional>

#include "engine/error.h"

namespace kovrin {

// A table that exists is found without the lock, so that opening (and with it `version`, or an
// `up` with nothing to do) never waits behind a run that holds the lock. The lock is taken only
// to create the table (waiting without limit; a stop ends the wait), and the table is looked
// for again under it: another run may have created it meanwhile. An unlock failure is joined to
// the work's. `lockHolder` is what takes the database lock: a driver, or its lock strategy.
template <class LockHolder>
Error ensureVersionTable(LockHolder& lockHolder, const std::function<Result<bool>()>& exists,
                         const std::function<Error()>& create) {
  auto found = exists();
  if (!found.ok()) return found.error;
  if (found.value) return {};
  if (Error failure = lockHolder.lock(std::nullopt)) return failure;
  Error work = [&]() -> Error {
    auto foundNow = exists();
    if (!foundNow.ok()) return foundNow.error;
    if (foundNow.value) return {};
    return create();
  }();
  return Error::join(work, lockHolder.unlock());
}

}  // namespace kovrin
