#include "engine/mysql/my_open.h"

#include "engine/mysql/my_driver.h"
#include "engine/mysql/my_settings.h"

namespace kovrin::mysql {

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, Observer& observer) {
  auto settings = prepareSettings(url);
  if (!settings.ok()) return settings.error;
  return MyDriver::open(settings.value, observer);
}

}  // namespace kovrin::mysql
