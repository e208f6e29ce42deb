// The tool's own session and engine, opened in the test process over the embedded set,
// for tests that step a scratch database version by version (the command line's `up`
// has no step count).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "migrate/session.h"
#include "support/test_db.h"

namespace kovrin::testing {

// The version table's state as the engine reads it.
struct VersionMark {
  int64_t version = -1;  // -1: no version
  bool dirty = false;
  bool operator==(const VersionMark&) const = default;
};
std::string describe(const VersionMark& mark);  // "version=2106 dirty" / "version=-1 clean"
inline std::ostream& operator<<(std::ostream& os, const VersionMark& mark) { return os << describe(mark); }

// Opens a session on `db` as one run of the tool does; `query` adds connection-string
// parameters, `lockWait` limits the engine's wait for the database lock (a test that waits
// for it on purpose gives a short one). Throws when it cannot be opened.
migrate::Session openEngineSession(const ScratchDatabase& db, const std::string& query = "",
                                   std::chrono::milliseconds lockWait = kovrin::Engine::kLockWait);

// The recorded version; throws on a failure other than "no version".
VersionMark readMark(migrate::Session& session);

// The version of the session's set right below `version`; -1 below the first.
int64_t previousVersion(const migrate::Session& session, int64_t version);

// How many versions of the set lie above `from` and at or below `target`.
int64_t stepsBetween(const migrate::Session& session, int64_t from, int64_t target);

}  // namespace kovrin::testing
