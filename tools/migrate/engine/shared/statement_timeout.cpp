#include "engine/shared/statement_timeout.h"

#include <string>

namespace kovrin {

Error checkStatementTimeout(int64_t milliseconds) {
  if (milliseconds >= -kMaxStatementTimeoutMs && milliseconds <= kMaxStatementTimeoutMs) return {};
  return Error::make("x-statement-timeout out of range: " + std::to_string(milliseconds) + " (at most " +
                     std::to_string(kMaxStatementTimeoutMs) + " milliseconds; 0 or less means no limit)");
}

}  // namespace kovrin
