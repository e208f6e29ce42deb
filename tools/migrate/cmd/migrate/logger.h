// The line logger on standard error: "YYYY/MM/DD HH:MM:SS message", local time,
// with ".uuuuuu" microseconds after the seconds when verbose.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace cli {

class Logger {
 public:
  explicit Logger(std::ostream& out) : out_(out) {}
  virtual ~Logger() = default;
  void setMicroseconds(bool on) { microseconds_ = on; }
  virtual void print(const std::string& message);

  // The prefix for a given moment; exposed for tests.
  std::string stamp(std::chrono::system_clock::time_point when) const;

 private:
  std::ostream& out_;
  bool microseconds_ = false;
};

}  // namespace cli
