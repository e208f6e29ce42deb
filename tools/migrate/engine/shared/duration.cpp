/*
 * Converts between written durations and numbers. durationInSeconds reads number and unit pairs
 * from left to right and adds them up; durationText goes the other way from whole milliseconds.
 * The written form has no days and mixes hours with nothing else, so 90 minutes come out as "90m".
 */
#include "engine/shared/duration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

namespace kovrin {

Result<double> durationInSeconds(std::string_view text) {
  // Longest unit first where one is the start of another ("ms" before "m").
  static const std::pair<std::string_view, double> units[] = {
      {"ns", 1e-9}, {"us", 1e-6}, {"\u00b5s", 1e-6}, {"\u03bcs", 1e-6}, {"ms", 1e-3}, {"s", 1}, {"m", 60}, {"h", 3600}};
  const auto bad = [&] { return Error::make("time: invalid duration \"" + std::string(text) + "\""); };
  if (text == "0") return 0.0;
  if (text.empty()) return bad();
  double total = 0;
  // Each round takes one number and its unit off the front: "1m30s" adds 60, then 30, and returns
  // 90. Units may repeat or come in any order.
  for (std::string_view rest = text; !rest.empty();) {
    // A number: digits with at most one point, at least one digit.
    size_t n = 0, digits = 0, points = 0;
    for (; n < rest.size(); ++n) {
      if (std::isdigit(static_cast<unsigned char>(rest[n]))) {
        ++digits;
      } else if (rest[n] == '.') {
        ++points;
      } else {
        break;
      }
    }
    if (digits == 0 || points > 1) return bad();
    const double number = std::strtod(std::string(rest.substr(0, n)).c_str(), nullptr);
    rest.remove_prefix(n);
    auto unit =
        std::find_if(std::begin(units), std::end(units), [&](const auto& u) { return rest.rfind(u.first, 0) == 0; });
    // Also reached when the text ends after a number, so "15" is refused; only "0" may go without
    // a unit.
    if (unit == std::end(units)) return bad();
    rest.remove_prefix(unit->first.size());
    total += number * unit->second;
  }
  return total;
}

std::string durationText(std::chrono::milliseconds duration) {
  const int64_t ms = duration.count();
  if (ms % 1000 != 0) {
    // Adding 1000 and dropping the first digit keeps the leading zeros of the fraction: 1050 gives
    // "1." and "050", then "1.05s" once the trailing zero is gone.
    std::string text = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
    while (text.back() == '0') text.pop_back();
    return text + "s";
  }
  const int64_t minutes = ms / 60000, seconds = ms / 1000 % 60;
  if (minutes == 0) return std::to_string(seconds) + "s";
  if (seconds == 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
  return std::to_string(minutes) + "m" + (seconds ? std::to_string(seconds) + "s" : "");
}

}  // namespace kovrin
