/*
 * Opens the database driver that a connection URL's scheme selects. openDriver takes the scheme,
 * then passes the whole URL to the matching opener, which turns it into settings and opens the
 * driver with them. Failures come back as values: openDriver puts a prefix before the text, and
 * the cause still answers is().
 */
#include "driver_registry.h"

#include "driver.h"
#include "mysql/my_driver.h"
#include "mysql/my_settings.h"
#include "postgres/pg_driver.h"
#include "postgres/pg_settings.h"

namespace kovrin {

Result<std::string> schemeOf(std::string_view url) {
  if (url.empty()) return Error::make("URL cannot be empty");
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return Error::make("no scheme");
  return std::string(url.substr(0, colon));
}

namespace {

Result<std::unique_ptr<Driver>> openPostgres(const std::string& url, Observer& observer) {
  auto settings = postgres::prepareSettings(url);
  if (!settings.ok()) return settings.error;
  return postgres::PgDriver::open(settings.value, observer);
}

Result<std::unique_ptr<Driver>> openMysql(const std::string& url, Observer& observer) {
  auto settings = mysql::prepareSettings(url);
  if (!settings.ok()) return settings.error;
  return mysql::MyDriver::open(settings.value, observer);
}

}  // namespace

Result<std::unique_ptr<Driver>> openDriver(const std::string& url, Observer& observer) {
  auto scheme = schemeOf(url);
  if (!scheme.ok()) return Error::wrap("failed to parse scheme from database URL: ", scheme.error);
  Result<std::unique_ptr<Driver>> opened;
  if (scheme.value == "postgres" || scheme.value == "postgresql")
    opened = openPostgres(url, observer);
  else if (scheme.value == "mysql")
    opened = openMysql(url, observer);
  else
    opened = Error::make("database driver: unknown driver " + scheme.value + " (forgotten import?)");
  if (!opened.ok()) return Error::wrap("failed to open database: ", opened.error);
  return opened;
}

}  // namespace kovrin
