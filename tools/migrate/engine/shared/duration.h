// Durations as connection strings write them: a sequence of decimal numbers, each with a unit
// ("300ms", "1.5s", "1m30s"; units ns, us, µs, ms, s, m, h), or "0" alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace kovrin {

// The duration in seconds; fails with "time: invalid duration "<text>"" on anything else (no
// sign, no number without its unit).
Result<double> durationInSeconds(std::string_view text);

// "2s", "1.5s", "1m30s", "2m", "1h": how the documents and messages write a duration.
std::string durationText(std::chrono::milliseconds duration);

}  // namespace kovrin
