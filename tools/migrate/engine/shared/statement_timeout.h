// The range of x-statement-timeout, the same for both dialects: milliseconds up to what
// a poll() wait and the clock arithmetic hold without overflow; 0 or less means no limit.
#pragma once

#include <cstdint>
#include <limits>

#include "engine/error.h"

namespace kovrin {

constexpr int64_t kMaxStatementTimeoutMs = std::numeric_limits<int>::max();  // about 24.8 days

// Fails with "x-statement-timeout out of range: N (at most 2147483647 milliseconds; 0 or
// less means no limit)" beyond plus or minus kMaxStatementTimeoutMs.
Error checkStatementTimeout(int64_t milliseconds);

}  // namespace kovrin
