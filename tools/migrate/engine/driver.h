// The one interface between the migration engine and a database dialect.
// Every operation works on the driver's single dedicated connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "observer.h"

namespace kovrin {

struct VersionState {
  int64_t version = -1;  // -1: no version
  bool dirty = false;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual Error lock() = 0;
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

// Picks the driver by the connection string's scheme, prepares its settings and opens it.
// Failures carry the texts "failed to parse scheme from database URL: ..." or
// "failed to open database: ...".
// Notices (a setting the server lacks, a pooler, a lock holder) go to `observer`.
Result<std::unique_ptr<Driver>> openDriver(const std::string& url, Observer& observer = Observer::none());

}  // namespace kovrin
