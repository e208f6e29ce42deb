/*
 * Turns a duration text into whole seconds, refusing more than 365 days before the cast.
 */
#include "engine/mysql/my_duration.h"

#include <cmath>
#include <string>

#include "engine/shared/duration.h"

namespace kovrin::mysql {

Result<unsigned> durationSeconds(std::string_view text) {
  constexpr double kMaxSeconds = 365.0 * 86400;
  auto seconds = durationInSeconds(text);
  if (!seconds.ok()) return seconds.error;
  // Negated so that NaN fails the check too.
  if (!(seconds.value <= kMaxSeconds))
    return Error::make("time: duration \"" + std::string(text) + "\" out of range (at most 8760h)");
  // 500ms is 0.5 and becomes 1, so a positive duration never turns into 0.
  return static_cast<unsigned>(std::ceil(seconds.value));
}

}  // namespace kovrin::mysql
