// Watches one call on the driver's connection from a second thread. When the statement
// time limit passes, or the operator asks the program to stop (`stop`), it
// stops the statement on the server with KILL QUERY from a second connection, repeated
// until the call returns. The call then fails and the connection stays usable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/mysql/my_settings.h"
#include "engine/stop.h"

namespace kovrin::mysql {

class StatementWatchdog {
 public:
  // Called about once a second while the call runs, with the time it has taken so far.
  using Waiting = std::function<void(std::chrono::seconds)>;
  // limitMs 0 or less: no time limit, only the operator's stop.
  StatementWatchdog(const ClientConfig& client, unsigned long threadId, const Stop& stop, int64_t limitMs,
                    Waiting waiting = {});
  ~StatementWatchdog();
  StatementWatchdog(const StatementWatchdog&) = delete;
  StatementWatchdog& operator=(const StatementWatchdog&) = delete;

  // Ends the watch once the call returned: why the statement was stopped, or empty.
  std::string finish();

  // "canceled by SIGTERM" once a stop was asked for, or empty.
  static std::string stopRequested(const Stop& stop);

 private:
  void watch();
  void cancelUntilDone();
  bool waitDone(int timeoutMs);  // true once finish() was called

  const ClientConfig& client_;
  const unsigned long target_;
  const Stop& stop_;
  const int64_t limitMs_;
  const Waiting waiting_;
  int done_ = -1;  // eventfd, readable once finish() was called
  std::string reason_;
  std::thread thread_;
};

}  // namespace kovrin::mysql
