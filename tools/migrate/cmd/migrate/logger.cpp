/*
 * Builds each log line as one string, local-time stamp first, then writes and flushes it, adding a
 * line break only when the message does not end with one.
 */
#include "cmd/migrate/logger.h"

#include <cstdio>
#include <ctime>

namespace cli {

std::string Logger::stamp(std::chrono::system_clock::time_point when) const {
  using namespace std::chrono;
  const std::time_t seconds = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (microseconds_) {
    // The remainder keeps only the part below a second: 1700000000000042 microseconds leaves 42,
    // which the padded format prints as ".000042".
    auto micros = duration_cast<microseconds>(when.time_since_epoch()).count() % 1000000;
    if (micros < 0) micros += 1000000;
    std::snprintf(buffer + n, sizeof buffer - n, ".%06lld", static_cast<long long>(micros));
  }
  return std::string(buffer) + " ";
}

void Logger::print(const std::string& message) {
  std::string line = stamp(std::chrono::system_clock::now()) + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  out_ << line << std::flush;
}

}  // namespace cli
