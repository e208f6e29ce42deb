// Durations as connection strings write them: "30s", "1m30s", "500ms", "2h", "0"; a number with
// a unit, repeated. The MySQL client's time parameters and the lease's length use this form.
#pragma once

#include <chrono>
#include <string_view>

#include "engine/error.h"

namespace kovrin {

// At most 8760h (a year); fails with "time: invalid duration "<text>"" or "... out of range".
Result<std::chrono::microseconds> parseDuration(std::string_view text);

// "2s", "1.5s", "1m30s", "2m", "1h": how the documents and messages write a duration.
std::string durationText(std::chrono::milliseconds duration);

}  // namespace kovrin
