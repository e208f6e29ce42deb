// The duration form of the MySQL client's time parameters (timeout, readTimeout, writeTimeout).
#pragma once

#include <string_view>

#include "engine/error.h"

namespace kovrin::mysql {

// "30s", "1m30s", "500ms" (engine/shared/duration.h) -> whole seconds, rounded up; fails on anything else.
Result<unsigned> durationSeconds(std::string_view text);

}  // namespace kovrin::mysql
