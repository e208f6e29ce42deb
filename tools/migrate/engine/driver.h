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

// What a write of the version table leaves: either no row ("no version") or the row `state`.
struct VersionMark {
  VersionState state;     // as the engine records it
  bool writesRow = true;  // false: the table is only emptied

  // The one rule: the row is kept for every version, and for "no version" only while dirty.
  static VersionMark of(int64_t version, bool dirty);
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
  // Writes each mark in its own transaction (the table emptied, then the mark's row inserted
  // when it has one), in order, stopping at the first failure. A driver may send them in one
  // flight.
  virtual Error writeVersions(const std::vector<VersionMark>& marks) = 0;
  Error writeVersion(const VersionMark& mark) { return writeVersions({mark}); }
  Error writeVersion(int64_t version, bool dirty) { return writeVersion(VersionMark::of(version, dirty)); }
  virtual Error runText(std::string_view text) = 0;
  virtual Error dropTables() = 0;

  // The version table as reports name it: as the connection string names it, or the default.
  virtual std::string versionTableName() const = 0;
  // Whether a text that runText failed on left nothing of itself behind (it ran as one
  // transaction), or may have left the statements before the failing one applied.
  virtual bool failedTextLeavesNothing() const = 0;
};

}  // namespace kovrin
