// The engine options every dialect reads, declared and parsed once: the version table's name,
// the time limit of a migration text, the limit of its waits for table locks and the lock's form
// (the session lock, or a lease). A dialect's settings derive from EngineOptions, so a driver
// reads them where it reads its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/shared/dialect.h"
#include "engine/shared/option.h"

namespace kovrin {

// Milliseconds up to what a poll() wait and the clock arithmetic hold without overflow.
constexpr int64_t kMaxStatementTimeoutMs = std::numeric_limits<int>::max();  // about 24.8 days

// The bounds of a lease's length: long enough to be renewed in time, short enough that a run
// that was killed keeps the next one waiting no longer than an operator would.
constexpr std::chrono::milliseconds kShortestLease{1000};
constexpr std::chrono::milliseconds kLongestLease{3600 * 1000};
constexpr std::chrono::milliseconds kDefaultLease{60 * 1000};

// How long a migration text's statements may wait for a table lock, and how a step whose text
// gave up such a wait is tried again (engine/shared/lock_retries.h).
struct TableLockWait {
  static constexpr int64_t kDefaultRetries = 10;
  static constexpr int64_t kMaxRetries = 10000;
  static constexpr std::chrono::milliseconds kDefaultTotal{std::chrono::minutes(5)};

  std::chrono::milliseconds limit{0};               // 0: none (the server's own rules)
  int64_t retries = kDefaultRetries;                // attempts after the first
  std::chrono::milliseconds total = kDefaultTotal;  // no attempt starts later than this after the first

  bool on() const { return limit.count() > 0; }
  int64_t attempts() const { return retries + 1; }
};

struct EngineOptions {
  std::string migrationsTable;         // as given; empty: defaultMigrationsTable
  std::string defaultMigrationsTable;  // the dialect's, when the connection string names none
  int64_t statementTimeoutMs = 0;      // 0 or less: no limit
  bool leaseLock = false;              // x-lock=lease: a lease in a table beside the version table
  std::chrono::milliseconds leaseLength = kDefaultLease;
  TableLockWait tableLockWait;
};

extern const Option<EngineOptions> migrationsTableOption;
extern const Option<EngineOptions> statementTimeoutOption;
extern const Option<EngineOptions> lockOption;
extern const Option<EngineOptions> lockLeaseOption;
extern const Option<EngineOptions> tableLockWaitOption;
extern const Option<EngineOptions> tableLockRetriesOption;
extern const Option<EngineOptions> tableLockTotalOption;

// All of them, in the order the documents list them.
std::span<const Option<EngineOptions>* const> engineOptions();
const std::vector<const OptionInfo*>& engineOptionInfos();

// Reads the options of every dialect out of `given` (a connection string's "x-" parameters),
// bad values refused in `dialect`'s words.
Error readEngineOptions(const std::vector<codec::QueryParam>& given, const Dialect& dialect, EngineOptions& into);

}  // namespace kovrin
