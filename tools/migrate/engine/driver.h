// The one interface between the migration engine and a database dialect.
// Every operation works on the driver's single dedicated connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/observer.h"

namespace kovrin {

struct VersionState {
  int64_t version = -1;  // -1: no version
  bool dirty = false;
};

// When a lock wait gives up; none: wait as long as the dialect's lock statement does.
using LockDeadline = std::optional<std::chrono::steady_clock::time_point>;

class Driver {
 public:
  virtual ~Driver() = default;
  // Takes the database lock. A wait that reaches `deadline` is canceled on the server and
  // fails with the LockTimeout outcome; nothing is left waiting.
  virtual Error lock(LockDeadline deadline) = 0;
  Error lock() { return lock(std::nullopt); }
  virtual Error unlock() = 0;
  virtual Result<VersionState> readVersion() = 0;
  virtual Error writeVersion(int64_t version, bool dirty) = 0;
  // Several marks in order, each written as writeVersion writes it (its own transaction),
  // stopping at the first failure. A driver may send them in one flight.
  virtual Error writeVersions(const std::vector<VersionState>& marks) {
    for (const auto& mark : marks)
      if (Error failure = writeVersion(mark.version, mark.dirty)) return failure;
    return {};
  }
  virtual Error runText(std::string_view text) = 0;
  virtual Error dropTables() = 0;
};

}  // namespace kovrin
