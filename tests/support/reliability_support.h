// Helpers for the reliability tests: tool processes that run in the background and can
// be killed, server connections that hold locks while a run waits, and the server's view
// of the tool's connection.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/server_major.h"
#include "support/test_db.h"
#include "support/tool_process.h"

namespace reliability {

using kovrin::testing::Dialect;
using kovrin::testing::eventually;
using kovrin::testing::HeldConnection;
using kovrin::testing::ScratchDatabase;
using kovrin::testing::testServerRow;
using kovrin::testing::ToolProcess;
using kovrin::testing::ToolRun;
using kovrin::testing::withoutStartupNotice;

// Sessions are named as the server names them: PostgreSQL backend pid, MySQL thread id.
enum class Wait {
  tableLock,  // a table or metadata lock that another session holds
  toolLock,   // the database lock by which runs exclude each other
};
// The session connected to `db` that waits for such a lock, or empty.
std::string blockedSession(const ScratchDatabase& db, Wait what);
// The sessions connected to `db`, except `except` and the one asking.
std::vector<std::string> otherSessions(const ScratchDatabase& db, const std::string& except);
// Ends a session from outside, as a server administrator would.
void killSession(const ScratchDatabase& db, const std::string& session);

// The version table's row as "version/dirty", or "none".
std::string versionRow(const ScratchDatabase& db);
// Row counts of every table of the database, as "table=count" lines.
std::string rowCounts(const ScratchDatabase& db);

// What a shell command prints (standard output); throws with it when the command fails.
std::string shellOutput(const std::string& command);

// Standard error without the logger's date and time in front of each line.
std::string withoutLogPrefix(const std::string& err);

// True when standard error (without log prefixes) is the engine's lock timeout for `command`,
// with or without the holder of the lock as a second line.
bool isLockTimeout(const std::string& err, const std::string& command);

// The tool's report after a successful up or down.
std::string versionReport(long long version, bool dirty);

// Steps `db` down from where it is to `target` with `down 1`.
void stepDownTo(const ScratchDatabase& db, long long target);

// The version table as the tool creates it, and a log of every row written into it (by any
// session: a trigger copies each inserted row).
void recordVersionWrites(const ScratchDatabase& db);

struct Write {
  long long version;
  bool dirty;
};

// Reads the log and removes the recording again, so the schema compares with a plain run's.
std::vector<Write> takeVersionWrites(const ScratchDatabase& db);

// Every dirty mark is followed by the clean mark of the same version, before anything else.
::testing::AssertionResult stepsNeverOverlap(const std::vector<Write>& writes);

// The writes of one `up` from an empty database: each version of the set marked dirty, then
// clean, in version order.
std::vector<Write> eachVersionOnce();
// "1 dirty, 1 clean, 2 dirty, ...", for comparisons that print the difference.
std::string describe(const std::vector<Write>& writes);

// A new ScratchDatabase brought up with one `up` run; throws when that fails.
std::unique_ptr<ScratchDatabase> migratedDatabase(Dialect dialect);

}  // namespace reliability
