#include "engine/shared/version_table.h"

namespace kovrin {

Error ensureVersionTable(Driver& driver, const std::function<Result<bool>()>& exists,
                         const std::function<Error()>& create) {
  auto found = exists();
  if (!found.ok()) return found.error;
  if (found.value) return {};
  if (Error failure = driver.lock()) return failure;
  Error work = [&]() -> Error {
    auto foundNow = exists();
    if (!foundNow.ok()) return foundNow.error;
    if (foundNow.value) return {};
    return create();
  }();
  return Error::join(work, driver.unlock());
}

}  // namespace kovrin
