// The engine options every dialect reads, declared and parsed once: the version table's name
// and the time limit of a migration text. A dialect's settings derive from EngineOptions, so a
// driver reads them where it reads its own.
#pragma once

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

struct EngineOptions {
  std::string migrationsTable;         // as given; empty: defaultMigrationsTable
  std::string defaultMigrationsTable;  // the dialect's, when the connection string names none
  int64_t statementTimeoutMs = 0;      // 0 or less: no limit
};

extern const Option<EngineOptions> migrationsTableOption;
extern const Option<EngineOptions> statementTimeoutOption;

// Both, in the order the documents list them.
std::span<const Option<EngineOptions>* const> engineOptions();
const std::vector<const OptionInfo*>& engineOptionInfos();

// Reads the options of every dialect out of `given` (a connection string's "x-" parameters),
// bad values refused in `dialect`'s words.
Error readEngineOptions(const std::vector<codec::QueryParam>& given, const Dialect& dialect, EngineOptions& into);

}  // namespace kovrin
