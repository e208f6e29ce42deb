#include "engine/mysql/my_duration.h"

#include "engine/shared/duration.h"

namespace kovrin::mysql {

Result<unsigned> durationSeconds(std::string_view text) {
  auto duration = parseDuration(text);
  if (!duration.ok()) return duration.error;
  return static_cast<unsigned>((duration.value.count() + 999999) / 1000000);
}

}  // namespace kovrin::mysql
