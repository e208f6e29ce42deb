#include "engine/driver.h"

namespace kovrin {

VersionMark VersionMark::of(int64_t version, bool dirty) {
  return {{version, dirty}, version >= 0 || (version == -1 && dirty)};
}

}  // namespace kovrin
