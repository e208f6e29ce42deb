// How opening makes sure that the version table exists, the same for both dialects.
#pragma once

#include <functional>

#include "engine/driver.h"
#include "engine/error.h"

namespace kovrin {

// A table that exists is found without the lock, so that opening (and with it `version`, or an
// `up` with nothing to do) never waits behind a run that holds the lock. The lock is taken only
// to create the table, and the table is looked for again under it: another run may have created
// it meanwhile. An unlock failure is joined to the work's.
Error ensureVersionTable(Driver& driver, const std::function<Result<bool>()>& exists,
                         const std::function<Error()>& create);

}  // namespace kovrin
